// The sorted runs of an encrypted database are sealed like its other files:
// rows flushed by a checkpoint, merged by compaction or written as a large
// insert's run leave no cell readable on disk and read back after a reopen;
// a run written in the clear is refused wherever a run is opened, so a run
// file swapped for a plaintext one is never read as data.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/src/commit/commit_pipeline.h"
#include "core/src/database/snapshot_pin.h"
#include "core/src/database/table_handle.h"
#include "core/src/database/table_lookup.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/maintenance/maintenance_entry_points.h"
#include "core/src/open/database_assembly.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/compaction.h"
#include "core/src/table/table_mount.h"
#include "core/src/table/table_recovery.h"
#include "core/src/table/table_run_keys.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_storage_creation.h"
#include "core/src/table/visible_scan.h"
#include "core/tests/open/open_test_support.h"
#include "core/tests/table/table_doubles.h"
#include "core/tests/table/table_fixture.h"
#include "core/tests/table/table_storage_support.h"
#include "core/src/table/table_internals.h"
#include "core/tests/manifest/manifest_files.h"

namespace rerazuder::core::testing {
namespace {

namespace fs = std::filesystem;

// Every row's note starts with it, so finding it in a file finds a cell.
constexpr std::string_view kMarker = "sealed-run-marker";

// Builds the note as marker, stage and key joined by colons: stage "flushed" with key 1 gives
// "sealed-run-marker:flushed:1". Stage and key alone rebuild a cell, so commit() can store the
// same bytes in the database and in expected_.
std::vector<uint8_t> note_of(std::string_view stage, int64_t key) {
    const std::string text = fmt::format("{}:{}:{}", kMarker, stage, key);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// An Int64 key (column 1) and a Bytes note (column 2).
Schema note_schema() {
    // columns[1] is a position in the vector: it is the column whose id is 2, the one commit()
    // writes the note to.
    Schema schema = two_int_schema(true);
    schema.columns[1].name = "note";
    schema.columns[1].ty = TypeId(TypeKind::Bytes);
    return schema;
}

// The files under `root` whose bytes hold the marker, relative to it.
std::vector<std::string> files_holding_the_marker(const std::string& root) {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // Reads the whole file as raw bytes before searching, so a marker cannot be missed by
        // falling across two reads.
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (bytes.find(kMarker) != std::string::npos) found.push_back(fs::relative(entry.path(), root).string());
    }
    return found;
}

// Runs one table "t" in a database created with key_. commit() writes notes and records them in
// expected_, checkpoint_and_flush() forces them into a run file, and the checks then look at the
// runs through the table's lock, at the raw files under the root, or at the visible rows. The
// helpers go through database_, so a test that reopens must assign the new database to it before
// using them again.
class EncryptedDatabaseRuns : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = root_.create(key_);
        ASSERT_TRUE(created) << created.error().message();
        // Stored before the table is created, so that TearDown still closes the database when
        // create_table fails.
        database_ = *created;
        auto table = create_table(*database_, "t", LiveTable{}, note_schema());
        ASSERT_TRUE(table) << table.error().message();
        table_id_ = *table;
    }

    void TearDown() override {
        // Null when the creation in SetUp failed: TearDown runs even after a fatal assertion
        // there.
        if (database_) open_test::close_or_fail(database_);
    }

    // Inserts the keys from first_key up to but not including first_key + count, all in one
    // transaction: (4, 3) writes 4, 5 and 6. Being one commit, they become a single run when the
    // spill threshold is 0.
    void commit(std::string_view stage, int64_t first_key, int64_t count) {
        CoreTransaction txn = begin_default_transaction(database_);
        for (int64_t key = first_key; key < first_key + count; ++key) {
            txn.writes.push_back(StagedWrite{
                table_id_,
                staged_op::Insert{{Cell{1, Value::int64(key)}, Cell{2, Value::bytes(note_of(stage, key))}}}});
            expected_[key] = note_of(stage, key);
        }
        auto committed = commit_transaction(txn);
        ASSERT_TRUE(committed) << committed.error().message();
    }

    // Looks the table up by name at each call instead of keeping a handle, so it also works on the
    // database a reopen puts in database_.
    TableHandle handle() const {
        auto found = table_handle(*database_, "t");
        EXPECT_TRUE(found) << found.error().message();
        return *found;
    }

