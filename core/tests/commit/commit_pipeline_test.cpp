#include "core/src/commit/commit_pipeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/src/commit/row_preparation.h"
#include "core/src/idempotency/idempotency_ledger.h"
#include "core/tests/commit/pipeline_fixture.h"
#include "core/tests/database/database_test_support.h"
#include "fault/include/fault_points.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

using pipeline_test::insert;
using pipeline_test::PipelineFixture;
using pipeline_test::remove;

std::size_t state_index(const CoreTransaction& txn) { return txn.state->get().index(); }

// Runs `action` once whenever `point` is reached.
void on_point(const std::string& point, std::function<void()> action) {
    auto callback = std::make_shared<const std::function<void(std::string_view)>>(
        [action = std::move(action)](std::string_view) { action(); });
    fault::testing::arm(point, fault::CallbackAction{callback}, 1);
}

class CommitPipeline : public PipelineFixture {};

TEST_F(CommitPipeline, ACommitPassesEveryStateAndIsVisibleWithItsRowIds) {
    const std::uint64_t items = create("items");
    fault::testing::InjectionScope injection;
    CoreTransaction txn = begin();
    std::shared_ptr<TxnStateCell> state = txn.state;
    txn.writes = {insert(items, 1, 10), insert(items, 2, 20)};
    std::vector<std::size_t> seen;
    CommitExecution execution;
    execution.durable_write_hook = [&]() -> Result<void> {
        seen.push_back(state->get().index());
        return {};
    };
    on_point("commit.publish.before", [&] { seen.push_back(state->get().index()); });

    auto committed = commit_transaction(txn, &execution);
    ASSERT_TRUE(committed.has_value()) << committed.error().message();
    const TxnState final_state = state->get();
    const auto* done = std::get_if<txn_state::Committed>(&final_state);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->receipt.epoch, committed->epoch);
    EXPECT_EQ(seen, (std::vector<std::size_t>{TxnState(txn_state::Preparing{}).index(),
                                              TxnState(txn_state::Committing{}).index()}));
    EXPECT_EQ(core().data_version(), committed->epoch);
    const pipeline_test::VisibleRows rows = this->rows(items);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(committed->inserted_row_ids, (std::vector<std::uint64_t>{rows.at(1).first, rows.at(2).first}));
    EXPECT_NE(rows.at(1).first, rows.at(2).first);
    // Released after the commit, the transaction stays committed.
    EXPECT_EQ(state_index(txn), TxnState(txn_state::Committed{}).index());
}

