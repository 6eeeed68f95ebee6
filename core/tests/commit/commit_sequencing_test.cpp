#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/src/commit/commit_pipeline.h"
#include "core/src/ddl/catalog_commands.h"
#include "core/tests/commit/pipeline_fixture.h"
#include "fault/include/fault_points.h"
#include "fault/include/testing.h"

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
    // Each change is made once the commit has released the "schema" barrier.
    auto change_catalog = [&](const std::function<void(Catalog&)>& change) {
        return [&, change] {
            Catalog changed = core().catalog().snapshot();
            change(changed);
            core().catalog().install(std::move(changed));
        };
    };
    auto change_items = [&](const std::function<void(CatalogEntry&)>& change) {
        return change_catalog([&, change](Catalog& catalog) {
            for (CatalogEntry& entry : catalog.tables) {
                if (entry.table_id == items) change(entry);
            }
        });
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string refusal;
    };
    const std::string changed = fmt::format("table {} changed during transaction preparation", items);
    const std::vector<Case> cases = {
        {"schema altered", change_items([](CatalogEntry& entry) { entry.schema.schema_id += 1; }), changed},
        {"table dropped", change_items([](CatalogEntry& entry) { entry.state = DroppedTable{}; }), changed},
        {"trigger enabled",
         change_catalog([](Catalog& catalog) {
             StoredTrigger trigger;
             trigger.name = "t";
             trigger.enabled = true;
             catalog.triggers.push_back(TriggerEntry{trigger});
         }),
         "trigger or referenced table generation changed during transaction preparation"},
        {"table remounted",
         [&] {
             const TableHandle handle = *core().mounted_tables().find(items);
             TableEngine copy = *lock_table(handle).share();
             core().mounted_tables().mount(items, share_table_engine(std::move(copy)));
         },
         fmt::format("table {} mount changed during transaction preparation", items)},
    };
    const Catalog original = core().catalog().snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core().catalog().install(original);
        const std::uint64_t before = core().data_version();
        on_point("txn.sequence.before", c.change);
        auto committed = commit({insert(items, 1, 10)});
        ASSERT_FALSE(committed.has_value());
        EXPECT_EQ(committed.error().kind(), ErrorKind::Conflict);
        EXPECT_EQ(committed.error().text(), c.refusal);
        EXPECT_EQ(core().data_version(), before);
        EXPECT_FALSE(core().poison()->is_set());
    }
    core().catalog().install(original);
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

TEST_F(CommitSequencing, ConcurrentCommittersEachGetTheirOwnEpochAndOfOneRowOnlyOneWins) {
    const std::uint64_t items = create("items");
    const std::uint64_t shared_row = commit_or_fail({insert(items, 0, 0)}).inserted_row_ids.at(0);
    constexpr int kThreads = 4;
    constexpr int kCommits = 10;
    std::vector<std::vector<std::uint64_t>> epochs(kThreads);
    std::vector<int> deletions_won(kThreads, 0);
    // Every deletion begins before any of them commits.
    std::vector<CoreTransaction> deletions;
    for (int t = 0; t < kThreads; ++t) {
        deletions.push_back(begin());
        deletions.back().writes = {pipeline_test::remove(items, shared_row)};
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCommits; ++i) {
                auto committed = commit({insert(items, 1 + t * kCommits + i, t)});
                if (committed) epochs[t].push_back(committed->epoch);
            }
            if (commit_transaction(deletions[t])) ++deletions_won[t];
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<std::uint64_t> distinct;
    for (const auto& mine : epochs) {
        EXPECT_EQ(mine.size(), static_cast<std::size_t>(kCommits));
        EXPECT_TRUE(std::ranges::is_sorted(mine));
        distinct.insert(mine.begin(), mine.end());
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kCommits));
    EXPECT_EQ(std::accumulate(deletions_won.begin(), deletions_won.end(), 0), 1);
    EXPECT_EQ(rows(items).size(), static_cast<std::size_t>(kThreads * kCommits));
    const VisibleRows before = rows(items);
    reopen();
    EXPECT_EQ(rows(items), before);
}

TEST_F(CommitSequencing, ACommitAppliedButNotPublishedIsInvisibleToEveryReader) {
    const std::uint64_t items = create("items");
    const std::uint64_t other = create("other");
    commit_or_fail({insert(items, 1, 1)});
    const VisibleRows items_before = rows(items);
    std::optional<SnapshotStamp> snapshot_meanwhile;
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
