// The table checkpoint over a table with its own log: what it moves, when it
// flushes, and that a failure or a crash at any of its steps leaves files
// from which a reopen recovers every committed row.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "core/src/durable_file/directories.h"
#include "core/src/memtable/replay_memtable.h"
#include "core/src/run_lookup/run_lookup_directory.h"
#include "core/src/sorted_run/access/row_access.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/sorted_run/validated_runs.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/emptied_layers.h"
#include "core/src/table/staged_commit.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_recovery.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/visible_scan.h"
#include "core/src/wal/recovery_plan.h"
#include "core/src/wal/segment_format.h"
#include "core/src/wal/segment_listing.h"
#include "core/src/wal/wal.h"
#include "core/tests/child_process.h"
#include "core/tests/run_lookup/lookup_read_back.h"
#include "core/tests/durable_file/killed_at_publish_step.h"
#include "core/tests/table/table_doubles.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"
#include "core/tests/manifest/manifest_files.h"
#include "core/tests/table/detached_table.h"
#include "fault/include/testing.h"

namespace rerazuder::core::testing {
namespace {

using Rows = std::map<uint64_t, int64_t>;

ino_t inode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

std::vector<std::string> segment_names(const std::string& table_dir) {
    auto log_dir = open_durable_root(table_dir + "/_wal");
    EXPECT_TRUE(log_dir);
    auto numbers = scan_wal_segments(*log_dir);
    EXPECT_TRUE(numbers) << describe(numbers.error());
    std::vector<std::string> names;
    for (uint64_t number : numbers ? *numbers : std::vector<uint64_t>{}) names.push_back(segment_file_name(number));
    return names;
}

// What an open of the table directory would find: the manifest's runs, and
// every committed row of the log past the manifest's flushed epoch, after
// the table's recovery checks accepted the files.
Result<Rows> reopened_rows(const std::string& table_dir, const Schema& schema) {
    auto manifest = testing::load_manifest_at(table_dir, std::nullopt);
    if (!manifest) return fail(std::move(manifest.error()));
    std::vector<SegmentRecords> segments;
    for (const std::string& name : segment_names(table_dir)) {
        auto records = read_segment_file(table_dir + "/_wal/" + name, FrameCipherPtr());
        if (!records) return fail(std::move(records.error()));
        segments.push_back(SegmentRecords{*parse_segment_file_name(name), std::move(*records)});
    }
    // The segments join into one log only when each goes on where the one
    // before it stopped.
    auto log = join_checked(std::move(segments));
    if (!log) return fail(std::move(log.error()));
    auto dir = open_durable_root(table_dir);
    if (!dir) return fail(Error::io(std::move(dir.error())));
    if (auto accepted =
            validate_table_recovery(*dir, *manifest, schema, *log, std::nullopt, AcceptingGlobalIndexCheck{});
        !accepted) {
        return fail(std::move(accepted.error()));
    }
    TableEngine table = testing::detached_table(table_dir, manifest->table_id, "t", schema);
    table.mutable_files(table_internal).run_refs = manifest->runs;
    std::map<uint64_t, uint64_t> commit_epochs;  // by transaction id
    for (const WalRecord& record : *log) {
        if (const auto* commit = record.op.get_if<Op::TxnCommit>()) commit_epochs[record.txn_id] = commit->epoch;
    }
    uint64_t newest = manifest->current_epoch;
    for (const WalRecord& record : *log) {
        const auto* put = record.op.get_if<Op::Put>();
        auto epoch = commit_epochs.find(record.txn_id);
        if (put == nullptr || epoch == commit_epochs.end() || epoch->second <= manifest->flushed_epoch) continue;
        newest = std::max(newest, epoch->second);
        platform::BinaryReader reader(put->rows);
        auto rows = Row::decode_list(reader);
        if (!rows) return fail(Error::serialization(rows.error()));
        for (Row& row : *rows) insert_replayed_row(table.mutable_memory(table_internal).memtable, std::move(row));
    }
    auto visible = collect_visible_rows(table, SnapshotStamp{{}, newest}, 0);
    if (!visible) return fail(std::move(visible.error()));
    Rows out;
    for (const Row& row : *visible) out[row.row_id.value] = *value_of(row);
    return out;
}

// A table with its own log whose every checkpoint flushes.
class CheckpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        f.attach_private_log();
        f.table.mutable_memory(table_internal).flush_threshold_bytes = 1;
    }

    void stage(const Rows& rows) {
        for (const auto& [row_id, value] : rows) {
            Row row;
            row.row_id = RowId{row_id};
            row.columns[1] = Value::int64(static_cast<int64_t>(row_id));
            row.columns[2] = Value::int64(value);
            f.table.mutable_staging(table_internal).staged.stage_row(std::move(row));
            f.table.mutable_memory(table_internal).next_row_id = std::max(f.table.mutable_memory(table_internal).next_row_id, row_id + 1);
        }
    }

    Rows rows_in_memory() { return rows_read_by(f.table); }

    // What `state` (the table's, or a reader's copy of it) reads at the
    // table's visible epoch.
    Rows rows_read_by(const TableEngine& state) {
        auto rows = collect_visible_rows(state, SnapshotStamp{{}, f.table.mutable_staging(table_internal).epoch_state->visible_epoch()}, 0);
        EXPECT_TRUE(rows) << describe(rows.error());
        Rows out;
        for (const Row& row : rows ? *rows : std::vector<Row>{}) out[row.row_id.value] = *value_of(row);
        return out;
    }

    Rows reopened() {
        auto rows = reopened_rows(table_directory_path(f.table), f.table.schema());
        EXPECT_TRUE(rows) << describe(rows.error());
        return rows ? *rows : Rows{};
    }

