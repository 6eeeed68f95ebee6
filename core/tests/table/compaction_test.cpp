// Compaction of a table's runs: readers at every retained epoch see the same
// rows afterwards, superseded versions are gone, a failure at each
// publication step leaves a run set that reads the same rows, and retired
// runs are deleted only from `_runs` and only when the deletion worked.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/manifest/manifest.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/table/compaction.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/visible_scan.h"
#include "core/tests/table/table_doubles.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"
#include "core/tests/manifest/manifest_files.h"
#include "core/tests/table/detached_table.h"
#include "fault/include/testing.h"

namespace rerazuder::core::testing {
namespace {

using Rows = std::map<uint64_t, int64_t>;

Rows rows_at(const TableEngine& table, uint64_t epoch) {
    auto rows = collect_visible_rows(table, SnapshotStamp{{}, epoch}, 0);
    EXPECT_TRUE(rows) << describe(rows.error());
    Rows out;
    for (const Row& row : rows ? *rows : std::vector<Row>{}) out[row.row_id.value] = *value_of(row);
    return out;
}

// The table as an open would find it from its manifest on disk.
TableEngine reopened(const TableEngine& table) {
    auto manifest = testing::load_manifest_at(table_directory_path(table), std::nullopt);
    EXPECT_TRUE(manifest) << describe(manifest.error());
    TableEngine copy = testing::detached_table(table_directory_path(table), table.table_id(), "t", table.schema());
    if (manifest) {
        copy.mutable_files(table_internal).run_refs = manifest->runs;
        copy.mutable_files(table_internal).retired_runs = manifest->retired_runs;
    }
    return copy;
}

std::vector<RunId> run_ids(const std::vector<RunRef>& refs) {
    std::vector<RunId> ids;
    for (const RunRef& ref : refs) ids.push_back(ref.run_id);
    return ids;
}

class CompactionTest : public ::testing::Test {
protected:
    // Runs written as successive flushes: each holds the writes of its
    // epochs, so later runs hold newer versions.
    void flush_runs(const std::vector<std::vector<V>>& runs) {
        uint64_t newest = 0;
        for (const auto& versions : runs) {
            for (const V& v : versions) newest = std::max(newest, v.epoch);
            f.in_new_run(versions, newest);
        }
        f.table.mutable_staging(table_internal).epoch_state = std::make_shared<CommitVisibility>(newest);
        auto written = write_table_manifest(f.table, newest);
        ASSERT_TRUE(written) << describe(written.error());
    }

    uint64_t visible() const { return f.table.staging().epoch_state->visible_epoch(); }

    TableFixture f;
    CountingMaintenance maintenance;
};

// Random puts and deletes over a few rows at many epochs, flushed into six
// runs, compacted under several floors: every reader at or above the floor
// sees what it saw before, and the new run holds exactly, per row, the
// version a reader at the floor sees (when it is not a deletion marker) and
// every version above the floor.
TEST(CompactionModelTest, KeepsEveryRetainedEpochAndDropsTheRest) {
    const std::vector<std::optional<uint64_t>> floors = {std::nullopt, 1, 17, 33, 59, 60};
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        for (std::optional<uint64_t> floor : floors) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " floor " << floor.value_or(0));
            std::mt19937 random(seed);
            std::vector<std::vector<V>> runs(6);
            std::map<uint64_t, std::vector<V>> by_row;
            for (uint64_t epoch = 1; epoch <= 60; ++epoch) {
                std::set<uint64_t> touched;
                for (int write = 0; write < 3; ++write) {
                    const uint64_t row = random() % 12;
                    if (!touched.insert(row).second) continue;
                    const bool deletes = random() % 4 == 0;
                    V v{row, epoch, deletes ? std::nullopt : std::optional<int64_t>(random() % 1000)};
                    runs[(epoch - 1) / 10].push_back(v);
                    by_row[row].push_back(v);
                }
            }
            TableFixture f;
            uint64_t newest = 0;
            for (const auto& versions : runs) {
                newest += 10;
                f.in_new_run(versions, newest);
            }
            f.table.mutable_staging(table_internal).epoch_state = std::make_shared<CommitVisibility>(newest);
            const uint64_t oldest_read = floor.value_or(newest);
            std::map<uint64_t, Rows> before;
            for (uint64_t epoch = oldest_read; epoch <= newest; ++epoch) before[epoch] = rows_at(f.table, epoch);

