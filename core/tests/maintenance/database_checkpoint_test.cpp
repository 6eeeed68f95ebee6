// The database checkpoint keeps the log short however small the tables stay:
// a clean close writes out what only the log holds and trims it, and a log
// grown by many opens without a close is checkpointed by the next commit.
// Each checkpoint's run-lookup directory is the one every run read back
// gives, though it adds to the last published one the runs that commits
// installed or the checkpoint flushed since.

#include "core/src/maintenance/database_checkpoint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/src/database/table_lookup.h"
#include "core/src/maintenance/log_trimming.h"
#include "core/src/run_lookup/run_lookup_directory.h"
#include "core/src/sorted_run/access/row_access.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_runs.h"
#include "core/src/wal/replication_files.h"
#include "core/src/wal/wal.h"
#include "core/tests/run_lookup/lookup_read_back.h"
#include "core/tests/commit/pipeline_fixture.h"

namespace rerazuder::core {
namespace {

using pipeline_test::insert;
using testing::entries_read_back;

// The checkpoint keeps no closed segment: what is left is the active one
// and the one the next open starts.
constexpr std::size_t kBoundedSegments = kCheckpointSegmentsToKeep + 2;

class DatabaseCheckpoint : public pipeline_test::PipelineFixture {
protected:
    std::size_t log_segments() const {
        std::size_t count = 0;
        for (const std::string& name : root_.dir().names("_wal")) count += name.starts_with("seg-") ? 1 : 0;
        return count;
    }