    Manifest manifest() {
        auto loaded = testing::load_manifest_at(table_directory_path(f.table), std::nullopt);
        EXPECT_TRUE(loaded) << describe(loaded.error());
        return loaded ? *loaded : Manifest{};
    }

    TableFixture f;
    CountingMaintenance maintenance;
};

TEST_F(CheckpointTest, FlushPublishesTheRunTheLogRecordAndTheManifest) {
    stage({{1, 10}, {2, 20}});
    auto epoch = checkpoint_table(f.table, maintenance);
    ASSERT_TRUE(epoch) << describe(epoch.error());

    EXPECT_TRUE(mutable_run_is_empty(f.table.mutable_memory(table_internal).mutable_run));
    EXPECT_EQ(memtable_len(f.table.mutable_memory(table_internal).memtable), 0u);
    const Manifest published = manifest();
    ASSERT_EQ(published.runs.size(), 1u);
    EXPECT_EQ(published.runs[0].epoch_created, *epoch);
    EXPECT_EQ(published.flushed_epoch, *epoch);
    EXPECT_EQ(published.current_epoch, *epoch);
    // The flush record ends the first segment; later commits go to the next.
    EXPECT_EQ(segment_names(table_directory_path(f.table)), (std::vector<std::string>{"seg-000000.wal", "seg-000001.wal"}));
    auto first = read_segment_file(f.private_log_path(), FrameCipherPtr());
    ASSERT_TRUE(first) << describe(first.error());
    ASSERT_FALSE(first->empty());
    EXPECT_EQ(first->back().txn_id, 0u);
    EXPECT_EQ(first->back().op, (Op{Op::Flush{f.table.table_id(), *epoch}}));
    EXPECT_EQ(maintenance.publications, 1);

    const Rows expected{{1, 10}, {2, 20}};
    EXPECT_EQ(rows_in_memory(), expected);
    EXPECT_EQ(reopened(), expected);

    // Commits after the checkpoint land in the new segment and are recovered.
    stage({{3, 30}});
    ASSERT_TRUE(checkpoint_table(f.table, maintenance));
    EXPECT_EQ(segment_names(table_directory_path(f.table)).size(), 3u);
    EXPECT_EQ(reopened(), (Rows{{1, 10}, {2, 20}, {3, 30}}));
}

platform::fs::FileIdentity identity_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return platform::fs::FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// A run the table writes is known verified for that table's file before
// anything opens it: the open that follows takes the writer's digests.
TEST_F(CheckpointTest, ARunTheTableWritesIsKnownVerifiedBeforeItIsOpened) {
    const RunId run_id{77};
    const RunWriteOptions options = level0_run_write_options(f.table.schema(), table_run_keys(f.table), run_id, 1);
    Row row;
    row.row_id = RowId{1};
    row.committed_epoch = 1;
    row.columns[1] = Value::int64(1);
    row.columns[2] = Value::int64(10);
    auto header = write_table_run(f.table, run_id, options, std::span<const Row>(&row, 1), {});
    ASSERT_TRUE(header) << describe(header.error());
    const platform::fs::FileIdentity file = identity_of(
        fmt::format("{}/{}/{}", table_directory_path(f.table), kRunsDirName, run_file_name(run_id)));
    const ValidatedRuns& verified = *f.table.services().validated_runs;
    EXPECT_TRUE(verified.contains(ValidatedRunKey{f.table.table_id(), run_id, file}));
    EXPECT_FALSE(verified.contains(ValidatedRunKey{f.table.table_id() + 1, run_id, file}));
    EXPECT_FALSE(verified.contains(ValidatedRunKey{f.table.table_id(), run_id + 1, file}));
}

