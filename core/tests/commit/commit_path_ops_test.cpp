#include "core/src/commit/commit_path_ops.h"

#include <gtest/gtest.h>

namespace rerazuder::core {
namespace {

TEST(CommitPathOps, AddedRunInstallsOnlyAfterTheTablesCheckpoint) {
    const FlushedEpochLookup mounted = [](uint64_t table) -> std::optional<uint64_t> {
        return table == 1 ? std::optional<uint64_t>(9) : std::nullopt;
    };
    AddedRun run;
    run.table_id = 1;
    EXPECT_FALSE(added_run_needs_install(mounted, 9, run));
    EXPECT_TRUE(added_run_needs_install(mounted, 10, run));
    run.table_id = 2;
    EXPECT_FALSE(added_run_needs_install(mounted, 10, run));
}

TEST(CommitPathOps, PendingCellWritesSkipHandledAndCelllessWrites) {
    const std::vector<StagedWrite> writes = {
        {1, staged_op::Insert{{{1, Value::int64(1)}}}},
        {1, staged_op::Delete{11}},
        {2, staged_op::Update{{{2, Value::int64(2)}}, {2}, 12}},
        {2, staged_op::Truncate{}},
    };
    struct Case {
        std::set<uint64_t> handled;
        std::vector<uint64_t> positions;
    };
    for (const Case& c : std::vector<Case>{{{}, {0, 2}}, {{0}, {2}}, {{0, 2}, {}}}) {
        std::vector<uint64_t> got;
        for (const auto& w : collect_pending_cell_writes(writes, c.handled, 0)) got.push_back(w.position);
        EXPECT_EQ(got, c.positions);
    }
    const auto from_five = collect_pending_cell_writes(writes, {}, 5);
    ASSERT_EQ(from_five.size(), 2u);
    EXPECT_EQ(from_five[0], (PendingCellWrite{5, 1, 0, {{1, Value::int64(1)}}}));
    EXPECT_EQ(from_five[1], (PendingCellWrite{7, 2, 12, {{2, Value::int64(2)}}}));
}

}  // namespace
}  // namespace rerazuder::core