TEST_F(CommitPipeline, AFailedCommitAbortsWithTheReasonOfItsError) {
    const std::uint64_t items = create("items");
    fault::testing::InjectionScope injection;
    struct Case {
        const char* name;
        std::function<void(CommitExecution&)> arrange;
        AbortReason expected;
    };
    const std::vector<Case> cases = {
        {"fault before preparing",
         [](CommitExecution&) { fault::testing::arm("txn.prepare.before", fault::FailAction{}, 1); },
         AbortReason{AbortReason::Kind::Failed, ""}},
        {"fault at the decision point",
         [](CommitExecution&) { fault::testing::arm("txn.decision.before", fault::FailAction{}, 1); },
         AbortReason{AbortReason::Kind::Failed, ""}},
        {"hook refuses",
         [](CommitExecution& execution) {
             execution.durable_write_hook = [] { return Result<void>(fail(Error::invalid_argument("no"))); };
         },
         AbortReason{AbortReason::Kind::Rejected, "no"}},
        {"cancelled", [](CommitExecution& execution) { execution.scope.cancel(); },
         AbortReason{AbortReason::Kind::Interrupted, "cancelled"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t before = core().data_version();
        CoreTransaction txn = begin();
        std::shared_ptr<TxnStateCell> state = txn.state;
        txn.writes = {insert(items, 7, 7)};
        CommitExecution execution;
        c.arrange(execution);
        auto committed = commit_transaction(txn, &execution);
        ASSERT_FALSE(committed.has_value());
        const TxnState final_state = state->get();
        const auto* aborted = std::get_if<txn_state::Aborted>(&final_state);
        ASSERT_NE(aborted, nullptr);
        ASSERT_TRUE(aborted->reason.has_value());
        EXPECT_EQ(aborted->reason->kind, c.expected.kind);
        if (!c.expected.text.empty()) {
            EXPECT_EQ(aborted->reason->text, c.expected.text);
        }
        EXPECT_TRUE(rows(items).empty());
        // At most an epoch reserved and abandoned, which holds no versions.
        EXPECT_LE(core().data_version(), before + 1);
    }
    // The abandoned epoch held nothing up.
    EXPECT_TRUE(commit(std::vector<StagedWrite>{insert(items, 7, 7)}).has_value());
    EXPECT_EQ(rows(items).size(), 1u);
}

TEST_F(CommitPipeline, AdmissionAndPreparationRefusals) {
    const std::uint64_t items = create("items");
    const std::uint64_t other = create("other");
    commit_or_fail({insert(items, 1, 1)});
    const std::uint64_t existing = rows(items).at(1).first;

    struct Case {
        const char* name;
        std::function<void(CoreTransaction&)> arrange;
        ErrorKind kind;
        std::string text;
    };
    Catalog with_trigger = core().catalog().snapshot();
    StoredTrigger trigger;
    trigger.name = "t";
    trigger.enabled = true;
    trigger.target.name = "items";
    trigger.program.steps = {
        TriggerStep::raise(TriggerRaiseAction::Abort, TriggerValue::literal_of(Value::bytes({'n', 'o'})))};
    with_trigger.triggers.push_back(TriggerEntry{trigger});
    const std::vector<Case> cases = {
        {"begin failed",
         [](CoreTransaction& txn) { txn.begin_error = "per-open transaction id namespace exhausted; reopen the database"; },
         ErrorKind::Full, "per-open transaction id namespace exhausted; reopen the database"},
        {"external state", [](CoreTransaction& txn) { txn.external_states.push_back({"ext", "{}"}); },
         ErrorKind::NotFound, "external table ext not found"},
        {"materialized view",
         [](CoreTransaction& txn) { txn.materialized_views.push_back(MaterializedViewEntry{"mv", "select 1", 0, {}}); },
         ErrorKind::NotFound, "materialized view table mv not found"},
        {"table not mounted", [](CoreTransaction& txn) { txn.writes = {pipeline_test::insert(99, 5, 5)}; },
         ErrorKind::NotFound, "table 99 not mounted"},
        {"row values",
         [&](CoreTransaction& txn) {
             txn.writes = {StagedWrite{items, staged_op::Insert{{pipeline_test::cell(1, 5), pipeline_test::cell(9, 5)}}}};
         },
         ErrorKind::ColumnNotFound, ""},
        {"row ids exhausted",
         [&](CoreTransaction& txn) {
             TableLockGuard guard = lock_table(*core().mounted_tables().find(other));
             table_engine_make_mut(guard).reserve_row_ids_below(kLargestRowId + 1);
             txn.writes = {insert(other, 5, 5)};
         },
         ErrorKind::Full, "row-id namespace exhausted"},
        {"enabled trigger",
         [&](CoreTransaction& txn) {
             core().catalog().install(with_trigger);
             txn.writes = {insert(items, 5, 5)};
         },
         ErrorKind::TriggerValidation, "trigger t raised: no; trigger stack: t"},
        {"poisoned",
         [&](CoreTransaction& txn) {
             core().poison()->poison_by_fsync();
             txn.writes = {remove(items, existing)};
         },
         ErrorKind::Other, "database poisoned by fsync error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t before = core().data_version();
        CoreTransaction txn = begin();
        c.arrange(txn);
        auto committed = commit_transaction(txn);
        ASSERT_FALSE(committed.has_value());
        EXPECT_EQ(committed.error().kind(), c.kind) << committed.error().message();
        if (!c.text.empty()) {
            EXPECT_EQ(committed.error().text(), c.text);
        }
        EXPECT_EQ(core().data_version(), before);
        EXPECT_EQ(rows(items).size(), 1u);
        EXPECT_TRUE(core().lock_manager()->idle());
    }
    EXPECT_TRUE(rows(other).empty());
}

TEST(CommitAdmission, AReplicaAndAMissingPrincipalAreRefused) {
    struct Case {
        const char* name;
        database_test::CoreOptions options;
        ErrorKind kind;
    };
    database_test::CoreOptions replica;
    replica.read_only_replica = true;
    database_test::CoreOptions authenticated;
    authenticated.catalog.require_auth = true;
    const std::vector<Case> cases = {
        {"read-only replica", replica, ErrorKind::ReadOnlyReplica},
        {"authentication required", authenticated, ErrorKind::AuthRequired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        database_test::ScratchCore scratch(c.options);
        auto database = std::make_shared<const Database>(scratch.shared(), std::nullopt);
        CoreTransaction txn = begin_default_transaction(database);
        auto committed = commit_transaction(txn);
        ASSERT_FALSE(committed.has_value());
        EXPECT_EQ(committed.error().kind(), c.kind);
        EXPECT_EQ(scratch.core().data_version(), 0u);
    }
}

TEST_F(CommitPipeline, ATransactionIdOfZeroIsRefused) {
    CommitInput input;
    auto committed = commit_write_set(*database_, std::move(input));
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().text(), "per-open transaction id namespace exhausted; reopen the database");
}

TEST_F(CommitPipeline, OfTwoConcurrentWritersOfOneRowOrKeyTheFirstCommitterWins) {
    const std::uint64_t items = create("items");
    commit_or_fail({insert(items, 1, 10)});
    const std::uint64_t row = rows(items).at(1).first;
    struct Case {
        const char* name;
        StagedWrite first;
        StagedWrite second;
    };
    const std::vector<Case> cases = {
        {"both delete the row", remove(items, row), remove(items, row)},
        {"both insert one key", insert(items, 2, 1), insert(items, 2, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreTransaction first = begin();
        CoreTransaction second = begin();
        first.writes = {c.first};
        second.writes = {c.second};
        ASSERT_TRUE(commit_transaction(first).has_value());
        auto lost = commit_transaction(second);
        ASSERT_FALSE(lost.has_value());
        EXPECT_EQ(lost.error().kind(), ErrorKind::Conflict);
        EXPECT_EQ(lost.error().text(), "write-write conflict (pre-validate, first-committer-wins)");
    }
    EXPECT_EQ(rows(items), (pipeline_test::VisibleRows{{2, {rows(items).at(2).first, 1}}}));
}

TEST_F(CommitPipeline, WritesToTablesInterleavedLandEachInItsTableInWriteOrder) {
    const std::uint64_t low = create("low");
    const std::uint64_t high = create("high");
    ASSERT_LT(low, high);
    commit_or_fail({insert(high, 9, 90)});
    const std::uint64_t old_row = rows(high).at(9).first;
    // The higher table first, its delete between its inserts, the lower
    // table's writes between them.
    const CommitSummary committed = commit_or_fail({insert(high, 1, 10), insert(low, 1, 100), remove(high, old_row),
                                                    insert(high, 2, 20), insert(low, 2, 200), insert(high, 3, 30)});
    const pipeline_test::VisibleRows high_rows = rows(high);
    const pipeline_test::VisibleRows low_rows = rows(low);
    ASSERT_EQ(high_rows.size(), 3u);
    ASSERT_EQ(low_rows.size(), 2u);
    EXPECT_EQ(high_rows.at(1).second, 10);
    EXPECT_EQ(high_rows.at(2).second, 20);
    EXPECT_EQ(high_rows.at(3).second, 30);
    EXPECT_EQ(low_rows.at(1).second, 100);
    EXPECT_EQ(low_rows.at(2).second, 200);
    // Row ids in the order of the writes, within each table and as returned.
    EXPECT_LT(high_rows.at(1).first, high_rows.at(2).first);
    EXPECT_LT(high_rows.at(2).first, high_rows.at(3).first);
    EXPECT_LT(low_rows.at(1).first, low_rows.at(2).first);
    EXPECT_EQ(committed.inserted_row_ids,
              (std::vector<std::uint64_t>{high_rows.at(1).first, low_rows.at(1).first, high_rows.at(2).first,
                                          low_rows.at(2).first, high_rows.at(3).first}));
}

TEST_F(CommitPipeline, AnUpdateCommitsAsADeleteAndAnInsertUnderAFreshRowId) {
    const std::uint64_t items = create("items");
    commit_or_fail({insert(items, 1, 10)});
    const std::uint64_t old_row = rows(items).at(1).first;
    CommitSummary updated = commit_or_fail(
        {StagedWrite{items, staged_op::Update{{pipeline_test::cell(1, 1), pipeline_test::cell(2, 11)}, {2}, old_row}}});
    ASSERT_EQ(updated.inserted_row_ids.size(), 1u);
    EXPECT_NE(updated.inserted_row_ids[0], old_row);
    EXPECT_EQ(rows(items), (pipeline_test::VisibleRows{{1, {updated.inserted_row_ids[0], 11}}}));
}

TEST_F(CommitPipeline, AnEmptyCommitTakesAndPublishesAnEpoch) {
    const std::uint64_t before = core().data_version();
    CommitSummary empty = commit_or_fail({});
    EXPECT_EQ(empty.epoch, before + 1);
    EXPECT_TRUE(empty.inserted_row_ids.empty());
    EXPECT_EQ(core().data_version(), empty.epoch);
}

TEST_F(CommitPipeline, AnIdempotentRetryReturnsTheFirstEpochAndWritesNothing) {
    const std::uint64_t items = create("items");
    const IdempotencyRequest request{"order-7", "shop", std::nullopt, 42};
    auto first = commit({insert(items, 1, 10)}, nullptr, request);
    ASSERT_TRUE(first.has_value()) << first.error().message();

    CoreTransaction retry = begin();
    std::shared_ptr<TxnStateCell> state = retry.state;
    retry.writes = {insert(items, 2, 20)};
    auto again = commit_transaction(retry, nullptr, request);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(again->epoch, first->epoch);
    EXPECT_TRUE(again->inserted_row_ids.empty());
    const TxnState final_state = state->get();
    const auto* done = std::get_if<txn_state::Committed>(&final_state);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->receipt.epoch, first->epoch);
    EXPECT_EQ(rows(items).size(), 1u);
    EXPECT_EQ(core().data_version(), first->epoch);

    // A different request under the key is refused; a reopen still knows the key.
    IdempotencyRequest different = request;
    different.fingerprint = 43;
    EXPECT_FALSE(commit({insert(items, 3, 30)}, nullptr, different).has_value());
    reopen();
    auto after_reopen = commit({insert(items, 2, 20)}, nullptr, request);
    ASSERT_TRUE(after_reopen.has_value()) << after_reopen.error().message();
    EXPECT_EQ(after_reopen->epoch, first->epoch);
    EXPECT_EQ(rows(items).size(), 1u);
}

TEST_F(CommitPipeline, AKeyOfAFailedCommitCanBeUsedAgain) {
    const std::uint64_t items = create("items");
    fault::testing::InjectionScope injection;
    const IdempotencyRequest request{"k", "shop", std::nullopt, 1};
    fault::testing::arm("txn.decision.before", fault::FailAction{}, 1);
    EXPECT_FALSE(commit({insert(items, 1, 10)}, nullptr, request).has_value());
    auto retried = commit({insert(items, 1, 10)}, nullptr, request);
    ASSERT_TRUE(retried.has_value()) << retried.error().message();
    EXPECT_EQ(rows(items).size(), 1u);
}

TEST_F(CommitPipeline, CommitsAreReplayedFromTheLogAfterAReopen) {
    const std::uint64_t items = create("items");
    const std::uint64_t other = create("other");
    commit_or_fail({insert(items, 1, 10), insert(items, 2, 20), insert(other, 5, 50)});
    const pipeline_test::VisibleRows committed = rows(items);
    CommitSummary changed = commit_or_fail(
        {remove(items, committed.at(2).first),
         StagedWrite{items, staged_op::Update{{pipeline_test::cell(1, 1), pipeline_test::cell(2, 11)}, {2},
                                              committed.at(1).first}},
         insert(items, 3, 30), StagedWrite{other, staged_op::Truncate{}}});
    const pipeline_test::VisibleRows expected = rows(items);
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(expected.at(1).second, 11);
    reopen();
    EXPECT_EQ(rows(items), expected);
    EXPECT_TRUE(rows(other).empty());
    EXPECT_EQ(core().data_version(), changed.epoch);
    // New commits go on above the replayed ones, with fresh row ids.
    CommitSummary next = commit_or_fail({insert(items, 4, 40)});
    EXPECT_GT(next.epoch, changed.epoch);
    for (const auto& [key, row] : expected) EXPECT_NE(next.inserted_row_ids.at(0), row.first);
}

}  // namespace
}  // namespace rerazuder::core