            CountingMaintenance maintenance;
            auto compacted = compact_table_runs(f.table, maintenance, floor);
            ASSERT_TRUE(compacted) << describe(compacted.error());

            for (uint64_t epoch = oldest_read; epoch <= newest; ++epoch) {
                EXPECT_EQ(rows_at(f.table, epoch), before[epoch]) << "at epoch " << epoch;
            }
            uint64_t expected_versions = 0;
            const uint64_t at_floor = floor.value_or(newest);
            for (const auto& [row, versions] : by_row) {
                std::optional<V> seen_at_floor;
                for (const V& v : versions) {
                    if (v.epoch <= at_floor) seen_at_floor = v;
                    if (v.epoch > at_floor) ++expected_versions;
                }
                if (seen_at_floor && seen_at_floor->value) ++expected_versions;
            }
            ASSERT_EQ(f.table.mutable_files(table_internal).run_refs.size(), expected_versions == 0 ? 0u : 1u);
            if (expected_versions != 0) {
                EXPECT_EQ(f.table.mutable_files(table_internal).run_refs[0].row_count, expected_versions);
                EXPECT_EQ(f.table.mutable_files(table_internal).run_refs[0].level, 1);
            }
            EXPECT_EQ(f.table.mutable_files(table_internal).retired_runs.size(), 6u);
        }
    }
}

