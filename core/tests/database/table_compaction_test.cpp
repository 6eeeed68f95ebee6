// Compaction and retired-run removal of a mounted table: the retention floor
// comes from the database's pins and history window, and a pinned epoch
// keeps both its versions and the retired runs.

#include <filesystem>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "core/src/database/table_compaction.h"
#include "core/src/database/snapshot_reads.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/visible_scan.h"
#include "core/tests/database/database_test_support.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core {
namespace {

using testing::TableFixture;
using testing::describe;

std::map<uint64_t, int64_t> rows_at(const TableEngine& table, uint64_t epoch) {
    auto rows = collect_visible_rows(table, SnapshotStamp{{}, epoch}, 0);
    EXPECT_TRUE(rows) << describe(rows.error());
    std::map<uint64_t, int64_t> out;
    for (const Row& row : rows ? *rows : std::vector<Row>{}) out[row.row_id.value] = *testing::value_of(row);
    return out;
}

TEST(TableCompactionTest, APinnedEpochKeepsItsVersionsAndTheRetiredRuns) {
    database_test::CoreOptions options;
    options.visible_epoch = 3;
    database_test::ScratchCore scratch(std::move(options));
    DatabaseCore& core = scratch.core();
    TableFixture f;
    f.in_new_run({{1, 1, 10}, {2, 1, 20}}, 1);
    f.in_new_run({{1, 2, 11}}, 2);
    f.in_new_run({{2, 3, std::nullopt}}, 3);
    f.table.share_visibility(core.visibility());
    const std::string dir = table_directory_path(f.table);
    const auto old_runs = f.table.files().run_refs;
    const TableHandle handle = share_table_engine(std::move(f.table));

    core.epoch_pins()->pin(1);
    auto compacted = compact_mounted_table(core, handle);
    ASSERT_TRUE(compacted) << describe(compacted.error());
    EXPECT_EQ(compacted->runs_before, 3u);
    EXPECT_EQ(compacted->runs_after, 1u);
    {
        TableLockGuard guard = lock_table(handle);
        EXPECT_EQ(rows_at(guard.table(), 1), (std::map<uint64_t, int64_t>{{1, 10}, {2, 20}}));
        EXPECT_EQ(rows_at(guard.table(), 3), (std::map<uint64_t, int64_t>{{1, 11}}));
        ASSERT_EQ(guard.table().files().run_refs.size(), 1u);
        EXPECT_EQ(guard.table().files().run_refs[0].row_count, 4u);  // every version from epoch 1 on
    }

    auto kept = remove_mounted_retired_runs(core, handle, {});
    ASSERT_TRUE(kept) << describe(kept.error());
    EXPECT_EQ(*kept, 0u);
    core.epoch_pins()->unpin(1);
    auto removed = remove_mounted_retired_runs(core, handle, {});
    ASSERT_TRUE(removed) << describe(removed.error());
    EXPECT_EQ(*removed, 3u);
    for (const RunRef& ref : old_runs) EXPECT_FALSE(std::filesystem::exists(dir + "/_runs/" + run_file_name(ref.run_id)));
}

// A cursor at the current epoch pins no older epoch than the one the
// compaction retires its runs at, so only its run holds keep the files it can
// still reach; they go once the cursor is released.
TEST(TableCompactionTest, AnOpenCurrentCursorKeepsTheRetiredRunsItReads) {
    database_test::CoreOptions options;
    options.visible_epoch = 3;
    database_test::ScratchCore scratch(std::move(options));
    DatabaseCore& core = scratch.core();
    TableFixture f;
    f.in_new_run({{1, 1, 10}, {2, 1, 20}}, 1);
    f.in_new_run({{1, 2, 11}}, 2);
    f.table.share_visibility(core.visibility());
    const std::string dir = table_directory_path(f.table);
    const auto old_runs = f.table.files().run_refs;
    const TableHandle handle = share_table_engine(std::move(f.table));
    const auto files_left = [&] {
        int left = 0;
        for (const RunRef& ref : old_runs) left += std::filesystem::exists(dir + "/_runs/" + run_file_name(ref.run_id));
        return left;
    };

    {
        auto cursor = open_snapshot_cursor(core, handle, nullptr, ReadTarget::current());
        ASSERT_TRUE(cursor) << describe(cursor.error());
        auto compacted = compact_mounted_table(core, handle);
        ASSERT_TRUE(compacted) << describe(compacted.error());
        ASSERT_TRUE(compacted->compacted());
        auto kept = remove_mounted_retired_runs(core, handle, {});
        ASSERT_TRUE(kept) << describe(kept.error());
        EXPECT_EQ(*kept, 0u);
        EXPECT_EQ(files_left(), 2);
        auto rows = cursor->rows();
        ASSERT_TRUE(rows) << describe(rows.error());
        EXPECT_EQ(rows->size(), 2u);
    }
    auto removed = remove_mounted_retired_runs(core, handle, {});
    ASSERT_TRUE(removed) << describe(removed.error());
    EXPECT_EQ(*removed, 2u);
    EXPECT_EQ(files_left(), 0);
}

}  // namespace
}  // namespace rerazuder::core