    std::uint64_t flushed_epoch(std::uint64_t table_id) const {
        return mounted_flushed_epoch(core(), table_id).value_or(0);
    }
};

TEST_F(DatabaseCheckpoint, EveryCloseWritesOutWhatOnlyTheLogHeldAndTrimsIt) {
    const std::uint64_t items = create("items");
    const std::uint64_t idle = create("idle");
    for (std::int64_t k = 1; k <= 12; ++k) {
        const CommitSummary committed = commit_or_fail({insert(items, k, 10 * k)});
        reopen();
        // Nothing is left for the open to replay.
        EXPECT_EQ(flushed_epoch(items), committed.epoch);
        EXPECT_GE(flushed_epoch(idle), committed.epoch);
        EXPECT_LE(log_segments(), kBoundedSegments);
    }
    const pipeline_test::VisibleRows rows = this->rows(items);
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows.at(12).second, 120);
    EXPECT_TRUE(this->rows(idle).empty());
}

TEST_F(DatabaseCheckpoint, ALogGrownByOpensWithoutACloseIsCheckpointedByTheNextCommit) {
    const std::uint64_t items = create("items");
    std::int64_t k = 0;
    for (std::uint64_t open = 0; open <= kCheckpointLogSegments; ++open, ++k) {
        commit_or_fail({insert(items, k, k)});
        reopen_after_crash();
    }
    ASSERT_GT(log_segments(), kCheckpointLogSegments);
    const CommitSummary committed = commit_or_fail({insert(items, k, k)});
    EXPECT_EQ(flushed_epoch(items), committed.epoch);
    EXPECT_LE(log_segments(), kBoundedSegments);
    reopen_after_crash();
    EXPECT_EQ(rows(items).size(), static_cast<std::size_t>(k + 1));
}

// Whether any record left in the log holds rows.
bool log_holds_rows(const DurableDir& root) {
    auto records = Wal::plan_recovery(root, std::nullopt);
    EXPECT_TRUE(records.has_value()) << records.error().message();
    for (const WalRecord& record : records.value_or(std::vector<WalRecord>{})) {
        if (record.op.get_if<Op::Put>() || record.op.get_if<Op::SpilledRows>() || record.op.get_if<Op::BeforeImage>()) {
            return true;
        }
    }
    return false;
}

// A trim that took segments with commit times left the floor above them.
void expect_clock_floor_above(const DurableDir& root, const types::HlcTimestamp& last_commit) {
    auto floor = read_clock_floor(root);
    ASSERT_TRUE(floor.has_value()) << floor.error().message();
    ASSERT_TRUE(floor->has_value());
    EXPECT_GT(**floor, last_commit.physical_micros);
}

TEST_F(DatabaseCheckpoint, ACheckpointedLoadLeavesNoRowsInTheLogAndTheClockAboveItsCommits) {
    const std::uint64_t items = create("items");
    std::vector<StagedWrite> load;
    for (std::int64_t k = 1; k <= 3000; ++k) load.push_back(insert(items, k, 2 * k));
    commit_or_fail(std::move(load));
    commit_or_fail({insert(items, 3001, 6002)});
    // At or above every commit time stamped so far.
    const types::HlcTimestamp last_commit = core().clock()->update(types::HlcTimestamp{});
    // The open's first frame closes the segment the commits are in; the
    // checkpoint writes them out and trims every segment they covered.
    reopen();
    {
        WalLock& log = *core().log();
        std::lock_guard appending(log.mutex);
        ASSERT_TRUE(log.wal.advance_generation(log.wal.generation()).has_value());
    }
    ASSERT_TRUE(checkpoint_database(core()).has_value());
    EXPECT_FALSE(log_holds_rows(root_.dir().root()));
    expect_clock_floor_above(root_.dir().root(), last_commit);

    reopen_after_crash();
    const pipeline_test::VisibleRows rows = this->rows(items);
    ASSERT_EQ(rows.size(), 3001u);
    EXPECT_EQ(rows.at(1).second, 2);
    EXPECT_EQ(rows.at(3001).second, 6002);
    EXPECT_GT(core().clock()->update(types::HlcTimestamp{}), last_commit);

    // The open takes its clock from the floor, wherever the wall clock is:
    // a floor an hour ahead leaves the reopened clock past it.
    const std::uint64_t ahead = last_commit.physical_micros + 3'600'000'000ULL;
    ASSERT_TRUE(raise_clock_floor(root_.dir().root(), ahead).has_value());
    reopen_after_crash();
    EXPECT_GE(core().clock()->update(types::HlcTimestamp{}).physical_micros, ahead);
    EXPECT_EQ(this->rows(items).size(), 3001u);
}

TEST_F(DatabaseCheckpoint, ACloseAfterALargeLoadTrimsTheSegmentTheLoadWasIn) {
    const std::uint64_t items = create("items");
    std::vector<StagedWrite> load;
    for (std::int64_t k = 1; k <= 40000; ++k) load.push_back(insert(items, k, 2 * k));
    commit_or_fail(std::move(load));
    const types::HlcTimestamp last_commit = core().clock()->update(types::HlcTimestamp{});
    // No open in between: the close alone leaves the log none of the rows,
    // only an empty active segment, and the clock floor above the commits.
    ASSERT_TRUE(close_database(database_).has_value());
    database_.reset();
    EXPECT_FALSE(log_holds_rows(root_.dir().root()));
    EXPECT_EQ(log_segments(), 1u);
    expect_clock_floor_above(root_.dir().root(), last_commit);

    reopen_after_crash();
    const pipeline_test::VisibleRows rows = this->rows(items);
    ASSERT_EQ(rows.size(), 40000u);
    EXPECT_EQ(rows.at(40000).second, 80000);
    EXPECT_GT(core().clock()->update(types::HlcTimestamp{}), last_commit);
    commit_or_fail({insert(items, 40001, 1)});
    reopen_after_crash();
    EXPECT_EQ(this->rows(items).size(), 40001u);
}

TEST_F(DatabaseCheckpoint, ACloseRotatesAMidSizedActiveSegmentAndKeepsAShortOne) {
    const std::uint64_t items = create("items");
    // One row is a short segment, left to the next open that writes: the
    // close spares itself the rotation.
    commit_or_fail({insert(items, 1, 1)});
    ASSERT_TRUE(close_database(database_).has_value());
    database_.reset();
    EXPECT_TRUE(log_holds_rows(root_.dir().root()));
    reopen_after_crash();
    EXPECT_EQ(this->rows(items).size(), 1u);

    // 5,000 rows of two integers log some hundred kilobytes, well short of
    // a segment's own rotation: the close takes the segment with it, and
    // the next open reads none of it.
    std::vector<StagedWrite> load;
    for (std::int64_t k = 2; k <= 5001; ++k) load.push_back(insert(items, k, 3 * k));
    commit_or_fail(std::move(load));
    ASSERT_TRUE(close_database(database_).has_value());
    database_.reset();
    EXPECT_FALSE(log_holds_rows(root_.dir().root()));
    EXPECT_EQ(log_segments(), 1u);
    reopen_after_crash();
    const pipeline_test::VisibleRows rows = this->rows(items);
    ASSERT_EQ(rows.size(), 5001u);
    EXPECT_EQ(rows.at(5001).second, 15003);
}

TEST_F(DatabaseCheckpoint, EachDirectoryAddsTheRunsInstalledOrFlushedSinceTheLastOne) {
    // A run's row ids spread over two pages, the second one short.
    constexpr std::int64_t kRowsPastOnePage = static_cast<std::int64_t>(kMaxRowsPerPage) + 64;
    struct Round {
        const char* name;
        // Rows committed through the memtable, then `runs` commits of rows
        // written as a run (keys from `first` on), before the checkpoint.
        std::int64_t memtable_rows;
        int runs;
        std::int64_t run_rows;
        std::int64_t first;
    };
    const Round rounds[] = {
        {"memtable rows alone", 4, 0, 0, 1},
        {"an installed run alone", 0, 1, 40, 10},
        {"a run and memtable rows", 3, 1, 30, 60},
        {"two runs replacing keys", 0, 2, 20, 1},
        {"nothing new", 0, 0, 0, 0},
        {"memtable rows replacing run keys", 5, 0, 0, 60},
        {"a run of more than one page of row ids", 0, 1, kRowsPastOnePage, 1000},
    };
    const std::uint64_t items = create("items");
    std::int64_t value = 0;
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.name);
        database_->set_spill_threshold(std::numeric_limits<std::uint64_t>::max());
        for (std::int64_t k = round.first; k < round.first + round.memtable_rows; ++k) {
            commit_or_fail({insert(items, k, ++value)});
        }
        database_->set_spill_threshold(0);
        for (int run = 0; run < round.runs; ++run) {
            std::vector<StagedWrite> load;
            for (std::int64_t k = round.first; k < round.first + round.run_rows; ++k) load.push_back(insert(items, k, ++value));
            commit_or_fail(std::move(load));
        }
        ASSERT_TRUE(checkpoint_database(core()).has_value());
        const std::optional<TableHandle> handle = core().mounted_tables().find(items);
        ASSERT_TRUE(handle.has_value());
        const std::shared_ptr<const TableEngine> table = lock_table(*handle).share();
        const TableRunLookup& published = table->files().run_lookup;
        ASSERT_TRUE(published.valid);
        ASSERT_NE(published.directory, nullptr);
        EXPECT_EQ(published.fingerprint, table_run_set_fingerprint(*table));
        EXPECT_EQ(published.directory->entries(), entries_read_back(*table));
        auto runs_dir = table_runs_directory(*table);
        ASSERT_TRUE(runs_dir.has_value());
        auto loaded = RunLookupDirectory::load_shards(*runs_dir, published.fingerprint);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
        EXPECT_EQ(loaded->entries(), published.directory->entries());
    }
    const pipeline_test::VisibleRows before = rows(items);
    EXPECT_EQ(before.size(), 79u + static_cast<std::size_t>(kRowsPastOnePage));
    reopen_after_crash();
    EXPECT_EQ(rows(items), before);
}

}  // namespace
}  // namespace rerazuder::core
