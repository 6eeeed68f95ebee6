#include <fcntl.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/sorted_run/access/visible_sets.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/visible_scan.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"
#include "fault/include/testing.h"
#include "platform/include/files.h"

namespace rerazuder::core::testing {
namespace {

std::vector<uint64_t> visible_ids(const TableEngine& table, uint64_t epoch) {
    auto rows = collect_visible_rows(table, {{}, epoch}, 0);
    EXPECT_TRUE(rows) << describe(rows.error());
    std::vector<uint64_t> ids;
    for (const Row& row : *rows) ids.push_back(row.row_id.value);
    return ids;
}

TEST(FlushTest, EmptyMutableRunUsesNoRunId) {
    TableFixture f;
    ASSERT_TRUE(flush_mutable_run(f.table, 3));
    EXPECT_EQ(f.table.mutable_files(table_internal).next_run_id, 0u);
    EXPECT_TRUE(f.table.mutable_files(table_internal).run_refs.empty());
}

TEST(FlushTest, WritesEveryVersionInKeyOrderAndRegistersTheRun) {
    TableFixture f;
    f.in_mutable_run({{9, 3, std::nullopt}, {4, 5, 50}, {4, 2, 20}});
    f.table.mutable_files(table_internal).next_run_id = 6;
    ASSERT_TRUE(flush_mutable_run(f.table, 11));
    EXPECT_TRUE(mutable_run_is_empty(f.table.mutable_memory(table_internal).mutable_run));
    EXPECT_EQ(f.table.mutable_memory(table_internal).mutable_run.total_bytes, 0u);
    ASSERT_EQ(f.table.mutable_files(table_internal).run_refs.size(), 1u);
    EXPECT_EQ(f.table.mutable_files(table_internal).run_refs[0], (RunRef{6, 0, 11, 3}));
    EXPECT_EQ(f.table.mutable_files(table_internal).run_row_id_ranges.at(RunId{6}), (std::pair<uint64_t, uint64_t>(4, 9)));
    auto run = open_table_run(f.table, 6);
    ASSERT_TRUE(run) << describe(run.error());
    auto versions = materialize_rows(*run, nullptr, 10);
    ASSERT_TRUE(versions) << describe(versions.error());
    std::vector<VersionKey> keys;
    for (const RowVersion& v : *versions) keys.push_back(v.key());
    EXPECT_EQ(keys, (std::vector<VersionKey>{{4, 2}, {4, 5}, {9, 3}}));
    EXPECT_TRUE(versions->back().row.deleted);
}

// Versions spread over frozen layers and the active one, row ids
// interleaved across them, are written each once, in (row id, epoch) order,
// with their cells, deletions and commit times as the layers held them.
TEST(FlushTest, VersionsOfEveryLayerAreWrittenAsTheLayersHoldThem) {
    TableFixture f;
    const types::HlcTimestamp early{100, 1, 0};
    const types::HlcTimestamp late{200, 0, 3};
    const std::vector<std::vector<V>> layers = {
        {{5, 1, 50, early}, {2, 1, 20}},
        {{3, 2, 30, late}, {5, 2, 51}, {1, 2, std::nullopt}},
        {{2, 3, 21, late}, {4, 3, 40}},
    };
    for (std::size_t i = 0; i < layers.size(); ++i) {
        f.in_mutable_run(layers[i]);
        if (i + 1 < layers.size()) mutable_run_freeze(f.table.mutable_memory(table_internal).mutable_run);
    }
    ASSERT_EQ(f.table.mutable_memory(table_internal).mutable_run.frozen->size(), 2u);
    ASSERT_TRUE(flush_mutable_run(f.table, 1));
    EXPECT_TRUE(mutable_run_is_empty(f.table.mutable_memory(table_internal).mutable_run));
    // Created at the newest epoch it holds.
    ASSERT_EQ(f.table.mutable_files(table_internal).run_refs.size(), 1u);
    EXPECT_EQ(f.table.mutable_files(table_internal).run_refs[0].epoch_created, 3u);
    auto run = open_table_run(f.table, f.table.mutable_files(table_internal).run_refs[0].run_id);
    ASSERT_TRUE(run) << describe(run.error());
    auto versions = materialize_rows(*run, nullptr, 10);
    ASSERT_TRUE(versions) << describe(versions.error());
    // (row id, epoch, deleted, value, commit time in microseconds)
    using Written = std::tuple<uint64_t, uint64_t, bool, std::optional<int64_t>, std::optional<uint64_t>>;
    const auto written = [](const RowVersion& v) {
        return Written{v.row_id(), v.epoch(), v.row.deleted, value_of(v.row),
                       v.commit_ts ? std::optional<uint64_t>(v.commit_ts->physical_micros) : std::nullopt};
    };
    std::vector<Written> got;
    for (const RowVersion& v : *versions) got.push_back(written(v));
    std::vector<Written> expected;
    for (const V& v : std::vector<V>{{1, 2, std::nullopt},
                                     {2, 1, 20},
                                     {2, 3, 21, late},
                                     {3, 2, 30, late},
                                     {4, 3, 40},
                                     {5, 1, 50, early},
                                     {5, 2, 51}}) {
        expected.push_back(written(version_of(v)));
    }
    EXPECT_EQ(got, expected);
}

TEST(FlushTest, ARunIsVerifiedInFullOnlyAtItsFirstOpen) {
    TableFixture f;
    f.in_new_run({{4, 2, 20}});
    const RunId id = f.table.mutable_files(table_internal).run_refs.at(0).run_id;
    ASSERT_TRUE(open_table_run(f.table, id));
    auto runs = table_runs_directory(f.table);
    ASSERT_TRUE(runs);
    auto stat = platform::fs::status_at(runs->handle.get(), run_file_name(id));
    ASSERT_TRUE(stat);
    // Later opens of the same file (every read opens the table's runs) skip
    // the full digest pass; a copy of the table shares what was verified.
    const TableEngine copy = f.table;
    EXPECT_TRUE(copy.services().validated_runs->contains(ValidatedRunKey{f.table.table_id(), id, stat->identity}));
}

TEST(FlushTest, ExhaustedRunIdsKeepTheVersions) {
    TableFixture f;
    f.in_mutable_run({{1, 1, 10}});
    f.table.mutable_files(table_internal).next_run_id = std::numeric_limits<uint64_t>::max();
    auto flushed = flush_mutable_run(f.table, 2);
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().kind(), ErrorKind::Full);
    EXPECT_TRUE(flushed.error().message().ends_with("run-id namespace exhausted"));
    EXPECT_EQ(mutable_run_len(f.table.mutable_memory(table_internal).mutable_run), 1u);
}

// A failed run write must not lose the versions it was to hold: every row
// stays readable from the mutable run, and a later flush writes them.
TEST(FlushTest, FailedWriteLosesNothing) {
    TableFixture f;
    f.in_new_run({{1, 1, 10}, {2, 1, 20}});
    f.in_mutable_run({{2, 2, 21}, {3, 2, 30}, {1, 3, std::nullopt}});
    const auto before = visible_ids(f.table, 5);
    ASSERT_EQ(before, (std::vector<uint64_t>{2, 3}));
    {
        fault::testing::InjectionScope injection;
        fault::testing::arm("table.flush.write", fault::FailAction{});
        ASSERT_FALSE(flush_mutable_run(f.table, 4));
    }
    EXPECT_EQ(visible_ids(f.table, 5), before);
    EXPECT_EQ(mutable_run_len(f.table.mutable_memory(table_internal).mutable_run), 3u);
    EXPECT_EQ(f.table.mutable_files(table_internal).run_refs.size(), 1u);

    // A real writer failure: the run file's name is already taken.
    std::filesystem::create_directory(run_file_at(f.table, f.table.mutable_files(table_internal).next_run_id));
    ASSERT_FALSE(flush_mutable_run(f.table, 4));
    EXPECT_EQ(visible_ids(f.table, 5), before);
    EXPECT_EQ(f.table.mutable_files(table_internal).run_refs.size(), 1u);

    ASSERT_TRUE(flush_mutable_run(f.table, 4));
    EXPECT_TRUE(mutable_run_is_empty(f.table.mutable_memory(table_internal).mutable_run));
    EXPECT_EQ(f.table.mutable_files(table_internal).run_refs.size(), 2u);
    EXPECT_EQ(visible_ids(f.table, 5), before);
}

TEST(FlushTest, CheckpointDrainThenFlushKeepsNewestVersions) {
    TableFixture f;
    f.in_memtable({{5, 1, 1}, {5, 2, 2}, {6, 1, 1}});
    drain_memtable_to_mutable_run(f.table);
    EXPECT_EQ(memtable_len(f.table.mutable_memory(table_internal).memtable), 0u);
    ASSERT_TRUE(flush_mutable_run(f.table, 2));
    auto rows = collect_visible_rows(f.table, {{}, 2}, 0);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(value_of((*rows)[0]), 2);
}

}  // namespace
}  // namespace rerazuder::core::testing