// A later open verifies a flushed run anew and refuses a page damaged on
// disk since the flush.
TEST_F(CheckpointTest, AReopenRefusesAFlushedRunDamagedOnDisk) {
    stage({{1, 10}, {2, 20}});
    ASSERT_TRUE(checkpoint_table(f.table, maintenance));
    const Manifest published = manifest();
    ASSERT_EQ(published.runs.size(), 1u);
    EXPECT_EQ(reopened(), (Rows{{1, 10}, {2, 20}}));
    const std::string run_path = fmt::format("{}/{}/{}", table_directory_path(f.table), kRunsDirName,
                                             run_file_name(published.runs[0].run_id));
    {
        std::fstream bytes(run_path, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(bytes.is_open());
        bytes.seekg(static_cast<std::streamoff>(kRunHeaderRegion));
        const char first = static_cast<char>(bytes.get());
        bytes.seekp(static_cast<std::streamoff>(kRunHeaderRegion));
        bytes.put(static_cast<char>(first ^ 0x01));
    }
    auto damaged = reopened_rows(table_directory_path(f.table), f.table.schema());
    ASSERT_FALSE(damaged);
    EXPECT_NE(describe(damaged.error()).find("sorted run footer (stored digest"), std::string::npos)
        << describe(damaged.error());
}

TEST_F(CheckpointTest, TheFlushThresholdIsInclusive) {
    f.table.mutable_memory(table_internal).flush_threshold_bytes = UINT64_MAX;
    stage({{1, 10}});
    ASSERT_TRUE(checkpoint_table(f.table, maintenance));
    const uint64_t estimate = f.table.mutable_memory(table_internal).mutable_run.total_bytes;
    ASSERT_GT(estimate, 0u);

    f.table.mutable_memory(table_internal).flush_threshold_bytes = estimate + 1;
    ASSERT_TRUE(checkpoint_table(f.table, maintenance));
    EXPECT_FALSE(mutable_run_is_empty(f.table.mutable_memory(table_internal).mutable_run));
    EXPECT_TRUE(manifest().runs.empty());

    f.table.mutable_memory(table_internal).flush_threshold_bytes = estimate;
    ASSERT_TRUE(checkpoint_table(f.table, maintenance));
    EXPECT_TRUE(mutable_run_is_empty(f.table.mutable_memory(table_internal).mutable_run));
    EXPECT_EQ(manifest().runs.size(), 1u);
}

// Where a flush threshold falls among the memory layers' bytes, counted in
// drain order: the mutable run's, the memtable's frozen layer's, its active
// tree's.
enum class ThresholdAt : uint8_t { MutableRun, FrozenLayer, ActiveTree, PastEveryLayer };

class CheckpointThresholdTest : public CheckpointTest, public ::testing::WithParamInterface<ThresholdAt> {};

INSTANTIATE_TEST_SUITE_P(Layers, CheckpointThresholdTest,
                         ::testing::Values(ThresholdAt::MutableRun, ThresholdAt::FrozenLayer,
                                           ThresholdAt::ActiveTree, ThresholdAt::PastEveryLayer),
                         [](const auto& info) -> std::string {
                             switch (info.param) {
                                 case ThresholdAt::MutableRun: return "in_the_mutable_run";
                                 case ThresholdAt::FrozenLayer: return "in_the_frozen_layer";
                                 case ThresholdAt::ActiveTree: return "in_the_active_tree";
                                 case ThresholdAt::PastEveryLayer: return "past_every_layer";
                             }
                             return "unknown";
                         });

// The threshold is judged over every layer together, as though the memtable
// were drained: reached at or below their bytes wherever that falls, not
// reached above them (and the memtable then drained instead).
TEST_P(CheckpointThresholdTest, TheFlushThresholdCountsEveryMemoryLayer) {
    f.table.mutable_memory(table_internal).flush_threshold_bytes = UINT64_MAX;
    stage({{1, 10}, {2, 20}});
    ASSERT_TRUE(checkpoint_table(f.table, maintenance));
    stage({{3, 30}, {4, 40}});
    ASSERT_TRUE(commit_staged_writes_if_any(f.table));
    freeze_for_sharing(f.table);
    stage({{5, 50}});
    ASSERT_TRUE(commit_staged_writes_if_any(f.table));
    const TableEngine::Memory& memory = f.table.memory();
    ASSERT_EQ(mutable_run_len(memory.mutable_run), 2u);
    ASSERT_EQ(memory.memtable.frozen->size(), 1u);
    ASSERT_EQ(memory.memtable.active.message_count, 1u);
    const uint64_t through_run = memory.mutable_run.total_bytes;
    const uint64_t through_frozen = through_run + memory.memtable.frozen->front()->bytes();
    const uint64_t through_active = through_run + memory.memtable.bytes_total;
    ASSERT_LT(through_frozen, through_active);
    const uint64_t threshold = std::array{through_run, through_frozen, through_active,
                                          through_active + 1}[static_cast<std::size_t>(GetParam())];
    const bool flushes = GetParam() != ThresholdAt::PastEveryLayer;

    f.table.mutable_memory(table_internal).flush_threshold_bytes = threshold;
    ASSERT_TRUE(checkpoint_table(f.table, maintenance));
    EXPECT_EQ(f.table.files().run_refs.size(), flushes ? 1u : 0u);
    EXPECT_EQ(memtable_len(f.table.memory().memtable), 0u);
    EXPECT_EQ(mutable_run_len(f.table.memory().mutable_run), flushes ? 0u : 5u);
    EXPECT_EQ(rows_in_memory(), (Rows{{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}}));
}

// A flush writes the memtable's versions where they lie, with the mutable
// run's, into one run: a failed flush leaves the memtable whole (not drained)
// and every row readable, and a copy of the state taken before the flush (as
// a reader holds the published one) still reads its rows from memory.
TEST_F(CheckpointTest, AFlushWritesTheMemtableWhereItLiesAndAFailedOneLeavesItWhole) {
    f.table.mutable_memory(table_internal).flush_threshold_bytes = UINT64_MAX;
    stage({{1, 10}, {2, 20}});
    ASSERT_TRUE(checkpoint_table(f.table, maintenance));
    ASSERT_EQ(mutable_run_len(f.table.memory().mutable_run), 2u);
    f.table.mutable_memory(table_internal).flush_threshold_bytes = 1;
    stage({{3, 30}, {1, 11}});
    {
        fault::testing::InjectionScope injection;
        fault::testing::arm("table.flush.write", fault::FailAction{});
        ASSERT_FALSE(checkpoint_table(f.table, maintenance));
    }
    const Rows committed{{1, 11}, {2, 20}, {3, 30}};
    EXPECT_EQ(memtable_len(f.table.memory().memtable), 2u);
    EXPECT_EQ(mutable_run_len(f.table.memory().mutable_run), 2u);
    EXPECT_EQ(rows_in_memory(), committed);
    EXPECT_TRUE(f.table.files().run_refs.empty());

    freeze_for_sharing(f.table);
    const TableEngine reader = f.table;
    ASSERT_TRUE(checkpoint_table(f.table, maintenance));
    EXPECT_EQ(memtable_len(f.table.memory().memtable), 0u);
    EXPECT_TRUE(mutable_run_is_empty(f.table.memory().mutable_run));
    ASSERT_EQ(f.table.files().run_refs.size(), 1u);
    EXPECT_EQ(f.table.files().run_refs[0].row_count, 4u);
    EXPECT_EQ(rows_in_memory(), committed);
    EXPECT_EQ(reopened(), committed);
    EXPECT_EQ(memtable_len(reader.memory().memtable), 2u);
    EXPECT_EQ(rows_read_by(reader), committed);
}

// Layers large enough to be freed apart from the flush: the mutable run, a
// frozen memtable layer a reader's copy shares and an active tree only the
// flushing state holds all go, and the reader still reads its rows from
// memory while the flushed state reads them from the run.
TEST_F(CheckpointTest, ALargeFlushFreesItsLayersWhileAReaderKeepsItsCopy) {
    constexpr uint64_t kRows = kVersionsFreedApart;
    Rows committed;
    const auto stage_range = [&](uint64_t first, uint64_t last, int64_t offset) {
        Rows rows;
        for (uint64_t id = first; id <= last; ++id) rows[id] = static_cast<int64_t>(id) + offset;
        stage(rows);
        for (const auto& [id, value] : rows) committed[id] = value;
    };
    f.table.mutable_memory(table_internal).flush_threshold_bytes = UINT64_MAX;
    stage_range(1, kRows / 2, 0);
    ASSERT_TRUE(checkpoint_table(f.table, maintenance));
    ASSERT_EQ(mutable_run_len(f.table.memory().mutable_run), kRows / 2);
    // Half of them changed, and rows past them added, in the memtable.
    stage_range(kRows / 4, kRows, 1'000'000);
    ASSERT_TRUE(commit_staged_writes_if_any(f.table));
    freeze_for_sharing(f.table);
    const TableEngine reader = f.table;
    const Rows read_by_reader = committed;
    stage_range(kRows + 1, kRows + 10, 2'000'000);
    ASSERT_TRUE(commit_staged_writes_if_any(f.table));
    const uint64_t in_memtable = memtable_len(f.table.memory().memtable);
    ASSERT_EQ(in_memtable, kRows - kRows / 4 + 1 + 10);

    f.table.mutable_memory(table_internal).flush_threshold_bytes = 1;
    ASSERT_TRUE(checkpoint_table(f.table, maintenance));
    EXPECT_EQ(memtable_len(f.table.memory().memtable), 0u);
    EXPECT_TRUE(mutable_run_is_empty(f.table.memory().mutable_run));
    ASSERT_EQ(f.table.files().run_refs.size(), 1u);
    EXPECT_EQ(f.table.files().run_refs[0].row_count, kRows / 2 + in_memtable);
    EXPECT_EQ(rows_in_memory(), committed);
    EXPECT_EQ(reopened(), committed);

    EXPECT_EQ(memtable_len(reader.memory().memtable), in_memtable - 10);
    EXPECT_EQ(mutable_run_len(reader.memory().mutable_run), kRows / 2);
    EXPECT_EQ(rows_read_by(reader), read_by_reader);
}

TEST_F(CheckpointTest, WithNothingToMoveNoFileIsWritten) {
    stage({{1, 10}});
    auto first = checkpoint_table(f.table, maintenance);
    ASSERT_TRUE(first);
    // A publication puts a new file in place: the old one keeps its inode.
    const ino_t before = inode_of(table_directory_path(f.table) + "/_mf");
    const std::vector<std::string> segments = segment_names(table_directory_path(f.table));

    auto again = checkpoint_table(f.table, maintenance);
    ASSERT_TRUE(again) << describe(again.error());
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(inode_of(table_directory_path(f.table) + "/_mf"), before);
    EXPECT_EQ(segment_names(table_directory_path(f.table)), segments);
    EXPECT_EQ(manifest().runs.size(), 1u);
}

TEST_F(CheckpointTest, ReadersOfTheNewStateFindItsRunsOpenAndReadersOfTheOldKeepTheirs) {
    stage({{1, 10}});
    ASSERT_TRUE(checkpoint_table(f.table, maintenance));
    ASSERT_TRUE(kept_table_runs(f.table));
    const RunSchema schema = run_schema_of(f.table.schema());
    const RunId first = f.table.mutable_files(table_internal).run_refs.at(0).run_id;
    // A reader holding the state as it was before the next checkpoint.
    const TableEngine before = f.table;
    const std::shared_ptr<OpenedRuns> old_view = f.table.mutable_services(table_internal).opened_runs;
    const std::shared_ptr<const SortedRun> first_run = old_view->find(first, schema);
    ASSERT_NE(first_run, nullptr);

    stage({{2, 20}});
    ASSERT_TRUE(checkpoint_table(f.table, maintenance));
    ASSERT_EQ(f.table.mutable_files(table_internal).run_refs.size(), 2u);
    const RunId second = f.table.mutable_files(table_internal).run_refs.at(1).run_id;
    ASSERT_NE(f.table.mutable_services(table_internal).opened_runs, old_view) << "the view is swapped, not changed under the old state's readers";
    EXPECT_NE(f.table.mutable_services(table_internal).opened_runs->find(second, schema), nullptr) << "open before any read";
    EXPECT_EQ(f.table.mutable_services(table_internal).opened_runs->find(first, schema), first_run) << "shared with what it decoded";
    EXPECT_EQ(f.table.mutable_services(table_internal).opened_runs->opened_count(), 1u) << "only the new run was opened";
    EXPECT_EQ(old_view->find(second, schema), nullptr);

    // The old state's reads evict nothing of the new view.
    auto old_runs = kept_table_runs(before);
    ASSERT_TRUE(old_runs) << describe(old_runs.error());
    EXPECT_EQ(old_runs->size(), 1u);
    EXPECT_NE(f.table.mutable_services(table_internal).opened_runs->find(second, schema), nullptr);
    EXPECT_EQ(rows_in_memory(), (Rows{{1, 10}, {2, 20}}));
}

TEST_F(CheckpointTest, RefusalsComeBeforeAnythingMoves) {
    struct Case {
        const char* what;
        void (*make)(TableEngine&);
        ErrorKind kind;
    };
    const std::vector<Case> cases = {
        {"detached sink", [](TableEngine& t) { t.mutable_staging(table_internal).commit_sink = CommitSink{}; }, ErrorKind::ReadOnlyReplica},
        {"read-only table", [](TableEngine& t) { t.mutable_counters(table_internal).read_only = true; }, ErrorKind::ReadOnlyReplica},
        {"poisoned table", [](TableEngine& t) { t.mutable_counters(table_internal).poisoned = true; }, ErrorKind::Other},
        {"no transaction ids left", [](TableEngine& t) { t.mutable_staging(table_internal).txn_id = 0; }, ErrorKind::Full},
    };
    for (const Case& c : cases) {
        TableFixture table;
        table.attach_private_log();
        table.table.mutable_memory(table_internal).flush_threshold_bytes = 1;
        memtable_put(table.table.mutable_memory(table_internal).memtable, version_of(V{1, 1, 10}));
        c.make(table.table);
        auto refused = checkpoint_table(table.table, maintenance);
        ASSERT_FALSE(refused) << c.what;
        EXPECT_EQ(refused.error().kind(), c.kind) << c.what << ": " << refused.error().message();
        EXPECT_EQ(memtable_len(table.table.mutable_memory(table_internal).memtable), 1u) << c.what;
        EXPECT_TRUE(table.table.mutable_files(table_internal).run_refs.empty()) << c.what;
    }
}

TEST_F(CheckpointTest, IndexesAreRebuiltOnceAndTheGlobalIndexFaultPointIsHarmless) {
    f.table.mutable_changes(table_internal).indexes_ready = false;
    fault::testing::InjectionScope injection;
    fault::testing::arm("index.publish.before", fault::FailAction{});
    stage({{1, 10}});
    auto epoch = checkpoint_table(f.table, maintenance);
    ASSERT_TRUE(epoch) << describe(epoch.error());
    EXPECT_TRUE(f.table.mutable_changes(table_internal).indexes_ready);
    EXPECT_EQ(maintenance.rebuilds, 1);
    EXPECT_EQ(maintenance.publications, 0);
    EXPECT_EQ(f.table.mutable_files(table_internal).global_index_epoch, 0u);
    EXPECT_EQ(manifest().runs.size(), 1u);
    EXPECT_EQ(reopened(), (Rows{{1, 10}}));
}

TEST_F(CheckpointTest, ACancelledScopeLeavesTheIndexesNotReadyAndMovesNothing) {
    f.table.mutable_changes(table_internal).indexes_ready = false;
    CancellationScope scope = new_cancellation_scope(std::nullopt);
    scope.cancel();
    stage({{1, 10}});
    auto refused = checkpoint_table_scoped(f.table, maintenance, &scope);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Cancelled);
    EXPECT_FALSE(f.table.mutable_changes(table_internal).indexes_ready);
    EXPECT_EQ(f.table.mutable_staging(table_internal).staged.rows().size(), 1u);
    EXPECT_EQ(maintenance.rebuilds, 0);
}

