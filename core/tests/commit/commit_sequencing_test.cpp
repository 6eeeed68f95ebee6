#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/src/commit/commit_pipeline.h"
#include "core/src/database/catalog_commands.h"
#include "core/tests/commit/pipeline_fixture.h"
#include "fault/src/fault_action.h"
#include "fault/src/testing.h"

namespace rerazuder::core {
namespace {

using pipeline_test::insert;
using pipeline_test::PipelineFixture;
using pipeline_test::VisibleRows;

// Runs `action` the first time `point` is reached.
void on_point(const std::string& point, std::function<void()> action) {
    auto callback = std::make_shared<const std::function<void(std::string_view)>>(
        [action = std::move(action)](std::string_view) { action(); });
    fault::testing::arm(point, fault::CallbackAction{callback}, 1);
}

class CommitSequencing : public PipelineFixture {
protected:
    fault::testing::InjectionScope injection_;
};

TEST_F(CommitSequencing, ADefinitionChangePublishedAfterPreparationIsCaughtBeforeAnythingIsWritten) {
    const std::uint64_t items = create("items");
    const std::uint64_t before = core().data_version();
    // Once the commit has released the "schema" barrier: the table's schema
    // changes, as an ALTER would leave it.
    on_point("txn.sequence.before", [&] {
        Catalog changed = core().catalog().snapshot();
        for (CatalogEntry& entry : changed.tables) {
            if (entry.table_id == items) entry.schema.schema_id += 1;
        }
        core().catalog().install(std::move(changed));
    });
    auto committed = commit({insert(items, 1, 10)});
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().kind(), ErrorKind::Conflict);
    EXPECT_EQ(committed.error().text(), fmt::format("table {} changed during transaction preparation", items));
    EXPECT_EQ(core().data_version(), before);
    EXPECT_FALSE(core().poison()->is_set());
    reopen();
    EXPECT_TRUE(rows(items).empty());
}

TEST_F(CommitSequencing, ASecurityChangePublishedAfterPreparationIsCaught) {
    const std::uint64_t items = create("items");
    on_point("txn.sequence.before", [&] { ASSERT_TRUE(create_role(*database_, "auditor").has_value()); });
    auto committed = commit({insert(items, 1, 10)});
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().text(), "security policy changed during write");
    EXPECT_TRUE(rows(items).empty());
}

TEST_F(CommitSequencing, EpochsBecomeVisibleInOrderAndAnAbandonedEpochIsSkipped) {
    const std::uint64_t items = create("items");
    const std::uint64_t first = commit_or_fail({insert(items, 1, 1)}).epoch;
    fault::testing::arm("txn.decision.before", fault::FailAction{}, 1);
    ASSERT_FALSE(commit({insert(items, 2, 2)}).has_value());
    // The failed commit's epoch was reserved and abandoned.
    const std::uint64_t third = commit_or_fail({insert(items, 3, 3)}).epoch;
    EXPECT_EQ(third, first + 2);
    EXPECT_EQ(core().data_version(), third);

    // A later epoch published while an earlier one is still being applied
    // stays invisible until the earlier one is published.
    std::optional<std::uint64_t> later_epoch;
    std::uint64_t visible_meanwhile = 0;
    VisibleRows rows_meanwhile;
    on_point("commit.publish.before", [&] {
        std::thread later([&] {
            auto committed = commit({insert(items, 5, 5)});
            if (committed) later_epoch = committed->epoch;
        });
        later.join();
        visible_meanwhile = core().data_version();
        rows_meanwhile = rows(items);
    });
    const std::uint64_t held = commit_or_fail({insert(items, 4, 4)}).epoch;
    ASSERT_TRUE(later_epoch.has_value());
    EXPECT_EQ(*later_epoch, held + 1);
    EXPECT_EQ(visible_meanwhile, third);
    EXPECT_EQ(rows_meanwhile.size(), 2u);
    EXPECT_EQ(core().data_version(), *later_epoch);
    EXPECT_EQ(rows(items).size(), 4u);
}