    // Checkpoints "t" with a flush threshold every row passes.
    void checkpoint_and_flush() {
        {
            // The block ends the guard here, so this thread no longer holds the table's lock when
            // checkpoint_table works on the same table.
            TableLockGuard guard = lock_table(handle());
            // With a threshold of one byte, even three short rows are enough to flush. Left below
            // the threshold they could stay in the mutable run, and there would be no run file to
            // examine.
            table_engine_make_mut(guard).mutable_memory(table_internal).flush_threshold_bytes = 1;
        }
        auto checkpointed = checkpoint_table(*database_, "t");
        ASSERT_TRUE(checkpointed) << checkpointed.error().message();
    }

    // The guard is a temporary that lives until the return value is built, so the list is copied
    // under the lock and the caller holds a snapshot that later flushes do not change.
    std::vector<RunRef> runs() const { return lock_table(handle()).table().files().run_refs; }

    std::map<int64_t, std::vector<uint8_t>> visible_notes() const {
        auto at = current_read_point(database_->core());
        EXPECT_TRUE(at) << at.error().message();
        // Shares the table's state and drops the lock at the end of this statement; the scan below
        // reads the shared state without holding it.
        const std::shared_ptr<const TableEngine> state = lock_table(handle()).share();
        auto rows = collect_visible_rows_now(*state, *at);
        EXPECT_TRUE(rows) << rows.error().message();
        std::map<int64_t, std::vector<uint8_t>> notes;
        // A failed scan has already been reported above; the empty fallback lets the function
        // return an empty map instead of reading a missing value.
        for (const Row& row : rows.value_or(std::vector<Row>{})) {
            notes[row.columns.at(1).as_int64()] = row.columns.at(2).as_bytes();
        }
        return notes;
    }

    // Every live run of "t" is sealed.
    void expect_sealed_runs() const {
        // Held for the whole loop, because run_refs is walked by reference and each run is opened
        // through the guarded table. A table with no runs passes without checking anything, so
        // callers assert the run count first.
        const TableLockGuard guard = lock_table(handle());
        for (const RunRef& ref : guard.table().files().run_refs) {
            auto run = open_table_run(guard.table(), ref.run_id);
            ASSERT_TRUE(run) << run.error().message();
            EXPECT_NE(run->header().flags & kRunFlagEncrypted, 0) << "run " << u128_decimal(ref.run_id);
        }
    }

    const RootKeyCell key_ = open_test::test_key(7);
    open_test::ScratchRoot root_;
    std::shared_ptr<Database> database_;
    uint64_t table_id_ = 0;
    // What visible_notes() should return, by key. Both are maps, so comparing them does not depend
    // on the order the scan yields rows.
    std::map<int64_t, std::vector<uint8_t>> expected_;
};

TEST_F(EncryptedDatabaseRuns, FlushedCompactedAndStagedRunsHoldNoReadableCellAndReadBackAfterAReopen) {
    commit("flushed", 1, 3);
    checkpoint_and_flush();
    commit("flushed later", 4, 3);
    checkpoint_and_flush();
    // Two flushes, two runs. This also ensures that the sealed check and the file search below
    // have runs to look at.
    ASSERT_EQ(runs().size(), 2u);
    expect_sealed_runs();
    // The search covers everything under the root, not just the run files, so a note left readable
    // in the log would fail here too.
    EXPECT_EQ(files_holding_the_marker(root_.path()), std::vector<std::string>{}) << "after the flushes";

    auto compacted = compact_table(*database_, "t");
    ASSERT_TRUE(compacted) << compacted.error().message();
    // The result must be true as well as free of error; the drop from two runs to one below
    // confirms that the merge took place.
    ASSERT_TRUE(*compacted);
    ASSERT_EQ(runs().size(), 1u);
    expect_sealed_runs();
    EXPECT_EQ(files_holding_the_marker(root_.path()), std::vector<std::string>{}) << "after the compaction";

    // At threshold 0 the next three-row insert counts as large and is written as a run by the
    // commit itself, with no checkpoint: the count goes from 1 to 2.
    database_->set_spill_threshold(0);
    commit("staged", 7, 3);
    ASSERT_EQ(runs().size(), 2u) << "the large insert was written as a run";
    expect_sealed_runs();
    EXPECT_EQ(files_holding_the_marker(root_.path()), std::vector<std::string>{}) << "after the large insert";
    // Compared before the close as well, so that a mismatch after the reopen points at the reopen
    // and not at the writes.
    EXPECT_EQ(visible_notes(), expected_);

    open_test::close_or_fail(database_);
    auto reopened = root_.open(key_);
    ASSERT_TRUE(reopened) << reopened.error().message();
    database_ = *reopened;
    EXPECT_EQ(visible_notes(), expected_);
    auto findings = check_database(*database_);
    ASSERT_TRUE(findings) << findings.error().message();
    // front() is evaluated only when the expectation fails, that is, when there is a finding to
    // show.
    EXPECT_TRUE(findings->empty()) << findings->front().message;
}