// What a row lookup found: the version's epoch and value, none for no live row.
using Found = std::optional<std::pair<uint64_t, std::optional<int64_t>>>;

Found found_by_location(const TableEngine& table, uint64_t row_id, const SnapshotStamp& at) {
    auto version = locate_row_versions(table, row_id, at);
    if (!version) return std::nullopt;
    return std::make_pair(version->epoch(), value_of(version->row));
}

Found found_by_point_read(const TableEngine& table, uint64_t row_id, const SnapshotStamp& at) {
    auto newest = newest_visible_version(table, row_id, at);
    EXPECT_TRUE(newest) << describe(newest.error());
    if (!newest || !*newest || (*newest)->row.deleted) return std::nullopt;
    return std::make_pair((*newest)->epoch(), value_of((*newest)->row));
}

// Row 1 has a version in each of two runs, rows 2 and 3 one each, row 9 none.
class CheckpointRunLookupTest : public CheckpointTest {
protected:
    void SetUp() override {
        CheckpointTest::SetUp();
        stage({{1, 10}, {2, 20}});
        auto first = checkpoint_table(f.table, maintenance);
        ASSERT_TRUE(first) << describe(first.error());
        first_epoch = *first;
        stage({{1, 11}, {3, 30}});
        ASSERT_TRUE(checkpoint_table(f.table, maintenance));
        ASSERT_EQ(f.table.mutable_files(table_internal).run_refs.size(), 2u);
    }

