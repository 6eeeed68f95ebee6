/*
 * Drives a query's control from registration to its end and checks the state, error code, commit
 * progress and cancel answers it reports on the way. Tests mostly register a query through a
 * fixture, walk it forward with move_to, record commits or request a cancel, and then finish it
 * through a guard or the free finishing functions. Deadlines are reached by advancing the
 * fixture's clock past the query's timeout, so no test waits for one. What a finished query left
 * behind is read back from the registry by its id, while a live one is asked through its control.
 */
#include "query/src/session/query_control.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/include/hashing.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/visitor_errors.h"
#include "query/tests/support/query_fixtures.h"

namespace rerazuder::query {
namespace {

using namespace std::chrono_literals;
using test::RegistryFixture;

// Takes a control that is still Queued to the target one legal step at a time; for Executing that
// is Queued to Planning, then Planning to Executing. The target must be CommitCritical or on the
// road, since finding it is what ends the loop. A failed ASSERT returns from this helper only, and
// the calling test goes on.
void move_to(QueryControl& control, QueryState target) {
    const std::vector<QueryState> road = {QueryState::Queued, QueryState::Planning, QueryState::Executing,
                                          QueryState::Serializing};
    // Entered from Executing through its own method, so it has no place on the linear road.
    if (target == QueryState::CommitCritical) {
        move_to(control, QueryState::Executing);
        ASSERT_TRUE(control.enter_commit_critical());
        return;
    }
    for (std::size_t i = 0; road[i] != target; ++i) {
        if (road[i + 1] == QueryState::Serializing) {
            ASSERT_TRUE(control.enter_serializing());
        } else {
            ASSERT_TRUE(control.transition(road[i], road[i + 1]));
        }
    }
}

// Each case starts from a fresh Queued query with a one-second timeout, ends it in its own way,
// and is judged by the status the registry still gives for its id afterwards.
TEST(QueryControl, EveryFinishingPathHasItsCodeAndOutcome) {
    struct Case {
        const char* name;
        std::function<void(RegistryFixture&, RegisteredQuery&)> run;
        QueryState state;
        const char* code;
        DurableOutcome outcome;
    };
    // Statement 0 commits at epoch 7, which is what turns an outcome from its before-commit form
    // into its after-commit one.
    const auto commit = [](RegisteredQuery& q) { q.control->record_statement_commit(0, 7); };
    // The cases fix which cause wins. A client cancel beats a result-limit failure, but a deadline
    // that has merely passed does not: Failed and the limit's code stay. With finish_failed a
    // passed deadline does win, and an outcome marked unknown overrides a recorded commit. A
    // failure with statement 0 committed and the index at 2 is PartiallyCommitted. Failing while
    // Serializing without a named cause counts as a serialization failure, and destroying a
    // FinishedSqlStatement that still holds its guard cancels the query.
    const std::vector<Case> cases = {
        {"completed", [](auto&, auto& q) { move_to(*q.control, QueryState::Serializing); EXPECT_TRUE(RegisteredQueryGuard(q).complete()); },
         QueryState::Completed, nullptr, DurableOutcome::Completed},
        {"completed after commit",
         [&](auto&, auto& q) { move_to(*q.control, QueryState::Serializing); commit(q); ASSERT_TRUE(RegisteredQueryGuard(q).complete()); },
         QueryState::Completed, nullptr, DurableOutcome::Committed},
        {"failed", [](auto&, auto& q) { move_to(*q.control, QueryState::Executing); RegisteredQueryGuard(q).finish_failed(); },
         QueryState::Failed, "QUERY_FAILED", DurableOutcome::FailedBeforeCommit},
        {"result limit", [](auto&, auto& q) { RegisteredQueryGuard(q).finish_result_limit(); }, QueryState::Failed,
         "RESULT_LIMIT_EXCEEDED", DurableOutcome::FailedBeforeCommit},
        {"serialization failure", [](auto&, auto& q) { move_to(*q.control, QueryState::Serializing); RegisteredQueryGuard(q).finish_serialization_failure(); },
         QueryState::Failed, "SERIALIZATION_FAILED", DurableOutcome::FailedBeforeCommit},
        {"serialization failure after commit",
         [&](auto&, auto& q) { move_to(*q.control, QueryState::Serializing); commit(q); RegisteredQueryGuard(q).finish_serialization_failure(); },
         QueryState::Failed, "SERIALIZATION_FAILED_AFTER_COMMIT", DurableOutcome::CommittedWithError},
        {"serializing without record",
         [](auto&, auto& q) { move_to(*q.control, QueryState::Serializing); RegisteredQueryGuard(q).finish_failed(); },
         QueryState::Failed, "SERIALIZATION_FAILED", DurableOutcome::FailedBeforeCommit},
        {"partially committed",
         [&](auto&, auto& q) { move_to(*q.control, QueryState::Executing); commit(q); q.control->set_statement_index(2); RegisteredQueryGuard(q).finish_failed(); },
         QueryState::Failed, "QUERY_FAILED", DurableOutcome::PartiallyCommitted},
        {"client cancel", [](auto&, auto& q) { q.control->request_cancel(core::CancellationReason::ClientRequest); RegisteredQueryGuard(q).finish_result_limit(); },
         QueryState::Cancelled, "QUERY_CANCELLED", DurableOutcome::CancelledBeforeCommit},
        {"cancel after commit",
         [&](auto&, auto& q) { move_to(*q.control, QueryState::Executing); commit(q); q.control->request_cancel(core::CancellationReason::ClientRequest); RegisteredQueryGuard(q).finish_failed(); },
         QueryState::Cancelled, "QUERY_CANCELLED_AFTER_COMMIT", DurableOutcome::CancelledAfterCommit},
        {"deadline, complete", [](auto& f, auto& q) { move_to(*q.control, QueryState::Serializing); f.clock->advance(2s); EXPECT_FALSE(RegisteredQueryGuard(q).complete()); },
         QueryState::Cancelled, "DEADLINE_EXCEEDED", DurableOutcome::DeadlineBeforeCommit},
        {"deadline after commit", [&](auto& f, auto& q) { move_to(*q.control, QueryState::Executing); commit(q); f.clock->advance(2s); RegisteredQueryGuard(q).finish_failed(); },
         QueryState::Cancelled, "DEADLINE_AFTER_COMMIT", DurableOutcome::DeadlineAfterCommit},
        {"deadline with a record", [](auto& f, auto& q) { f.clock->advance(2s); RegisteredQueryGuard(q).finish_result_limit(); },
         QueryState::Failed, "RESULT_LIMIT_EXCEEDED", DurableOutcome::FailedBeforeCommit},
        {"outcome unknown", [&](auto&, auto& q) { move_to(*q.control, QueryState::Executing); commit(q); q.control->mark_outcome_unknown(); RegisteredQueryGuard(q).finish_failed(); },
         QueryState::Failed, "QUERY_OUTCOME_UNKNOWN", DurableOutcome::OutcomeUnknown},
        {"dropped finished statement",
         [](auto&, auto& q) { move_to(*q.control, QueryState::Serializing); FinishedSqlStatement({}, RegisteredQueryGuard(q), GatePermit{}); },
         QueryState::Cancelled, "QUERY_CANCELLED", DurableOutcome::CancelledBeforeCommit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case keeps one case's advanced clock and live queries out of the next.
        RegistryFixture f;
        auto query = f.add_timeout(1s);
        c.run(f, query);
        auto status = f.registry->lookup_query_status(query.control->query_id());
        ASSERT_TRUE(status);
        EXPECT_EQ(status->state, c.state);
        EXPECT_EQ(status->terminal_error ? status->terminal_error->code : "", c.code ? c.code : "");
        EXPECT_EQ(durable_outcome_of(*status), c.outcome);
        EXPECT_EQ(f.registry->live_count(), 0u);
    }
}

// A joiner counts a statement's run from the registration's reading, which
// it may only when that reading is one of the steady clock's: a moved
// clock's instants mean nothing to the thread's own steady readings.
TEST(QueryControl, TheRegistrationReadingServesAsSteadyOnlyOnTheSteadyClock) {
    RegistryFixture moved;
    const RegisteredQuery on_moved = moved.add();
    EXPECT_FALSE(on_moved.control->steady_registered_at());

    auto steady = new_query_registry({}, core::steady_monotonic_clock());
    // Readings on both sides of the registration bracket its instant, which shows that the value
    // comes from the same clock and not just that one is present.
    const auto before = std::chrono::steady_clock::now();
    auto registered = steady->register_query_entry({});
    const auto after = std::chrono::steady_clock::now();
    ASSERT_TRUE(registered);
    const auto at = registered->control->steady_registered_at();
    ASSERT_TRUE(at);
    EXPECT_EQ(*at, registered->control->identity().registered_at);
    EXPECT_LE(before, *at);
    EXPECT_LE(*at, after);
}

TEST(QueryControl, CancelAnswersByState) {
    struct Case {
        QueryState state;
        CancelOutcome outcome;
    };
    const std::vector<Case> cases = {
        {QueryState::Queued, CancelOutcome::Accepted},        {QueryState::Planning, CancelOutcome::Accepted},
        {QueryState::Executing, CancelOutcome::Accepted},     {QueryState::Serializing, CancelOutcome::Accepted},
        {QueryState::CommitCritical, CancelOutcome::TooLate}, {QueryState::Cancelling, CancelOutcome::AlreadyCancelling},
        {QueryState::Cancelled, CancelOutcome::AlreadyCancelling}, {QueryState::Completed, CancelOutcome::AlreadyFinished},
        {QueryState::Failed, CancelOutcome::AlreadyFinished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(state_text(c.state));
        RegistryFixture f;
        auto query = f.add();
        QueryControl& control = *query.control;
        switch (c.state) {
            // A requested cancel with no finish after it stays in Cancelling, so the request below
            // the switch is the second one.
            case QueryState::Cancelling: control.request_cancel(core::CancellationReason::ClientRequest); break;
            // Finishing as Failed with a cancel pending must end as Cancelled; a query left as
            // Failed would answer AlreadyFinished and fail the case.
            case QueryState::Cancelled:
                control.request_cancel(core::CancellationReason::ClientRequest);
                finish_query(query, QueryState::Failed, QueryFailure::none());
                break;
            case QueryState::Completed:
                move_to(control, QueryState::Serializing);
                ASSERT_TRUE(complete_query(query));
                break;
            case QueryState::Failed: finish_query(query, QueryState::Failed, QueryFailure::none()); break;
            default: move_to(control, c.state);
        }
        EXPECT_EQ(control.request_cancel(core::CancellationReason::ClientRequest), c.outcome);
    }
}

TEST(QueryControl, TooLateLeavesTheCommitToFinish) {
    RegistryFixture f;
    auto query = f.add();
    move_to(*query.control, QueryState::CommitCritical);
    EXPECT_EQ(f.registry->cancel_query_by_id(query.control->query_id()), CancelOutcome::TooLate);
    // A refused cancel must leave no mark: the checkpoint still passes, and the query can leave
    // the critical section, serialize and complete.
    EXPECT_TRUE(query.control->query_checkpoint());
    ASSERT_TRUE(query.control->leave_commit_critical());
    ASSERT_TRUE(query.control->enter_serializing());
    EXPECT_TRUE(complete_query(query));
}

// Three records cover two statements: statement 0 commits at epochs 5 and 6 and counts once, so
// the count is 2, the latest epoch is 9, and the committed statements run from 0 to 2.
TEST(QueryControl, CommitsCountDistinctStatements) {
    RegistryFixture f;
    auto query = f.add();
    query.control->record_statement_commit(0, 5);
    query.control->record_statement_commit(0, 6);
    query.control->record_statement_commit(2, 9);
    const CommitFields fields = query.control->commit_progress().fields;
    EXPECT_EQ(fields, (CommitFields{true, 2, 9, 0, 2}));
}

TEST(QueryControl, CancellationErrorsCarryTheCommitProgress) {
    RegistryFixture f;
    auto query = f.add_timeout(1500ms);
    move_to(*query.control, QueryState::Executing);
    query.control->record_statement_commit(1, 4);
    // The statement running at the deadline, 3, differs from the committed one, 1, so the error
    // has to keep the two apart.
    query.control->set_statement_index(3);
    f.clock->advance(2s);
    // Two seconds on the clock exceed the 1500 ms timeout; the checkpoint is where this comes back
    // as an error.
    auto checked = query.control->query_checkpoint();
    ASSERT_FALSE(checked);
    const auto* deadline = checked.error().as<DeadlineExceeded>();
    ASSERT_NE(deadline, nullptr);
    EXPECT_EQ(deadline->timeout_ms, 1500u);
    EXPECT_EQ(deadline->commit, (CommitFields{true, 1, 4, 1, 1}));
    EXPECT_EQ(deadline->cancelled_statement_index, 3u);
    EXPECT_EQ(query.control->status().cancelled_in_state, static_cast<std::uint8_t>(QueryState::Executing));

    auto open_ended = f.add();
    open_ended.control->request_cancel(core::CancellationReason::ClientRequest);
    auto cancelled = open_ended.control->query_checkpoint();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(to_string(cancelled.error()),
              "query " + query_id_to_string(open_ended.control->query_id()) + " cancelled: ClientRequest");
}

// Texts recorded one after another on one thread, repeated, alternated and
// of every length kind, at admission or with the registration: each query
// gets its own text's operation and fingerprint, an account statement's
// fingerprint being its redacted text's, and a short text given at
// registration shows from the first status on and is not recorded again (a
// long one is left to admission, off the registering caller's thread).
TEST(QueryControl, EachRecordedTextGetsItsOwnFingerprint) {
    const auto digest = [](std::string_view text) {
        return platform::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    // 407 bytes, above the 256 up to which a text is taken at registration.
    const std::string long_text = "select " + std::string(400, 'a');
    struct Case {
        std::string text;
        std::string operation;
        std::string hashed;
    };
    const Case select1{"SELECT 1", "SELECT", "SELECT 1"};
    const Case select2{"SELECT 2", "SELECT", "SELECT 2"};
    const Case account{"CREATE USER bob PASSWORD 'secret'", "CREATE", "CREATE USER bob PASSWORD '***'"};
    // Differs from the account text in the password alone, so both redact to one text and must
    // share a fingerprint.
    const Case other_account{"CREATE USER bob PASSWORD 'other'", "CREATE", "CREATE USER bob PASSWORD '***'"};
    const Case long_one{long_text, "SELECT", long_text};
    const Case empty{"", "UNKNOWN", ""};
    // Neighbours that repeat exercise the reuse of a remembered text, and changes such as SELECT 2
    // back to SELECT 1 show that a stale one is not handed out.
    const std::vector<Case> order = {select1, select1, select2, select1, account,  account, other_account,
                                     select2, long_one, long_one, select1, empty,    empty,   select1};
    RegistryFixture f;
    // In the first pass odd positions bring their text at registration and even ones record it
    // later; the second pass swaps them, so each entry is tried both ways.
    for (const bool at_registration : {false, true}) {
        for (std::size_t i = 0; i < order.size(); ++i) {
            const Case& c = order[i];
            // Both ways in turn, so each finds the other's remembered text.
            const bool registered_with_text = at_registration == (i % 2 == 0);
            QueryRegistration registration;
            if (registered_with_text) registration.text = c.text;
            auto query = f.add(std::move(registration));
            const bool recorded_early = registered_with_text && c.text.size() <= 256;
            EXPECT_EQ(query.control->statement_text_recorded(), recorded_early) << c.text;
            if (recorded_early) {
                EXPECT_EQ(query.control->state(), QueryState::Queued);
            } else {
                query.control->record_statement_text(c.text);
            }
            EXPECT_TRUE(query.control->statement_text_recorded()) << c.text;
            const QueryStatus status = query.control->status();
            EXPECT_EQ(status.operation, c.operation) << c.text << " " << registered_with_text;
            EXPECT_EQ(status.statement_fingerprint, digest(c.hashed)) << c.text << " " << registered_with_text;
        }
    }
}

TEST(QueryControl, StatementTextGivesOperation) {
    struct Case {
        std::string text;
        std::string operation;
    };
    // The operation is the first word, with ASCII letters raised and the length cut at 64 bytes,
    // so 100 x's give 64. Leading white space is outside that limit: 300 blanks still lead to
    // UPDATE. Multi-byte characters must be read whole, as where 31 blanks put U+3000 on bytes 31
    // to 33, counted from 0, or 30 letters are followed by a two-byte one. A text without a word
    // gives UNKNOWN.
    const std::vector<Case> cases = {
        {"  select * from t", "SELECT"},
        {"", "UNKNOWN"},
        {" \t\n ", "UNKNOWN"},
        {"\xC2\xA0insert into t", "INSERT"},  // U+00A0 is white space
        {std::string(100, 'x'), std::string(64, 'X')},
        {"s\xC3\xA9lect 1", "S\xC3\xA9LECT"},  // only ASCII letters are raised
        {"select\xE3\x80\x80x", "SELECT"},           // ended by U+3000
        {std::string(300, ' ') + "update t", "UPDATE"},
        {std::string(31, ' ') + "\xE3\x80\x80" + "delete", "DELETE"},
        {std::string(30, 'w') + "\xC3\xA9z y", std::string(30, 'W') + "\xC3\xA9Z"},
    };
    for (const Case& c : cases) {
        RegistryFixture f;
        auto query = f.add();
        query.control->record_statement_text(c.text);
        EXPECT_EQ(query.control->status().operation, c.operation) << c.text;
    }
}

TEST(QueryControl, ASecondFinishChangesNothing) {
    RegistryFixture f;
    auto query = f.add();
    move_to(*query.control, QueryState::Executing);
    EXPECT_EQ(finish_query(query, QueryState::Failed, QueryFailure::error_code("X", TerminalErrorCategory::Execution)),
              QueryState::Failed);
    // The first finish decides: a later one gets the state already reached as its answer, and
    // neither Completed nor its empty failure replaces the error code X.
    EXPECT_EQ(finish_query(query, QueryState::Completed, QueryFailure::none()), QueryState::Failed);
    auto status = f.registry->lookup_query_status(query.control->query_id());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->terminal_error->code, "X");
}

TEST(QueryControl, StateChangesFromTheWrongStateAreRefused) {
    RegistryFixture f;
    auto query = f.add();
    const std::string id = query_id_to_string(query.control->query_id());
    // The first argument is the state the caller believes the query is in; the query is still
    // Queued, so the step is refused and the message names both.
    auto wrong = query.control->transition(QueryState::Planning, QueryState::Executing);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(to_string(wrong.error()), "invalid query state: query " + id + " expected Planning, found Queued");
    auto serialize = query.control->enter_serializing();
    ASSERT_FALSE(serialize);
    EXPECT_EQ(to_string(serialize.error()), "invalid query state: query " + id + " cannot serialize from Queued");
    query.control->request_cancel(core::CancellationReason::ClientRequest);
    // After a cancel the refusal is the cancellation itself, so a caller learns why it must stop
    // and not just that the state did not match.
    auto cancelled = query.control->transition(QueryState::Queued, QueryState::Planning);
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is(QueryError::Kind::QueryCancelled));
}

}  // namespace
}  // namespace rerazuder::query

namespace rerazuder::query {
namespace {

TEST(QueryControl, TheRowVisitorsInterruptionComesBackAsTheCheckpointsError) {
    test::RegistryFixture f;
    auto query = f.add_timeout(std::chrono::seconds(1));
    // Seen through the base class, checkpoint hands back an interruption when the query must stop
    // and nothing when it may go on, the reverse of query_checkpoint, which is true on success.
    core::RunningQuery& running = *query.control;
    EXPECT_FALSE(running.checkpoint());
    query.control->record_statement_commit(0, 3);
    f.clock->advance(std::chrono::seconds(2));
    auto interruption = running.checkpoint();
    ASSERT_TRUE(interruption);
    EXPECT_EQ(interruption->kind, core::QueryInterruption::Kind::DeadlineExceeded);
    // The control is passed along so that the deadline error can carry its commit progress, here
    // the commit at epoch 3.
    const QueryError back = from_visitor_error(core::QueryError::interrupted(*interruption), *query.control);
    const auto* deadline = back.as<DeadlineExceeded>();
    ASSERT_NE(deadline, nullptr);
    EXPECT_TRUE(deadline->commit.committed);
    EXPECT_EQ(deadline->commit.last_commit_epoch, 3u);
    // An error that is no interruption keeps its own kind and text, even though this query is past
    // its deadline.
    EXPECT_EQ(to_string(from_visitor_error(core::QueryError::schema("bad"), *query.control)), "schema error: bad");
}

}  // namespace
}  // namespace rerazuder::query