TEST_F(EncryptedDatabaseRuns, ARunSwappedForOneWrittenInTheClearIsRefusedAtTheNextOpen) {
    commit("flushed", 1, 3);
    checkpoint_and_flush();
    ASSERT_EQ(runs().size(), 1u);
    // A copy, since its id, epoch and row count are still needed after the database is closed.
    const RunRef sealed = runs().front();
    std::string path;
    std::vector<Row> rows;
    {
        auto at = current_read_point(database_->core());
        ASSERT_TRUE(at) << at.error().message();
        const TableLockGuard guard = lock_table(handle());
        // The path and rows must be collected while the database is open; the block then releases
        // the guard before the close.
        path = run_file_at(guard.table(), sealed.run_id);
        auto visible = collect_visible_rows_now(guard.table(), *at);
        ASSERT_TRUE(visible) << visible.error().message();
        rows = std::move(*visible);
    }
    open_test::close_or_fail(database_);

    // The same rows, run id and epoch, written without the database key.
    const RunWriteOptions plain =
        level0_run_write_options(note_schema(), TableRunKeys{}, sealed.run_id, sealed.epoch_created);
    // remove() returns true only if the file existed, which proves that the path names the sealed
    // run's real file.
    ASSERT_TRUE(fs::remove(path));
    auto written = write_run_at(path, plain, rows);
    ASSERT_TRUE(written) << written.error().message();
    // The replacement matches the recorded run in id, epoch and row count, so a refusal cannot
    // come from one of those differing.
    ASSERT_EQ(written->row_count, sealed.row_count);

    const auto log_files = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(fs::path(root_.path()) / "_wal")) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no fixed order; sorting makes the two listings comparable.
        std::sort(names.begin(), names.end());
        return names;
    };
    // Both snapshots are taken after the close and before the open, so whatever the close writes
    // is not blamed on the refused open.
    const std::vector<std::string> segments = log_files();
    const std::string generation = root_.dir().read("_meta/generation");
    auto reopened = root_.open(key_);
    ASSERT_FALSE(reopened) << "a plaintext run opened in an encrypted database";
    // Refused before the open wrote anything of its own.
    EXPECT_EQ(log_files(), segments);
    EXPECT_EQ(root_.dir().read("_meta/generation"), generation);
    // Checks the reason too: an open that failed for some other cause would satisfy the assertion
    // above.
    EXPECT_NE(reopened.error().message().find("sorted-run encryption mode differs from the database"),
              std::string::npos)
        << reopened.error().message();
}

// A keyed table on disk with a run written in the clear beside a sealed run.
class KeyedTableWithAPlaintextRun : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = create_table_storage(two_int_schema(true), TableDirFixture::kTableId, f.context());
        ASSERT_TRUE(made) << describe(made.error());
        table = std::move(*made);
        // Epoch 2 is the newest one this setup writes: the plaintext run is of epoch 1, the flush
        // and the manifest of epoch 2.
        table.mutable_staging(table_internal).epoch_state = std::make_shared<CommitVisibility>(2);

        auto plain_id = allocate_run_id(table);
        ASSERT_TRUE(plain_id);
        plain_run = *plain_id;
        // The empty TableRunKeys is what leaves this run in the clear although the table itself is
        // keyed.
        const RunWriteOptions plain = level0_run_write_options(table.schema(), TableRunKeys{}, plain_run, 1);
        std::vector<Row> rows;
        for (uint64_t row_id = 0; row_id < 2; ++row_id) rows.push_back(version_of({row_id, 1, 10}).row);
        auto header = write_table_run(table, plain_run, plain, rows, {});
        ASSERT_TRUE(header) << describe(header.error());
        // The run is registered by hand, with its row id range, and before the flush below, so the
        // plaintext run comes first in run_refs and the sealed one last.
        table.mutable_files(table_internal).run_refs.push_back(RunRef{plain_run, 0, 1, header->row_count});
        table.mutable_files(table_internal).run_row_id_ranges.insert_or_assign(plain_run, std::pair(header->min_row_id, header->max_row_id));

        mutable_run_insert_sorted(table.mutable_memory(table_internal).mutable_run, {version_of({2, 2, 20})});
        auto flushed = flush_mutable_run(table, 2);
        ASSERT_TRUE(flushed) << describe(flushed.error());
        // Also set by hand, to agree with the rows: ids 0 and 1 in the plaintext run and 2 in the
        // sealed one make three rows, and 3 is the next free id. This has to precede the manifest
        // write, which records the table's state.
        table.mutable_memory(table_internal).next_row_id = 3;
        table.mutable_counters(table_internal).row_count = 3;
        auto written = write_table_manifest(table, 2);
        ASSERT_TRUE(written) << describe(written.error());
    }

    TableDirFixture f{true};
    TableEngine table;
    uint64_t plain_run = 0;
};