    // Every row at the latest read point and at the first checkpoint's.
    void expect_lookups_agree_with_point_reads() {
        const SnapshotStamp points[] = {kLatestStamp, SnapshotStamp{{}, first_epoch}};
        for (const SnapshotStamp& at : points) {
            for (uint64_t row_id : {1, 2, 3, 9}) {
                EXPECT_EQ(found_by_location(f.table, row_id, at), found_by_point_read(f.table, row_id, at))
                    << "row " << row_id << " at epoch " << at.epoch;
            }
        }
    }

    const RowLookupCounters& counters() const { return *f.table.services().row_lookup_counters; }

    uint64_t first_epoch = 0;
};

TEST_F(CheckpointRunLookupTest, AFlushPublishesTheDirectoryThatLookupsThenFollow) {
    const TableRunLookup& published = f.table.mutable_files(table_internal).run_lookup;
    ASSERT_TRUE(published.valid);
    ASSERT_NE(published.directory, nullptr);
    EXPECT_EQ(published.fingerprint, table_run_set_fingerprint(f.table));
    EXPECT_EQ(published.directory->fingerprint(), published.fingerprint);
    // Row 1 is listed in both runs, newest first.
    const std::optional<std::span<const RunLocator>> row_one = published.directory->lookup(1);
    ASSERT_NE(row_one, std::nullopt);
    ASSERT_EQ(row_one->size(), 2u);
    EXPECT_EQ((*row_one)[0].run_id, f.table.mutable_files(table_internal).run_refs[1].run_id);
    EXPECT_EQ((*row_one)[1].run_id, f.table.mutable_files(table_internal).run_refs[0].run_id);
    // The shard set on disk holds the same directory.
    auto loaded = RunLookupDirectory::load_shards(*table_runs_directory(f.table), published.fingerprint);
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(loaded->entries(), published.directory->entries());

    const uint64_t fallbacks = counters().directory_fallbacks();
    const uint64_t lookups = counters().directory_lookups();
    const uint64_t misses = counters().directory_misses();
    expect_lookups_agree_with_point_reads();
    EXPECT_EQ(counters().directory_fallbacks(), fallbacks);
    EXPECT_EQ(counters().directory_lookups(), lookups + 8);
    EXPECT_EQ(counters().directory_misses(), misses + 2);  // row 9 at both read points
}

