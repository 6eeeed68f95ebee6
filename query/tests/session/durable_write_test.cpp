/*
 * Runs durable writes for a query in the Executing state and checks how each result is settled.
 * The engine operation receives a fence, a hook it calls before it commits; the fence can refuse
 * because of a passed deadline, and once it succeeds the query is in CommitCritical. What the
 * operation then returns is turned into an epoch or a query error, and into commit progress kept
 * on the query's control. The tests read that control afterwards, and those with a scratch
 * database also check that the catalog agrees with the reported progress.
 */
#include "query/src/session/durable_write.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/include/ddl/building_tables.h"
#include "core/include/database/catalog_access.h"
#include "query/tests/support/scratch_database.h"
#include "query/tests/support/session_doubles.h"

namespace rerazuder::query {
namespace {

using namespace std::chrono_literals;
using test::SessionFixture;

// Keeps the event codes in the order they arrive, so a test can compare the whole sequence of a
// write.
class RecordingObserver final : public core::SqlExecutionObserver {
public:
    void notify(std::uint8_t event) override { events.push_back(event); }
    std::vector<std::uint8_t> events;
};

RegisteredQuery executing(SessionFixture& f, QueryRegistration registration = {}) {
    auto query = f.add(std::move(registration));
    // A transition names the state it starts from, so these two steps must stay in this order.
    EXPECT_TRUE(query.control->transition(QueryState::Queued, QueryState::Planning));
    EXPECT_TRUE(query.control->transition(QueryState::Planning, QueryState::Executing));
    return query;
}

TEST(ControlledDurableWrite, EachEngineResultSettlesAsItMust) {
    using Op = std::function<core::Result<std::uint64_t>(const core::DurableWriteHook&)>;
    struct Case {
        const char* name;
        Op op;
        bool cancel_inside;  // a client cancellation while the engine works
        QueryError::Kind kind;
        std::string text;  // after "query {id} "
        bool committed;
        DurableOutcome outcome;  // of the query once finished with a failure
    };
    // Two facts settle a row: whether the fence ran, and whether the engine returned an epoch, a
    // DurableCommit error or another error. An epoch or a DurableCommit after the fence counts as
    // committed. Another error after the fence, or an epoch without it, leaves the outcome
    // unknown. Another error before the fence means nothing was committed. A cancellation changes
    // the error kind but not the committed flag.
    const std::vector<Case> cases = {
        {"committed after the fence", [](auto& fence) -> core::Result<std::uint64_t> {
             if (auto ok = fence(); !ok) return core::fail(ok.error());
             return 12;
         },
         false, QueryError::Kind::Core, "", true, DurableOutcome::CommittedWithError},
        {"committed without the fence", [](auto&) -> core::Result<std::uint64_t> { return 12; }, false,
         QueryError::Kind::OutcomeUnknown,
         "durable outcome is unknown: controlled durable write returned inconsistent fence/epoch state (fenced=false, "
         "epoch=Some(12))",
         false, DurableOutcome::OutcomeUnknown},
        {"durable, then a later step failed", [](auto& fence) -> core::Result<std::uint64_t> {
             if (auto ok = fence(); !ok) return core::fail(ok.error());
             // The error carries epoch 12, so the failure still tells that the commit took place.
             return core::fail(core::Error::durable_commit(12, "index rebuild failed"));
         },
         false, QueryError::Kind::CommitOutcome,
         "commit outcome: committed=true, committed_statements=1, last_commit_epoch=Some(12): index rebuild failed",
         true, DurableOutcome::CommittedWithError},
        {"durable, cancelled meanwhile", [](auto& fence) -> core::Result<std::uint64_t> {
             if (auto ok = fence(); !ok) return core::fail(ok.error());
             return core::fail(core::Error::durable_commit(12, "late"));
         },
         true, QueryError::Kind::QueryCancelled, "cancelled: ClientRequest", true, DurableOutcome::CancelledAfterCommit},
        {"failed after the fence", [](auto& fence) -> core::Result<std::uint64_t> {
             if (auto ok = fence(); !ok) return core::fail(ok.error());
             return core::fail(core::Error::other("disk vanished"));
         },
         false, QueryError::Kind::OutcomeUnknown, "durable outcome is unknown: disk vanished", false,
         DurableOutcome::OutcomeUnknown},
        {"failed before the fence", [](auto&) -> core::Result<std::uint64_t> {
             return core::fail(core::Error::conflict("table changed"));
         },
         false, QueryError::Kind::Core, "", false, DurableOutcome::FailedBeforeCommit},
        {"failed before the fence, cancelled meanwhile", [](auto&) -> core::Result<std::uint64_t> {
             return core::fail(core::Error::conflict("table changed"));
         },
         true, QueryError::Kind::QueryCancelled, "cancelled: ClientRequest", false,
         DurableOutcome::CancelledBeforeCommit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session and query for each row, since commit progress and state stay with the
        // query.
        SessionFixture f;
        auto query = executing(f);
        // The cancellation lands while the engine works: after the fence
        // (the query briefly back in Executing) or after a failure.
        const Op ordered = [&](const core::DurableWriteHook& fence) -> core::Result<std::uint64_t> {
            if (!c.cancel_inside) return c.op(fence);
            const core::DurableWriteHook fence_then_cancel = [&]() -> core::Result<void> {
                auto ok = fence();
                // The real fence runs first. Only after it succeeds is the query taken out of
                // CommitCritical and cancelled; a refusal is passed on without a cancellation.
                if (ok) {
                    (void)query.control->leave_commit_critical();
                    query.control->request_cancel(core::CancellationReason::ClientRequest);
                }
                return ok;
            };
            auto r = c.op(fence_then_cancel);
            // Where the operation never calls the fence, the wrapper above does nothing, so the
            // cancellation comes from here. A DurableCommit error is left out because its row was
            // already cancelled inside the fence.
            if (!r && !r.error().is(core::ErrorKind::DurableCommit)) {
                query.control->request_cancel(core::CancellationReason::ClientRequest);
            }
            return r;
        };
        auto written = run_controlled_durable_write(f.session->observer, query, ordered);
        // Only the first row meets all three conditions. The row that fails before the fence also
        // has no text and the kind Core, but its committed flag is false.
        if (c.text.empty() && c.kind == QueryError::Kind::Core && c.committed) {
            ASSERT_TRUE(written);
            EXPECT_EQ(*written, 12u);
        } else {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().kind(), c.kind) << to_string(written.error());
            if (!c.text.empty()) {
                EXPECT_EQ(to_string(written.error()), "query " + query_id_to_string(query.control->query_id()) + " " + c.text);
            }
        }
        EXPECT_EQ(query.control->commit_progress().fields.committed, c.committed);
        EXPECT_NE(query.control->state(), QueryState::CommitCritical);
        // The write that succeeded is finished as Failed too, which is how its outcome becomes
        // CommittedWithError.
        finish_query(query, QueryState::Failed, QueryFailure::none());
        auto status = f.session->registry->lookup_query_status(query.control->query_id());
        EXPECT_EQ(durable_outcome_of(*status), c.outcome);
    }
}

TEST(ControlledDurableWrite, ACancelledQueryWritesNothing) {
    SessionFixture f;
    auto query = executing(f);
    // Cancelled before the write starts, so the operation itself must not be called; a refusal at
    // the fence alone would still have let the engine begin its work.
    query.control->request_cancel(core::CancellationReason::ClientRequest);
    bool called = false;
    auto written = run_controlled_durable_write(f.session->observer, query, [&](const auto&) -> core::Result<std::uint64_t> {
        called = true;
        return 1;
    });
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().is(QueryError::Kind::QueryCancelled));
    EXPECT_FALSE(called);
}

// A name from the reserved namespace for CTAS building tables. The rename test uses it as a target
// that must be refused.
const std::string kBuild = "__rerazuder_ctas_build_1";

TEST(ControlledDurableWrite, ACtasPublishCommitsThroughTheFence) {
    test::ScratchDatabase scratch;
    ASSERT_TRUE(scratch.db);
    ASSERT_TRUE(core::create_ctas_building_table(*scratch.db, kBuild, "t", "q1", test::two_int_columns()));
    SessionFixture f;
    auto observer = std::make_shared<RecordingObserver>();
    f.session->observer.install(observer);
    auto query = executing(f);
    auto epoch = durable_write_ctas_publish(*f.session, query, *scratch.db, kBuild, "t");
    ASSERT_TRUE(epoch) << to_string(epoch.error());
    // The exact list is compared, so adding, dropping or reordering an event breaks this test.
    EXPECT_EQ(observer->events, (std::vector<std::uint8_t>{0, 7, 8, 10}));
    const CommitFields fields = query.control->commit_progress().fields;
    EXPECT_EQ(fields.committed_statements, 1u);
    EXPECT_EQ(fields.last_commit_epoch, *epoch);
    EXPECT_EQ(query.control->state(), QueryState::Executing);
    EXPECT_EQ(core::catalog_entry_names(*scratch.db), std::vector<std::string>{"t"});
}

TEST(ControlledDurableWrite, ADeadlineInsideTheFenceCommitsNothing) {
    test::ScratchDatabase scratch;
    ASSERT_TRUE(scratch.db);
    ASSERT_TRUE(core::create_ctas_building_table(*scratch.db, kBuild, "t", "q1", test::two_int_columns()));
    SessionFixture f;
    // The fixture's clock is moved by hand, so the 1 s time-out passes without waiting.
    auto query = executing(f, QueryRegistration{.timeout = 1s});
    // The deadline passes while the engine prepares the change.
    f.clock->advance(2s);
    auto epoch = run_controlled_durable_write(f.session->observer, query, [&](const core::DurableWriteHook& fence) {
        return core::publish_ctas_rename(*scratch.db, kBuild, "t", fence);
    });
    ASSERT_FALSE(epoch);
    EXPECT_TRUE(epoch.error().is(QueryError::Kind::DeadlineExceeded));
    EXPECT_FALSE(query.control->commit_progress().fields.committed);
    // The building table was created, but the rename to t did not happen, so t is not listed.
    EXPECT_TRUE(core::catalog_entry_names(*scratch.db).empty());
}

TEST(ControlledDurableWrite, AFailureAfterTheStatementsCommitReportsIt) {
    SessionFixture f;
    auto query = executing(f);
    const QueryError late = QueryError::schema("registration failed");
    // Nothing committed yet: the error stands as it is.
    EXPECT_TRUE(wrap_post_commit_error(*query.control, late).is(QueryError::Kind::Schema));
    auto written = run_controlled_durable_write(f.session->observer, query, [](auto& fence) -> core::Result<std::uint64_t> {
        if (auto ok = fence(); !ok) return core::fail(ok.error());
        return 4;
    });
    ASSERT_TRUE(written);
    // The same error now becomes a CommitOutcome that names epoch 4 and keeps the original text at
    // its end, so the caller learns both that the write is committed and what failed after it.
    const QueryError wrapped = wrap_post_commit_error(*query.control, late);
    ASSERT_TRUE(wrapped.is(QueryError::Kind::CommitOutcome));
    EXPECT_EQ(to_string(wrapped), "query " + query_id_to_string(query.control->query_id()) +
                                      " commit outcome: committed=true, committed_statements=1, "
                                      "last_commit_epoch=Some(4): schema error: registration failed");
    // Outcomes pass unchanged; a later statement of the batch has not committed.
    EXPECT_EQ(to_string(wrap_post_commit_error(*query.control, wrapped)), to_string(wrapped));
    query.control->set_statement_index(1);
    EXPECT_TRUE(wrap_post_commit_error(*query.control, late).is(QueryError::Kind::Schema));
}

TEST(ControlledDurableWrite, RenamesAndRowSecurityGoThroughTheFence) {
    test::ScratchDatabase scratch;
    ASSERT_TRUE(scratch.db);
    ASSERT_TRUE(core::create_user_table(*scratch.db, "t", test::two_int_columns()));
    SessionFixture f;
    auto query = executing(f);
    // The refusal leaves the query uncommitted and still usable, so the writes below go through
    // the same query.
    auto reserved = durable_write_rename_table(*f.session, query, *scratch.db, "t", kBuild);
    ASSERT_FALSE(reserved);
    EXPECT_EQ(to_string(reserved.error()), "rerazuder error: invalid argument: the CTAS building-table namespace is reserved");
    EXPECT_FALSE(query.control->commit_progress().fields.committed);

    ASSERT_TRUE(durable_write_rename_table(*f.session, query, *scratch.db, "t", "u"));
    EXPECT_EQ(core::catalog_entry_names(*scratch.db), std::vector<std::string>{"u"});
    // The two calls work as a pair: durable_write_alter_table puts u into rls_tables, and
    // durable_write_alter_table_b takes it out again. Both need the name given by the rename
    // above.
    ASSERT_TRUE(durable_write_alter_table(*f.session, query, *scratch.db, "u"));
    EXPECT_EQ(core::security_catalog(*scratch.db).rls_tables, std::vector<std::string>{"u"});
    ASSERT_TRUE(durable_write_alter_table_b(*f.session, query, *scratch.db, "u"));
    EXPECT_TRUE(core::security_catalog(*scratch.db).rls_tables.empty());
    // Three writes of one statement count once.
    EXPECT_EQ(query.control->commit_progress().fields.committed_statements, 1u);
    EXPECT_EQ(query.control->state(), QueryState::Executing);
}

TEST(ControlledDurableWrite, AMaterializedViewIsPublishedWithItsDefinition) {
    test::ScratchDatabase scratch;
    ASSERT_TRUE(scratch.db);
    ASSERT_TRUE(core::create_ctas_building_table(*scratch.db, kBuild, "mv", "q1", test::two_int_columns()));
    SessionFixture f;
    auto query = executing(f);
    // The name in the definition must match the table being published; other against mv is refused
    // before anything is committed.
    core::MaterializedViewEntry other;
    other.name = "other";
    other.query = "SELECT 1";
    auto refused = durable_write_ctas_publish(*f.session, query, *scratch.db, kBuild, "mv", other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), "rerazuder error: invalid argument: invalid materialized-view publication");
    EXPECT_FALSE(query.control->commit_progress().fields.committed);
    core::MaterializedViewEntry view;
    view.name = "mv";
    view.query = "SELECT k, v FROM t";
    // The same building table is published here, so the refused attempt must have left it in
    // place.
    ASSERT_TRUE(durable_write_ctas_publish(*f.session, query, *scratch.db, kBuild, "mv", view));
    const auto stored = core::materialized_view_by_name(*scratch.db, "mv");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->query, "SELECT k, v FROM t");
}

}  // namespace
}  // namespace rerazuder::query
