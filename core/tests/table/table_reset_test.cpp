/*
 * Checks how a table is emptied, given a new schema and shared with readers. The reset tests fill
 * the table, call reset_table_state() at epoch 7 and look at both the state in memory and the
 * files on disk. Together with the failure tests they pin an order: the index file is removed
 * first, then the manifest is written, and memory is cleared last. install_schema() works the
 * other way round, with its change in place before the removal that can fail.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/src/table/table_reset.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_writes.h"
#include "core/src/table/visible_scan.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"
#include "core/tests/manifest/manifest_files.h"

namespace rerazuder::core::testing {
namespace {

// The table gets a shared pointer to it, so the test can still read the count after handing it
// over.
class CountingResultCache final : public TableResultCache {
public:
    void invalidate_all() override { ++invalidations; }
    int invalidations = 0;
};

TEST(TableResetTest, ResetRetiresRunsEmptiesMemoryAndPublishesTheManifest) {
    TableFixture f;
    auto cache = std::make_shared<CountingResultCache>();
    f.table.mutable_services(table_internal).result_cache = cache;
    f.in_new_run({{1, 1, 10}});
    f.in_new_run({{2, 1, 20}});
    f.in_mutable_run({{3, 2, 30}});
    f.in_memtable({{4, 3, 40}});
    // The fixture's helpers leave row_count at 0, so it's set by hand; otherwise the 0 expected
    // after the reset would prove nothing.
    f.table.mutable_counters(table_internal).row_count = 4;
    f.table.mutable_changes(table_internal).sample.offer(1);
    f.table.mutable_changes(table_internal).sample.offer(2);
    // A copy, since the reset empties run_refs and the old ids are needed to check the retired
    // list.
    const auto old_runs = f.table.mutable_files(table_internal).run_refs;

    ASSERT_TRUE(reset_table_state(f.table, 7));
    EXPECT_TRUE(f.table.mutable_files(table_internal).run_refs.empty());
    EXPECT_EQ(f.table.mutable_files(table_internal).retired_runs, (std::vector<RetiredRun>{{old_runs[0].run_id, 7}, {old_runs[1].run_id, 7}}));
    EXPECT_EQ(memtable_len(f.table.mutable_memory(table_internal).memtable), 0u);
    EXPECT_TRUE(mutable_run_is_empty(f.table.mutable_memory(table_internal).mutable_run));
    EXPECT_EQ(f.table.mutable_counters(table_internal).row_count, 0u);
    EXPECT_EQ(f.table.mutable_changes(table_internal).sample.reservoir(), ReservoirSample{});
    EXPECT_EQ(cache->invalidations, 1);
    auto rows = collect_visible_rows(f.table, {{}, 10}, 0);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());

    // The retired runs are named in the manifest, so nothing orphans their files.
    auto manifest = testing::load_manifest_at(table_directory_path(f.table), std::nullopt);
    ASSERT_TRUE(manifest) << describe(manifest.error());
    EXPECT_TRUE(manifest->runs.empty());
    EXPECT_EQ(manifest->retired_runs, f.table.mutable_files(table_internal).retired_runs);
    EXPECT_EQ(manifest->current_epoch, 7u);
}

TEST(TableResetTest, FailedManifestWriteIsReportedAndChangesNothing) {
    TableFixture f;
    f.in_memtable({{4, 3, 40}});
    f.table.mutable_counters(table_internal).row_count = 1;
    // `_mf` cannot replace a non-empty directory of that name.
    std::filesystem::create_directories(table_directory_path(f.table) + "/_mf/x");
    auto reset = reset_table_state(f.table, 7);
    ASSERT_FALSE(reset);
    // The manifest write failed before memory was touched, so the row is still there. Clearing
    // first would lose it from memory while the reset reports failure.
    EXPECT_EQ(memtable_len(f.table.mutable_memory(table_internal).memtable), 1u);
    EXPECT_EQ(f.table.mutable_counters(table_internal).row_count, 1u);
}

TEST(TableResetTest, ResetRemovesTheGlobalIndexFileDurably) {
    TableFixture f;
    f.in_new_run({{1, 1, 10}});
    std::filesystem::create_directories(table_directory_path(f.table) + "/_idx");
    { std::ofstream(table_directory_path(f.table) + "/_idx/global.idx") << "stale"; }
    ASSERT_TRUE(reset_table_state(f.table, 7));
    EXPECT_FALSE(std::filesystem::exists(table_directory_path(f.table) + "/_idx/global.idx"));
}

// A removal that fails is reported: an index file left behind would be read
// by the next open. The reset fails before anything changed; an install
// keeps the new schema in place.
TEST(TableResetTest, AFailedRemovalIsReported) {
    TableFixture f;
    f.in_memtable({{4, 3, 40}});
    f.table.mutable_counters(table_internal).row_count = 1;
    // A directory where the index file belongs cannot be removed as a file.
    std::filesystem::create_directories(table_directory_path(f.table) + "/_idx/global.idx/x");
    auto reset = reset_table_state(f.table, 7);
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error().kind(), ErrorKind::Io);
    EXPECT_EQ(memtable_len(f.table.mutable_memory(table_internal).memtable), 1u);
    EXPECT_EQ(f.table.mutable_counters(table_internal).row_count, 1u);
    // No manifest was written either, which shows that the index file's removal comes before the
    // manifest.
    EXPECT_FALSE(testing::load_manifest_at(table_directory_path(f.table), std::nullopt));

    // `_shadow` a link: refused and left in place.
    std::filesystem::create_directory_symlink(table_directory_path(f.table) + "/_idx", table_directory_path(f.table) + "/_shadow");
    Schema with_auto = two_int_schema();
    with_auto.columns[1].flags.bits |= ColumnFlags::kAutoIncrement;
    // Reports the failed removal, but the auto-increment state has already followed the new schema
    // to Unseeded. A caller must not take the error to mean that nothing changed.
    auto installed = install_schema(f.table, with_auto);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind(), ErrorKind::Io);
    EXPECT_EQ(f.table.mutable_keys(table_internal).auto_increment.state, AutoIncState::Unseeded);
    EXPECT_TRUE(std::filesystem::is_symlink(table_directory_path(f.table) + "/_shadow"));
}

TEST(TableResetTest, InstallSchemaFollowsTheAutoIncrementColumnAndForgetsResults) {
    TableFixture f;
    auto cache = std::make_shared<CountingResultCache>();
    f.table.mutable_services(table_internal).result_cache = cache;
    // A directory with content, so the removal has to be recursive.
    std::filesystem::create_directories(table_directory_path(f.table) + "/_shadow/x");
    Schema with_auto = two_int_schema();
    with_auto.columns[1].flags.bits |= ColumnFlags::kAutoIncrement;
    // The counter of 40 belongs to column 1. The new schema has the flag on column 2, so the value
    // isn't carried over: the state goes back to Unseeded and next to 0.
    f.table.mutable_keys(table_internal).auto_increment = {AutoIncState::Seeded, 1, 40};
    ASSERT_TRUE(install_schema(f.table, with_auto));
    EXPECT_EQ(f.table.mutable_keys(table_internal).auto_increment.state, AutoIncState::Unseeded);
    EXPECT_EQ(f.table.mutable_keys(table_internal).auto_increment.column_id, 2u);
    EXPECT_EQ(f.table.mutable_keys(table_internal).auto_increment.next, 0);
    EXPECT_FALSE(std::filesystem::exists(table_directory_path(f.table) + "/_shadow"));
    ASSERT_TRUE(install_schema(f.table, two_int_schema()));
    EXPECT_EQ(f.table.mutable_keys(table_internal).auto_increment.state, AutoIncState::Absent);
    EXPECT_EQ(cache->invalidations, 2);
}

TEST(TableRunsTest, MissingRunFileFailsWithIo) {
    TableFixture f;
    // Names a run in the table's list without writing its file. The scan at the end must then fail
    // as a whole and not return a result that silently lacks the run.
    f.table.mutable_files(table_internal).run_refs.push_back({42, 0, 1, 1});
    auto run = open_table_run(f.table, 42);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind(), ErrorKind::Io);
    EXPECT_EQ(run_file_at(f.table, 42), table_directory_path(f.table) + "/_runs/r-42.sr");
    EXPECT_FALSE(collect_visible_rows(f.table, {{}, 1}, 0));
}

TEST(TableRunsTest, CopiesOfTheStateShareFrozenLayersButNotChanges) {
    TableFixture f;
    f.in_memtable({{1, 1, 10}});
    f.in_mutable_run({{2, 1, 20}});
    // Must come before the copy: the layers frozen here are the ones that both engines share.
    freeze_for_sharing(f.table);
    const TableEngine reader = f.table;
    // Rows 3 and 4 are added after the copy by two paths, a direct insert and an applied write
    // set. The reader still sees just rows 1 and 2.
    f.in_memtable({{3, 2, 30}});
    apply_write_set(f.table, {AppliedRow{version_of({4, 2, 40}).row, std::nullopt}}, false);
    auto seen = collect_visible_rows(reader, {{}, 5}, 0);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->size(), 2u);
    EXPECT_EQ(reader.counters().row_count, 0u);
    // Compares addresses: the layer is one object held by both, not an equal copy.
    EXPECT_EQ(reader.memory().memtable.frozen.get(), f.table.mutable_memory(table_internal).memtable.frozen.get());
}

}  // namespace
}  // namespace rerazuder::core::testing