// Each flush adds its run to the directory published before it, from the
// rows written (several versions of a row in one run, rows changed across
// runs, a flush after a failed publication): always the directory the runs
// read back give.
TEST_F(CheckpointRunLookupTest, EachPublishedDirectoryIsTheOneTheRunsReadBackGive) {
    struct Round {
        Rows first;
        // Committed after `first` and flushed with it in one run.
        Rows second;
        const char* failing_point;
    };
    const Round rounds[] = {
        {{{2, 22}, {5, 50}}, {}, nullptr},
        {{{1, 12}, {6, 60}}, {{1, 13}, {7, 70}}, nullptr},
        {{{3, 31}}, {}, "directory.rename"},
        {{{8, 80}, {2, 23}}, {{8, 81}}, nullptr},
        {{{9, 90}}, {}, nullptr},
    };
    for (const Round& round : rounds) {
        stage(round.first);
        if (!round.second.empty()) {
            f.table.mutable_memory(table_internal).flush_threshold_bytes = std::numeric_limits<uint64_t>::max();
            ASSERT_TRUE(checkpoint_table(f.table, maintenance));
            stage(round.second);
            f.table.mutable_memory(table_internal).flush_threshold_bytes = 1;
        }
        {
            fault::testing::InjectionScope injection;
            if (round.failing_point != nullptr) fault::testing::arm(round.failing_point, fault::FailAction{});
            ASSERT_TRUE(checkpoint_table(f.table, maintenance));
        }
        const TableRunLookup& published = f.table.files().run_lookup;
        if (round.failing_point != nullptr) {
            EXPECT_FALSE(published.valid);
            continue;
        }
        ASSERT_TRUE(published.valid);
        ASSERT_NE(published.directory, nullptr);
        EXPECT_EQ(published.fingerprint, table_run_set_fingerprint(f.table));
        EXPECT_EQ(published.directory->entries(), entries_read_back(f.table));
        auto loaded = RunLookupDirectory::load_shards(*table_runs_directory(f.table), published.fingerprint);
        ASSERT_TRUE(loaded) << loaded.error().text();
        EXPECT_EQ(loaded->entries(), published.directory->entries());
    }
    expect_lookups_agree_with_point_reads();
}