// Per row: the version a reader at the floor sees and every version above
// it; of two versions at one epoch the later one wins.
TEST(RetainVersionsTest, KeepsWhatReadersAtOrAboveTheFloorSee) {
    struct Case {
        std::vector<V> versions;
        std::optional<uint64_t> floor;
        std::vector<V> kept;
    };
    const std::vector<Case> cases = {
        {{{1, 5, 1}, {1, 8, 2}, {1, 12, 3}}, 10, {{1, 8, 2}, {1, 12, 3}}},
        {{{1, 5, 1}, {1, 10, 2}, {1, 12, 3}}, 10, {{1, 10, 2}, {1, 12, 3}}},
        {{{1, 5, 1}, {1, 8, std::nullopt}}, 10, {}},
        {{{1, 5, 1}, {1, 8, std::nullopt}, {1, 12, 3}}, 10, {{1, 12, 3}}},
        {{{1, 8, 2}}, 10, {{1, 8, 2}}},
        {{{1, 12, 2}, {1, 12, std::nullopt}}, 10, {{1, 12, 2}, {1, 12, std::nullopt}}},
        {{{1, 8, 2}, {1, 8, std::nullopt}}, 10, {}},
        {{{1, 8, std::nullopt}, {1, 8, 2}}, 10, {{1, 8, 2}}},
        {{{1, 5, 1}, {1, 8, 2}, {1, 12, 3}}, std::nullopt, {{1, 12, 3}}},
        {{{1, 5, 1}, {1, 12, std::nullopt}}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        std::vector<RowVersion> versions;
        for (const V& v : c.versions) versions.push_back(version_of(v));
        std::vector<RowVersion> expected;
        for (const V& v : c.kept) expected.push_back(version_of(v));
        EXPECT_EQ(retain_versions(versions, c.floor), expected) << "case " << (&c - cases.data());
    }
}

TEST_F(CompactionTest, FewerThanTwoRunsIsLeftAlone) {
    flush_runs({{{1, 1, 10}, {1, 2, 11}}});
    const uint64_t next_run_id = f.table.mutable_files(table_internal).next_run_id;
    auto compacted = compact_table_runs(f.table, maintenance, std::nullopt);
    ASSERT_TRUE(compacted) << describe(compacted.error());
    EXPECT_EQ(f.table.mutable_files(table_internal).next_run_id, next_run_id);
    EXPECT_EQ(f.table.mutable_files(table_internal).run_refs.size(), 1u);
    EXPECT_TRUE(f.table.mutable_files(table_internal).retired_runs.empty());
}

TEST_F(CompactionTest, EverythingDeletedLeavesNoRunAndRetiresTheOld) {
    flush_runs({{{1, 1, 10}, {2, 1, 20}}, {{1, 2, std::nullopt}, {2, 2, std::nullopt}}});
    const std::vector<RunId> old = run_ids(f.table.mutable_files(table_internal).run_refs);
    auto compacted = compact_table_runs(f.table, maintenance, std::nullopt);
    ASSERT_TRUE(compacted) << describe(compacted.error());
    EXPECT_TRUE(f.table.mutable_files(table_internal).run_refs.empty());
    const TableEngine disk = reopened(f.table);
    EXPECT_TRUE(disk.files().run_refs.empty());
    EXPECT_EQ(disk.files().retired_runs, (std::vector<RetiredRun>{{old[0], 2}, {old[1], 2}}));
    EXPECT_TRUE(rows_at(f.table, 2).empty());
}

// A fault at each publication step: before the manifest the old run set
// stays (in memory and on disk); at the manifest the table is poisoned with
// the new set in memory and the old one on disk; after it the new set is
// everywhere. Every one of them reads the same rows.
TEST_F(CompactionTest, AFaultAtEachPublicationStepLeavesARunSetThatReadsTheSameRows) {
    struct Case {
        const char* point;
        std::optional<ErrorKind> error;
        bool new_in_memory;
        bool new_on_disk;
        // After the manifest: whether lookups follow a run-lookup directory
        // (else they probe the runs).
        std::optional<bool> lookup_directory;
    };
    const std::vector<Case> cases = {
        {"compaction.run_write", ErrorKind::Io, false, false, std::nullopt},
        {"compaction.manifest", ErrorKind::CommitOutcomeUnknown, true, false, std::nullopt},
        {"index.publish.before", std::nullopt, true, true, true},
        {"compaction.replacement_publication", std::nullopt, true, true, false},
        {"manifest.publication", std::nullopt, true, true, false},
        {"directory.rename", std::nullopt, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        TableFixture g;
        g.in_new_run({{1, 1, 10}, {2, 1, 20}, {3, 1, 30}}, 1);
        g.in_new_run({{1, 2, 11}, {2, 2, std::nullopt}}, 2);
        g.in_new_run({{3, 3, 31}, {4, 3, 40}}, 3);
        g.table.mutable_staging(table_internal).epoch_state = std::make_shared<CommitVisibility>(3);
        ASSERT_TRUE(write_table_manifest(g.table, 3));
        const Rows expected = rows_at(g.table, 3);
        const std::vector<RunId> old = run_ids(g.table.mutable_files(table_internal).run_refs);

        fault::testing::InjectionScope injection;
        fault::testing::arm(c.point, fault::FailAction{});
        auto compacted = compact_table_runs(g.table, maintenance, std::nullopt);
        fault::testing::reset();

        ASSERT_EQ(compacted.has_value(), !c.error.has_value());
        if (c.error) {
            EXPECT_EQ(compacted.error().kind(), *c.error);
        }
        EXPECT_EQ(g.table.mutable_counters(table_internal).poisoned, c.point == std::string("compaction.manifest"));
        if (c.lookup_directory) {
            EXPECT_EQ(g.table.mutable_files(table_internal).run_lookup.valid, *c.lookup_directory);
            EXPECT_EQ(g.table.mutable_files(table_internal).run_lookup.directory != nullptr, *c.lookup_directory);
        }
        const TableEngine disk = reopened(g.table);
        EXPECT_EQ(run_ids(g.table.mutable_files(table_internal).run_refs) == old, !c.new_in_memory);
        EXPECT_EQ(run_ids(disk.files().run_refs) == old, !c.new_on_disk);
        EXPECT_EQ(rows_at(g.table, 3), expected);
        EXPECT_EQ(rows_at(disk, 3), expected);
        for (const RunRef& ref : disk.files().run_refs) EXPECT_TRUE(std::filesystem::exists(run_file_at(g.table, ref.run_id)));
        // A run written but never published leaves no file behind.
        if (!c.new_in_memory) {
            EXPECT_FALSE(std::filesystem::exists(run_file_at(g.table, g.table.mutable_files(table_internal).next_run_id - 1)));
        }
    }
}

class RetiredRunsTest : public CompactionTest {
protected:
    void SetUp() override {
        flush_runs({{{1, 1, 10}}, {{2, 2, 20}}, {{3, 3, 30}}});
        retired = run_ids(f.table.mutable_files(table_internal).run_refs);
        auto compacted = compact_table_runs(f.table, maintenance, std::nullopt);
        ASSERT_TRUE(compacted) << describe(compacted.error());
        ASSERT_EQ(f.table.mutable_files(table_internal).retired_runs.size(), 3u);
    }

    std::vector<RunId> listed() const {
        std::vector<RunId> ids;
        for (const RetiredRun& run : f.table.files().retired_runs) ids.push_back(run.run_id);
        return ids;
    }
    std::vector<RunId> listed_on_disk() const {
        std::vector<RunId> ids;
        const TableEngine table = reopened(f.table);
        for (const RetiredRun& run : table.files().retired_runs) ids.push_back(run.run_id);
        return ids;
    }
    bool file_exists(RunId id) const { return std::filesystem::exists(run_file_at(f.table, id)); }

    std::vector<RunId> retired;
};

TEST_F(RetiredRunsTest, RunsStayWhileAReaderMayNeedThem) {
    const uint64_t retired_at = f.table.mutable_files(table_internal).retired_runs[0].retire_epoch;
    auto none = remove_retired_runs(f.table, retired_at - 1, {});
    ASSERT_TRUE(none) << describe(none.error());
    EXPECT_EQ(*none, 0u);
    EXPECT_EQ(listed(), retired);

    auto two = remove_retired_runs(f.table, retired_at, {retired[1]});
    ASSERT_TRUE(two) << describe(two.error());
    EXPECT_EQ(*two, 2u);
    EXPECT_EQ(listed(), std::vector<RunId>{retired[1]});
    EXPECT_EQ(listed_on_disk(), std::vector<RunId>{retired[1]});
    EXPECT_FALSE(file_exists(retired[0]));
    EXPECT_TRUE(file_exists(retired[1]));
    EXPECT_FALSE(file_exists(retired[2]));
    EXPECT_TRUE(file_exists(f.table.mutable_files(table_internal).run_refs.at(0).run_id));
}

TEST_F(RetiredRunsTest, AFileAlreadyGoneCountsAsRemoved) {
    std::filesystem::remove(run_file_at(f.table, retired[0]));
    auto removed = remove_retired_runs(f.table, visible(), {});
    ASSERT_TRUE(removed) << describe(removed.error());
    EXPECT_EQ(*removed, 3u);
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(listed_on_disk().empty());
}

// A run whose file cannot be deleted (a directory, or a link to a file
// elsewhere, under its name) stays listed, and nothing outside `_runs` is
// touched; once the obstacle is gone the next attempt deletes it.
TEST_F(RetiredRunsTest, ARunWhoseDeletionFailedStaysListed) {
    const std::string outside = f.at("outside.sr");
    std::filesystem::copy_file(run_file_at(f.table, retired[1]), outside);
    std::filesystem::remove(run_file_at(f.table, retired[0]));
    std::filesystem::create_directory(run_file_at(f.table, retired[0]));
    std::filesystem::remove(run_file_at(f.table, retired[1]));
    std::filesystem::create_symlink(outside, run_file_at(f.table, retired[1]));

    auto removed = remove_retired_runs(f.table, visible(), {});
    ASSERT_TRUE(removed) << describe(removed.error());
    EXPECT_EQ(*removed, 1u);
    EXPECT_EQ(listed(), (std::vector<RunId>{retired[0], retired[1]}));
    EXPECT_EQ(listed_on_disk(), (std::vector<RunId>{retired[0], retired[1]}));
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::is_symlink(run_file_at(f.table, retired[1])));

    std::filesystem::remove(run_file_at(f.table, retired[0]));
    std::filesystem::remove(run_file_at(f.table, retired[1]));
    auto again = remove_retired_runs(f.table, visible(), {});
    ASSERT_TRUE(again) << describe(again.error());
    EXPECT_EQ(*again, 2u);
    EXPECT_TRUE(listed_on_disk().empty());
    EXPECT_TRUE(std::filesystem::exists(outside));
}

}  // namespace
}  // namespace rerazuder::core::testing