TEST_F(KeyedTableWithAPlaintextRun, IsRefusedByReadsRecoveryAndCompactionAndNotKeptOpenAtMount) {
    const std::string mode = "encryption error: sorted-run encryption mode differs from the database";
    // back() is the run SetUp flushed last. Opening it first shows that the table's key works, so
    // the refusals that follow concern the plaintext run alone.
    auto sealed = open_table_run(table, table.mutable_files(table_internal).run_refs.back().run_id);
    ASSERT_TRUE(sealed) << describe(sealed.error());
    EXPECT_NE(sealed->header().flags & kRunFlagEncrypted, 0);

    auto plain = open_table_run(table, plain_run);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().message(), mode);

    // Validation works from the manifest and directory on disk, not from the engine in memory. Its
    // error, like compaction's, is searched for the text rather than compared whole, as it may
    // carry more around it.
    auto manifest = testing::load_manifest_at(f.path(), f.metadata_key_view());
    ASSERT_TRUE(manifest) << describe(manifest.error());
    auto checked = validate_table_storage(open_durable_root(f.path()).value(), *manifest, table.schema(), false, database_key_view(f.database_key),
                                          AcceptingGlobalIndexCheck{});
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().message().find(mode), std::string::npos) << checked.error().message();

    // The mount leaves a run it cannot open out of its open runs; the
    // recovery check above is what refuses the table at open.
    auto mounted = load_table_dir(f.context());
    ASSERT_TRUE(mounted) << describe(mounted.error());
    EXPECT_EQ(mounted->mutable_services(table_internal).opened_runs->find(plain_run, run_schema_of(mounted->schema())), nullptr);

    // A copy, so that a change compaction made to the table's own list would show in the
    // comparison below.
    const std::vector<RunRef> before = table.mutable_files(table_internal).run_refs;
    auto compacted = compact_table_runs(table, *f.maintenance, std::nullopt);
    ASSERT_FALSE(compacted);
    EXPECT_NE(compacted.error().message().find(mode), std::string::npos) << compacted.error().message();
    EXPECT_EQ(table.mutable_files(table_internal).run_refs, before) << "a refused compaction changed the runs";
}

TEST(TableRunKeys, AreTheDatabaseKeyAndTheEncryptedColumnsOfAKeyedTable) {
    Schema schema = two_int_schema(true);
    schema.columns[1].flags.bits |= kColumnFlagEncrypted;
    for (const bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "plain");
        TableDirFixture f{keyed};
        auto table = create_table_storage(schema, TableDirFixture::kTableId, f.context());
        ASSERT_TRUE(table) << describe(table.error());
        const TableRunKeys keys = table_run_keys(*table);
        EXPECT_EQ(keys.database_key, f.database_key);
        // The same flagged column yields one column key in a keyed table and none in a plain one:
        // the flag alone gives no key.
        ASSERT_EQ(keys.column_keys.size(), keyed ? 1u : 0u);
        if (keyed) {
            EXPECT_EQ(keys.column_keys[0].column_id, 2);
        }
    }
    // An engine made without a storage context has no database key, even though its schema marks a
    // column as encrypted.
    EXPECT_EQ(table_run_keys(make_table_engine(9, "t", schema)).database_key, nullptr);
}

}  // namespace
}  // namespace rerazuder::core::testing