// A run-lookup publication that fails after the manifest: the checkpoint
// succeeds, the table keeps no directory and reads probe the runs.
class CheckpointRunLookupFaultTest : public CheckpointRunLookupTest,
                                     public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Steps, CheckpointRunLookupFaultTest,
                         ::testing::Values("index.publish.after", "manifest.publication", "directory.temp_write",
                                           "directory.sync", "directory.rename"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

TEST_P(CheckpointRunLookupFaultTest, AFailedPublicationLeavesTheTableReadable) {
    stage({{2, 21}, {4, 40}});
    const uint64_t fallbacks = counters().directory_fallbacks();
    {
        fault::testing::InjectionScope injection;
        fault::testing::arm(GetParam(), fault::FailAction{});
        auto epoch = checkpoint_table(f.table, maintenance);
        ASSERT_TRUE(epoch) << describe(epoch.error());
    }
    ASSERT_EQ(f.table.mutable_files(table_internal).run_refs.size(), 3u);
    EXPECT_EQ(manifest().runs, f.table.mutable_files(table_internal).run_refs);
    EXPECT_FALSE(f.table.mutable_files(table_internal).run_lookup.valid);
    EXPECT_EQ(f.table.mutable_files(table_internal).run_lookup.directory, nullptr);
    EXPECT_EQ(f.table.mutable_files(table_internal).run_lookup.fingerprint, table_run_set_fingerprint(f.table));
    EXPECT_EQ(counters().directory_fallbacks(), fallbacks + 1);

    const uint64_t lookups = counters().directory_lookups();
    expect_lookups_agree_with_point_reads();
    EXPECT_EQ(found_by_location(f.table, 4, kLatestStamp), found_by_point_read(f.table, 4, kLatestStamp));
    EXPECT_EQ(counters().directory_lookups(), lookups);
    EXPECT_EQ(counters().directory_fallbacks(), fallbacks + 1 + 9);
    const Rows committed{{1, 11}, {2, 21}, {3, 30}, {4, 40}};
    EXPECT_EQ(reopened(), committed);

    // The next flush publishes a directory again.
    stage({{5, 50}});
    ASSERT_TRUE(checkpoint_table(f.table, maintenance));
    EXPECT_TRUE(f.table.mutable_files(table_internal).run_lookup.valid);
    EXPECT_NE(f.table.mutable_files(table_internal).run_lookup.directory, nullptr);
    expect_lookups_agree_with_point_reads();
    EXPECT_EQ(counters().directory_fallbacks(), fallbacks + 1 + 9);
}

TEST(SharedLogCheckpointTest, TheFlushRecordGoesToTheDatabaseLogAndNoTableLogIsStarted) {
    ScratchDir db;
    db.mkdirs("db");
    auto root = open_durable_root(db.at("db"));
    ASSERT_TRUE(root);
    root->sync = false;
    auto wal = Wal::create(*root, 0, std::nullopt);
    ASSERT_TRUE(wal) << describe(wal.error());
    auto services = std::make_shared<TableCommitServices>();
    services->commit = std::make_shared<CommitServices>(std::make_shared<WalLock>(std::move(*wal)),
                                                        std::make_shared<types::Hlc>(0, types::Hlc::kDefaultMaxSkew),
                                                        1, 0);
    services->commit->lifecycle()->state = LifecycleState::Open;
    auto maintenance = std::make_shared<CountingMaintenance>();
    services->indexes = maintenance;

    TableFixture f;
    f.table.mutable_staging(table_internal).commit_sink = CommitSink::shared(services);
    f.table.mutable_memory(table_internal).flush_threshold_bytes = 1;
    Row row;
    row.row_id = RowId{1};
    row.columns = {{1, Value::int64(1)}, {2, Value::int64(10)}};
    f.table.mutable_staging(table_internal).staged.stage_rows({row});
    auto epoch = checkpoint_table(f.table, *maintenance);
    ASSERT_TRUE(epoch) << describe(epoch.error());

    ASSERT_TRUE(services->commit->log()->wal.sync());
    auto records = Wal::plan_recovery(*root, std::nullopt);
    ASSERT_TRUE(records) << describe(records.error());
    ASSERT_FALSE(records->empty());
    EXPECT_EQ(records->back().txn_id, 0u);
    EXPECT_EQ(records->back().op, (Op{Op::Flush{f.table.table_id(), *epoch}}));
    EXPECT_EQ(f.table.mutable_files(table_internal).flushed_epoch, *epoch);
    EXPECT_FALSE(std::filesystem::exists(table_directory_path(f.table) + "/_wal"));
    auto manifest = testing::load_manifest_at(table_directory_path(f.table), std::nullopt);
    ASSERT_TRUE(manifest) << describe(manifest.error());
    EXPECT_EQ(manifest->flushed_epoch, *epoch);
    EXPECT_EQ(manifest->runs, f.table.mutable_files(table_internal).run_refs);
}

// A step of the flush fails after the pending writes were committed: the
// caller learns the commit is durable, the files still describe the old
// state plus the log, and the next checkpoint publishes the new one.
class CheckpointFaultTest : public CheckpointTest, public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Steps, CheckpointFaultTest,
                         ::testing::Values("table.flush.write", "table.checkpoint.log", "table.checkpoint.roll",
                                           "table.checkpoint.manifest"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

TEST_P(CheckpointFaultTest, AFailedStepLosesNoCommittedRow) {
    stage({{1, 10}, {2, 20}});
    ASSERT_TRUE(checkpoint_table(f.table, maintenance));
    const Manifest old_manifest = manifest();

    stage({{3, 30}, {1, 11}});
    {
        fault::testing::InjectionScope injection;
        fault::testing::arm(GetParam(), fault::FailAction{});
        auto failed = checkpoint_table(f.table, maintenance);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind(), ErrorKind::DurableCommit) << failed.error().message();
        const uint64_t epoch = f.table.mutable_staging(table_internal).epoch_state->visible_epoch();
        EXPECT_EQ(failed.error().message().rfind(fmt::format("commit {} is durable: ", epoch), 0), 0u)
            << failed.error().message();
    }
    const Rows committed{{1, 11}, {2, 20}, {3, 30}};
    EXPECT_FALSE(f.table.mutable_counters(table_internal).poisoned);
    EXPECT_EQ(rows_in_memory(), committed);
    // Only the commit's own manifest update is on disk: the same runs and
    // flushed epoch as before.
    EXPECT_EQ(manifest().runs, old_manifest.runs);
    EXPECT_EQ(manifest().flushed_epoch, old_manifest.flushed_epoch);
    EXPECT_EQ(reopened(), committed);

    stage({{4, 40}});
    ASSERT_TRUE(checkpoint_table(f.table, maintenance));
    const Rows all{{1, 11}, {2, 20}, {3, 30}, {4, 40}};
    EXPECT_EQ(rows_in_memory(), all);
    EXPECT_EQ(manifest().runs, f.table.mutable_files(table_internal).run_refs);
    EXPECT_EQ(reopened(), all);
}

TEST_P(CheckpointFaultTest, WithoutPendingWritesTheStepsErrorComesBackUnchanged) {
    f.table.mutable_memory(table_internal).flush_threshold_bytes = UINT64_MAX;
    stage({{1, 10}});
    ASSERT_TRUE(checkpoint_table(f.table, maintenance));
    f.table.mutable_memory(table_internal).flush_threshold_bytes = 1;
    {
        fault::testing::InjectionScope injection;
        fault::testing::arm(GetParam(), fault::FailAction{});
        auto failed = checkpoint_table(f.table, maintenance);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind(), ErrorKind::Io) << failed.error().message();
    }
    EXPECT_EQ(rows_in_memory(), (Rows{{1, 10}}));
    EXPECT_EQ(reopened(), (Rows{{1, 10}}));
}