TEST_F(CommitSequencing, ACommitAppliedButNotPublishedIsInvisibleToEveryReader) {
    const std::uint64_t items = create("items");
    const std::uint64_t other = create("other");
    commit_or_fail({insert(items, 1, 1)});
    const VisibleRows items_before = rows(items);
    std::optional<ReadPoint> snapshot_meanwhile;
    VisibleRows items_meanwhile;
    VisibleRows other_meanwhile;
    bool gate_free_meanwhile = true;
    on_point("commit.publish.before", [&] {
        items_meanwhile = rows(items);
        other_meanwhile = rows(other);
        CoreTransaction reader = begin();
        snapshot_meanwhile = reader.snapshot;
        // A backup, which takes the commit gate exclusively, waits.
        std::thread backup([&] {
            gate_free_meanwhile = core().commit_gate().try_lock();
            if (gate_free_meanwhile) core().commit_gate().unlock();
        });
        backup.join();
    });
    const CommitSummary held = commit_or_fail({insert(items, 2, 2), insert(other, 3, 3)});
    EXPECT_FALSE(gate_free_meanwhile);
    EXPECT_EQ(items_meanwhile, items_before);
    EXPECT_TRUE(other_meanwhile.empty());
    ASSERT_TRUE(snapshot_meanwhile.has_value());
    EXPECT_LT(snapshot_meanwhile->epoch, held.epoch);
    EXPECT_EQ(rows(items).size(), 2u);
    EXPECT_EQ(rows(other).size(), 1u);
}

TEST_F(CommitSequencing, AFailedSyncPoisonsAndAReopenBringsBackTheDurableCommits) {
    const std::uint64_t items = create("items");
    const std::uint64_t durable = commit_or_fail({insert(items, 1, 1)}).epoch;
    fault::testing::arm("commit.sync.before", fault::FailAction{}, 1);
    CoreTransaction txn = begin();
    std::shared_ptr<TxnStateCell> state = txn.state;
    txn.writes = {insert(items, 2, 2), insert(items, 3, 3)};
    auto unknown = commit_transaction(txn);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind(), ErrorKind::CommitOutcomeUnknown);
    // Its outcome is unknown: the transaction stays where the decision left it.
    EXPECT_EQ(state->get().index(), TxnState(txn_state::Committing{}).index());
    EXPECT_TRUE(core().poison()->is_set());
    // Its epoch was abandoned: nothing of it is visible.
    EXPECT_EQ(core().data_version(), durable + 1);
    EXPECT_EQ(rows(items).size(), 1u);

    auto refused = commit({insert(items, 4, 4)});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Other);
    EXPECT_NE(refused.error().text().find("database poisoned"), std::string::npos) << refused.error().text();
    EXPECT_EQ(rows(items).size(), 1u);

    reopen();
    const VisibleRows after = rows(items);
    EXPECT_TRUE(after.contains(1));
    EXPECT_FALSE(after.contains(4));
    // The commit whose outcome was unknown is there whole or not at all.
    EXPECT_EQ(after.contains(2), after.contains(3));
    EXPECT_TRUE(commit({insert(items, 5, 5)}).has_value());
}

TEST_F(CommitSequencing, AFailureAfterTheCommitPointReportsADurableCommitAndPoisons) {
    const std::uint64_t items = create("items");
    fault::testing::arm("table.commit.manifest", fault::FailAction{}, 1);
    CoreTransaction txn = begin();
    std::shared_ptr<TxnStateCell> state = txn.state;
    txn.writes = {insert(items, 1, 1)};
    auto committed = commit_transaction(txn);
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().kind(), ErrorKind::DurableCommit);
    EXPECT_EQ(state->get().index(), TxnState(txn_state::Committing{}).index());
    EXPECT_TRUE(core().poison()->is_set());
    reopen();
    EXPECT_EQ(rows(items).size(), 1u);
}

TEST_F(CommitSequencing, AFaultAfterTheDecisionLeavesTheCommitPublishedAndTheDatabaseUsable) {
    const std::uint64_t items = create("items");
    fault::testing::arm("txn.decision.after", fault::FailAction{}, 1);
    CoreTransaction txn = begin();
    std::shared_ptr<TxnStateCell> state = txn.state;
    txn.writes = {insert(items, 1, 1)};
    auto committed = commit_transaction(txn);
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().kind(), ErrorKind::DurableCommit);
    EXPECT_EQ(state->get().index(), TxnState(txn_state::Committed{}).index());
    EXPECT_FALSE(core().poison()->is_set());
    EXPECT_EQ(rows(items).size(), 1u);
    EXPECT_TRUE(commit({insert(items, 2, 2)}).has_value());
}

}  // namespace
}  // namespace rerazuder::core