// The same with the process killed at each step of each publication of a
// checkpoint that first commits pending writes: the commit's manifest, the
// run file, the checkpoint's manifest.
TEST(CheckpointCrashTest, KilledAtEachPublicationStepLosesNoCommittedRow) {
#if defined(__SANITIZE_ADDRESS__)
    // The first checkpoint writes a run on the parallel writer's threads, so
    // the child is forked from a multi-threaded process, and the sanitizer's
    // build hangs in it as below. The plain build runs the cases.
    GTEST_SKIP() << "forks a multi-threaded process";
#endif
    // No worker threads at all: a child forked while one of them held the
    // scheduler's lock waits for it forever at its first parallel run write.
    const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    for (int publication : {1, 2, 3}) {
        for (PublishStep step : kEveryPublishStep) {
            const std::string what = publish_step_case(step, publication);
            TableFixture f;
            f.attach_private_log();
            f.table.mutable_memory(table_internal).flush_threshold_bytes = 1;
            CountingMaintenance maintenance;
            Row first;
            first.row_id = RowId{1};
            first.columns = {{1, Value::int64(1)}, {2, Value::int64(10)}};
            f.table.mutable_staging(table_internal).staged.stage_rows({first});
            f.table.mutable_memory(table_internal).next_row_id = 3;
            ASSERT_TRUE(checkpoint_table(f.table, maintenance)) << what;
            Row second = first;
            second.row_id = RowId{2};
            second.columns[1] = Value::int64(2);
            f.table.mutable_staging(table_internal).staged.stage_rows({second});

            ASSERT_TRUE(killed_at_publish_step(step, publication, [&] { (void)checkpoint_table(f.table, maintenance); }))
                << what;

            auto rows = reopened_rows(table_directory_path(f.table), f.table.schema());
            ASSERT_TRUE(rows) << what << ": " << describe(rows.error());
            EXPECT_EQ(*rows, (Rows{{1, 10}, {2, 10}})) << what;
        }
    }
}

// A child commits rows one at a time through the table's own log,
// checkpointing after every third, and tells the parent each row it was
// told is committed, until the process is killed at the `nth` reach of a
// fault point of the log or of the checkpoint. The reopened files hold every
// acknowledged row and at most the one in flight.
TEST(CheckpointCrashTest, KilledAtEachFaultPointOfTheOwnLogLosesNoAcknowledgedRow) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator takes no fork handlers: a child forked while
    // another thread of this process holds its lock hangs at its first
    // allocation. The plain build runs the loop.
    GTEST_SKIP() << "forks a multi-threaded process";
#endif
    // As above: the child's run writes must not wait for the parent's workers.
    const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    struct Case {
        const char* point;
        int nth;
    };
    const std::vector<Case> cases = {
        {"table.private_log.append", 1}, {"table.private_log.append", 5}, {"table.private_log.sync", 1},
        {"table.private_log.sync", 4},   {"table.flush.write", 2},        {"table.checkpoint.log", 1},
        {"table.checkpoint.roll", 2},    {"table.checkpoint.manifest", 1},
    };
    for (const Case& c : cases) {
        const std::string what = fmt::format("killed at reach {} of {}", c.nth, c.point);
        TableFixture f;
        f.attach_private_log();
        f.table.mutable_memory(table_internal).flush_threshold_bytes = 1;
        // A first row checkpointed, so that the table has its files.
        CountingMaintenance before;
        Row first;
        first.row_id = RowId{100};
        first.columns = {{1, Value::int64(100)}, {2, Value::int64(10)}};
        f.table.mutable_staging(table_internal).staged.stage_rows({first});
        f.table.mutable_memory(table_internal).next_row_id = 1;
        ASSERT_TRUE(checkpoint_table(f.table, before)) << what;
        const ChildEnd end = run_in_child([&](int report_fd) {
            static int countdown;
            countdown = c.nth;
            fault::testing::enable();
            fault::testing::arm(c.point, fault::CallbackAction{std::make_shared<const std::function<void(std::string_view)>>(
                                             [](std::string_view) {
                                                 if (--countdown == 0) ::raise(SIGKILL);
                                             })});
            CountingMaintenance maintenance;
            for (uint64_t row_id = 1; row_id <= 40; ++row_id) {
                Row row;
                row.row_id = RowId{row_id};
                row.columns = {{1, Value::int64(static_cast<int64_t>(row_id))}, {2, Value::int64(10)}};
                f.table.mutable_staging(table_internal).staged.stage_rows({row});
                f.table.mutable_memory(table_internal).next_row_id = std::max<uint64_t>(f.table.mutable_memory(table_internal).next_row_id, row_id + 1);
                if (!commit_staged_writes(f.table)) ::_exit(3);
                report(report_fd, static_cast<uint8_t>(row_id));
                if (row_id % 3 == 0 && !checkpoint_table(f.table, maintenance)) ::_exit(4);
            }
        });
        ASSERT_TRUE(end.killed()) << what << ": status " << end.status;
        const std::vector<uint8_t> acknowledged = end.reports<uint8_t>();

        auto rows = reopened_rows(table_directory_path(f.table), f.table.schema());
        ASSERT_TRUE(rows) << what << ": " << describe(rows.error());
        Rows expected{{100, 10}};
        for (uint8_t row_id : acknowledged) expected[row_id] = 10;
        if (rows->size() == expected.size() + 1) expected[acknowledged.size() + 1] = 10;
        EXPECT_EQ(*rows, expected) << what << " after " << acknowledged.size() << " acknowledged rows";
    }
}

}  // namespace
}  // namespace rerazuder::core::testing
