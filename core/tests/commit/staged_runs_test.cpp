// Large inserts committed as staged runs: which inserts are written as a
// run, what reaches the log and the tables, the undo of the move when the
// commit fails before its decision point, the log's size limits on spilled
// rows, and the staging directory kept from reclamation while the commit
// runs.

#include "core/src/commit/staged_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "core/src/commit/commit_table_handles.h"
#include "core/src/commit/spill_staging.h"
#include "core/src/commit/staged_insert_pack.h"
#include "core/src/commit/upserts.h"
#include "core/src/ddl/column_backfill.h"
#include "core/src/durable_file/directories.h"
#include "core/src/maintenance/maintenance_entry_points.h"
#include "core/src/maintenance/storage_reclamation.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/wal/wal.h"
#include "core/tests/commit/pipeline_fixture.h"
#include "fault/include/fault_points.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

namespace fs = std::filesystem;

using pipeline_test::insert;
using pipeline_test::PipelineFixture;

// Estimated bytes of one row of the two-Int64 table: 32 + 8 + 8.
constexpr std::uint64_t kRowValuesEstimate = 48;
// What a staged insert of that row is taken to hold: the row's estimate, its
// write-list entry and its two cells.
constexpr std::uint64_t kRowEstimate = kRowValuesEstimate + sizeof(StagedWrite) + 2 * sizeof(Cell);

// Runs `action` once when `point` is reached.
void on_point(const std::string& point, std::function<void()> action) {
    auto callback = std::make_shared<const std::function<void(std::string_view)>>(
        [action = std::move(action)](std::string_view) { action(); });
    fault::testing::arm(point, fault::CallbackAction{callback}, 1);
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

Row bytes_row(std::uint64_t row_id, std::size_t length) {
    Row row;
    row.row_id = RowId{row_id};
    row.columns = ColumnMap{{1, Value::int64(static_cast<std::int64_t>(row_id))},
                            {2, Value::bytes(std::vector<std::uint8_t>(length, 0x5a))}};
    return row;
}

StagedRun run_of(std::uint64_t table_id, std::vector<Row> rows) {
    StagedRun run;
    run.table_id = table_id;
    run.rows = PackedRunRows::of(rows);
    return run;
}

class StagedRuns : public PipelineFixture {
protected:
    fs::path table_dir(std::uint64_t table_id) const {
        return fs::path(core().root().path) / "tables" / std::to_string(table_id);
    }

    std::vector<RunRef> runs_of(std::uint64_t table_id) const {
        const std::optional<TableHandle> handle = core().mounted_tables().find(table_id);
        EXPECT_TRUE(handle.has_value());
        return handle ? lock_table(*handle).table().files().run_refs : std::vector<RunRef>{};
    }

    std::uint64_t row_count_of(std::uint64_t table_id) const {
        const std::optional<TableHandle> handle = core().mounted_tables().find(table_id);
        EXPECT_TRUE(handle.has_value());
        return handle ? lock_table(*handle).table().counters().row_count : 0;
    }

    // The writes' large inserts written as runs for `txn`, as a commit's
    // preparation writes them; none on a failure, which fails the test.
    SpilledInserts spill(const CoreTransaction& txn, std::vector<StagedWrite>& writes) {
        auto handles = prepare_table_handles(core(), writes, nullptr);
        EXPECT_TRUE(handles.has_value()) << handles.error().message();
        if (!handles) return {};
        auto spilled = write_large_inserts(core(), *txn.txn_id, writes, *handles, nullptr);
        EXPECT_TRUE(spilled.has_value()) << spilled.error().message();
        return spilled ? std::move(*spilled) : SpilledInserts{};
    }

    // The records the log holds for the transaction.
    std::vector<Op> logged(std::uint64_t txn_id) const {
        auto records = Wal::plan_recovery(core().root(), std::nullopt);
        EXPECT_TRUE(records.has_value()) << records.error().message();
        std::vector<Op> out;
        for (const WalRecord& record : records.value_or(std::vector<WalRecord>{})) {
            if (record.txn_id == txn_id) out.push_back(record.op);
        }
        return out;
    }
};

TEST_F(StagedRuns, InsertsAreWrittenAsARunOnlyWhenTheirEstimateExceedsTheThreshold) {
    struct Case {
        const char* name;
        std::uint64_t threshold;
        std::size_t rows;
        bool spilled;
    };
    const std::vector<Case> cases = {
        {"threshold 0, one row", 0, 1, true},
        {"total exactly at the threshold", 3 * kRowEstimate, 3, false},
        {"total one byte above", 3 * kRowEstimate - 1, 3, true},
        {"the rows' values under the threshold, their staged cells past it", 3 * kRowValuesEstimate, 3, true},
        {"default threshold", kDefaultSpillThreshold, 100, false},
    };
    // A database starts at 64 MiB.
    EXPECT_EQ(core().spill_threshold(), std::uint64_t{64} << 20);
    std::int64_t key = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t table = create(std::string("t") + std::to_string(key));
        database_->set_spill_threshold(c.threshold);
        std::vector<StagedWrite> writes;
        for (std::size_t i = 0; i < c.rows; ++i, ++key) writes.push_back(insert(table, key, key * 10));
        const CommitSummary summary = commit_or_fail(std::move(writes));
        EXPECT_EQ(runs_of(table).size(), c.spilled ? 1u : 0u);
        EXPECT_EQ(rows(table).size(), c.rows);
        EXPECT_EQ(row_count_of(table), c.rows);
        EXPECT_EQ(summary.inserted_row_ids.size(), c.rows);
    }
}

// Under the database's spill threshold, the inserts of a committer that
// flushes the table after its commit are still written as a run once they
// are estimated past the table's flush threshold (that flush would write
// them out as a run anyway), never past one lowered below the default;
// another committer's stay in the memtable.
TEST_F(StagedRuns, InsertsPastTheTablesFlushThresholdAreWrittenAsARunByACommitterThatFlushes) {
    struct Case {
        const char* name;
        bool flushes_after_commit;
        std::uint64_t flush_threshold;
        std::uint64_t rows;
        bool spilled;
    };
    const std::uint64_t at_default = kDefaultFlushThresholdBytes / kRowEstimate;
    const std::vector<Case> cases = {
        {"default flush threshold, one row past it", true, kDefaultFlushThresholdBytes, at_default + 1, true},
        {"default flush threshold, at it", true, kDefaultFlushThresholdBytes, at_default, false},
        {"a flush threshold of one byte judges by the default", true, 1, 4096, false},
        {"a raised flush threshold", true, 4 * kDefaultFlushThresholdBytes, at_default + 1, false},
        {"a committer that does not flush", false, kDefaultFlushThresholdBytes, at_default + 1, false},
    };
    ASSERT_GT(core().spill_threshold(), 4 * kDefaultFlushThresholdBytes);
    std::int64_t key = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t table = create(std::string("f") + std::to_string(key));
        {
            TableLockGuard guard = lock_table(*core().mounted_tables().find(table));
            table_engine_make_mut(guard).set_flush_threshold(c.flush_threshold);
        }
        CoreTransaction txn = begin();
        txn.flushes_after_commit = c.flushes_after_commit;
        const std::int64_t first = key;
        for (std::uint64_t i = 0; i < c.rows; ++i, ++key) txn.writes.push_back(insert(table, key, key * 10));
        auto committed = commit_transaction(txn);
        ASSERT_TRUE(committed.has_value()) << committed.error().message();
        EXPECT_EQ(runs_of(table).size(), c.spilled ? 1u : 0u);
        EXPECT_EQ(row_count_of(table), c.rows);
        EXPECT_EQ(committed->inserted_row_ids.size(), c.rows);
        const auto read = rows(table);
        ASSERT_EQ(read.size(), c.rows);
        EXPECT_EQ(read.begin()->first, first);
        EXPECT_EQ(read.rbegin()->first, key - 1);
        EXPECT_EQ(read.rbegin()->second.second, (key - 1) * 10);
    }
}

// A commit of a few writes to several tables is judged table by table: a
// table's own share past its threshold is a run, whatever the other tables
// hold, and the shares together past it make none; a committer that flushes
// is judged by the default flush threshold even under a far higher spill
// threshold.
TEST_F(StagedRuns, AFewWritesToSeveralTablesSpillOnlyTheTablesWhoseOwnSharePassesTheThreshold) {
    struct Case {
        const char* name;
        // The table each insert goes to, in write order.
        std::vector<std::size_t> tables;
        std::size_t value_length;
        // The spill threshold in rows' estimates; 0 keeps the database's.
        std::uint64_t threshold_rows;
        bool flushes_after_commit;
        std::set<std::size_t> spilled;
    };
    constexpr std::size_t kLarge = 3 << 20;
    const std::vector<Case> cases = {
        {"each table at the threshold, together past it", {0, 0, 1, 1}, 16, 2, false, {}},
        {"one table past it, the other under", {0, 0, 0, 1}, 16, 2, false, {0}},
        {"interleaved, one table past it", {0, 1, 0, 1, 0}, 16, 2, false, {0}},
        {"both tables past it", {1, 0, 1, 0, 1, 0}, 16, 2, false, {0, 1}},
        {"a committer that flushes, past the default flush threshold", {0, 0, 0}, kLarge, 0, true, {0}},
        {"a committer that flushes, two tables under it together past it", {0, 0, 1, 1}, kLarge, 0, true, {}},
        {"a committer that does not flush, the same rows", {0, 0, 0}, kLarge, 0, false, {}},
    };
    ASSERT_GT(core().spill_threshold(), 3 * kLarge * 2);
    const std::uint64_t database_threshold = core().spill_threshold();
    Schema schema = testing::two_int_schema(true);
    schema.columns[1].ty = TypeId(TypeKind::Bytes);
    std::uint64_t key = 0;
    std::size_t case_index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<std::uint64_t, 2> table = {create(fmt::format("a{}", case_index), schema),
                                                    create(fmt::format("b{}", case_index), schema)};
        ++case_index;
        CoreTransaction txn = begin();
        txn.flushes_after_commit = c.flushes_after_commit;
        std::uint64_t row_estimate = 0;
        for (const std::size_t t : c.tables) {
            const Row row = bytes_row(++key, c.value_length);
            std::vector<Cell> cells = from_row_cells(RowCells(row.columns.begin(), row.columns.end()));
            row_estimate = staged_insert_bytes(cells);
            txn.writes.push_back(StagedWrite{table[t], staged_op::Insert{std::move(cells)}});
        }
        database_->set_spill_threshold(c.threshold_rows == 0 ? database_threshold : c.threshold_rows * row_estimate);
        auto committed = commit_transaction(txn);
        ASSERT_TRUE(committed.has_value()) << committed.error().message();
        EXPECT_EQ(committed->inserted_row_ids.size(), c.tables.size());
        for (std::size_t t = 0; t < table.size(); ++t) {
            SCOPED_TRACE(t);
            EXPECT_EQ(runs_of(table[t]).size(), c.spilled.contains(t) ? 1u : 0u);
            EXPECT_EQ(row_count_of(table[t]), static_cast<std::uint64_t>(std::ranges::count(c.tables, t)));
        }
    }
    database_->set_spill_threshold(database_threshold);
}

// The rows of a run are its rows alone: each covered insert's staged cells
// are freed (not only emptied) as its run row is made, so a large load is not
// held twice until its commit ends.
TEST_F(StagedRuns, AWrittenRunHoldsItsRowsAndTheStagedCellsAreFreed) {
    database_->set_spill_threshold(0);
    const std::uint64_t table = create("freed");
    std::vector<StagedWrite> writes;
    for (std::int64_t key = 1; key <= 3; ++key) writes.push_back(insert(table, key, key * 10));
    CoreTransaction txn = begin();
    const SpilledInserts spilled = spill(txn, writes);
    ASSERT_EQ(spilled.runs.size(), 1u);
    EXPECT_EQ(spilled.tables, std::set<std::uint64_t>{table});
    for (const StagedWrite& write : writes) {
        const auto& cells = std::get<staged_op::Insert>(write.op).cells;
        EXPECT_EQ(cells.capacity(), 0u);
    }
    const StagedRun& run = spilled.runs[0];
    ASSERT_EQ(run.rows.size(), 3u);
    for (std::size_t i = 0; i < run.rows.size(); ++i) {
        const Row row = run.rows.row(i);
        EXPECT_EQ(row.columns.size(), 2u);
        EXPECT_EQ(row.columns.at(1), Value::int64(static_cast<std::int64_t>(i + 1)));
    }
    // What installing the run changes is kept beside its rows, which go to
    // the log: a row id and a key a row.
    ASSERT_EQ(run.keys.size(), 3u);
    for (std::size_t i = 0; i < run.keys.size(); ++i) {
        EXPECT_EQ(run.keys.row_id(i), run.rows.row_id(i));
        ASSERT_TRUE(run.keys.key(i).has_value());
        const KeyBytes key = value_key_bytes(Value::int64(static_cast<std::int64_t>(i + 1)));
        EXPECT_TRUE(std::ranges::equal(*run.keys.key(i), key));
    }
    EXPECT_EQ(run.header.row_count, 3u);
    EXPECT_TRUE(names_in(table_dir(table) / "_txn" / std::to_string(*txn.txn_id)).contains(run.file_name));
}

// A covered insert's cells are packed as the row they stand for whatever
// their order: ascending cells straight from the write list, others through
// the row's column map (a column given twice keeps its first value), both
// to the bytes Row::encode writes for that row; the key noted for the row is
// the one its row keeps.
TEST_F(StagedRuns, AnInsertsCellsArePackedAsTheRowTheyStandForInAnyOrder) {
    using pipeline_test::cell;
    struct Case {
        const char* name;
        std::vector<Cell> cells;
        ColumnMap row;
    };
    const std::vector<Case> cases = {
        {"ascending", {cell(1, 10), cell(2, 20)}, {{1, Value::int64(10)}, {2, Value::int64(20)}}},
        {"descending", {cell(2, 21), cell(1, 11)}, {{1, Value::int64(11)}, {2, Value::int64(21)}}},
        {"a column twice", {cell(1, 12), cell(2, 22), cell(2, 99)}, {{1, Value::int64(12)}, {2, Value::int64(22)}}},
        {"the key twice", {cell(1, 15), cell(2, 25), cell(1, 77)}, {{1, Value::int64(15)}, {2, Value::int64(25)}}},
        {"the key alone", {cell(1, 13)}, {{1, Value::int64(13)}}},
        {"a null beside the key", {cell(1, 14), Cell{2, Value::null()}}, {{1, Value::int64(14)}, {2, Value::null()}}},
    };
    database_->set_spill_threshold(0);
    const std::uint64_t table = create("packed");
    std::vector<StagedWrite> writes;
    for (const Case& c : cases) writes.push_back(StagedWrite{table, staged_op::Insert{c.cells}});
    CoreTransaction txn = begin();
    const SpilledInserts spilled = spill(txn, writes);
    ASSERT_EQ(spilled.runs.size(), 1u);
    const PackedRunRows& packed = spilled.runs[0].rows;
    ASSERT_EQ(packed.size(), cases.size());
    std::vector<Row> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        Row row;
        row.row_id = RowId{packed.row_id(0) + i};
        row.columns = cases[i].row;
        EXPECT_EQ(packed.row(i), row);
        const RunRowKeys& keys = spilled.runs[0].keys;
        ASSERT_EQ(keys.size(), cases.size());
        EXPECT_EQ(keys.row_id(i), packed.row_id(i));
        ASSERT_TRUE(keys.key(i).has_value());
        EXPECT_TRUE(std::ranges::equal(*keys.key(i), value_key_bytes(row.columns.at(1))));
        expected.push_back(std::move(row));
    }
    EXPECT_EQ(packed, PackedRunRows::of(expected));
    EXPECT_EQ(packed.column_ids(), (std::vector<std::uint16_t>{1, 2}));
}

// The keys a run's installation notes are taken as its rows are packed:
// every row of a load of several thousand rows keeps its own row id and key
// (none in a table without a primary key), and the columns the rows carry.
TEST_F(StagedRuns, ARunNotesEveryRowsKeyFromItsPackedRows) {
    constexpr std::int64_t kRows = 2 * 4096 + 5;
    database_->set_spill_threshold(0);
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "keyed" : "keyless");
        const std::uint64_t table = create(keyed ? "keyed" : "keyless", testing::two_int_schema(keyed));
        std::vector<StagedWrite> writes;
        writes.reserve(kRows);
        // Keys descending: a key is never its row's position.
        for (std::int64_t i = 0; i < kRows; ++i) writes.push_back(insert(table, 3 * (kRows - i), i));
        CoreTransaction txn = begin();
        const SpilledInserts spilled = spill(txn, writes);
        ASSERT_EQ(spilled.runs.size(), 1u);
        const StagedRun& run = spilled.runs[0];
        ASSERT_EQ(run.rows.size(), static_cast<std::size_t>(kRows));
        ASSERT_EQ(run.keys.size(), static_cast<std::size_t>(kRows));
        EXPECT_EQ(run.keys.columns(), (std::vector<std::uint16_t>{1, 2}));
        for (std::int64_t i = 0; i < kRows; ++i) {
            const auto at = static_cast<std::size_t>(i);
            ASSERT_EQ(run.keys.row_id(at), run.rows.row_id(at)) << i;
            ASSERT_EQ(run.keys.row_id(at), run.keys.row_id(0) + at) << i;
            if (!keyed) {
                ASSERT_FALSE(run.keys.key(at).has_value()) << i;
                continue;
            }
            ASSERT_TRUE(run.keys.key(at).has_value()) << i;
            const KeyBytes key = value_key_bytes(Value::int64(3 * (kRows - i)));
            ASSERT_TRUE(std::ranges::equal(*run.keys.key(at), key)) << i;
        }
    }
}

// A batch that repeats a key stays with the memtable path, in whatever
// order its keys come; one whose keys are all distinct is written as a run.
TEST_F(StagedRuns, InsertsRepeatingAKeyAreNotWrittenAsARun) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> keys;
        bool spilled;
    };
    const std::vector<Case> cases = {
        {"ascending", {1, 2, 3, 4}, true},
        {"out of order", {4, 1, 3, 2}, true},
        {"repeat in order", {1, 2, 2, 3}, false},
        {"repeat out of order", {3, 1, 2, 3}, false},
        {"ascending, then a repeat of the first", {1, 2, 3, 1}, false},
    };
    database_->set_spill_threshold(0);
    int table_number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t table = create("k" + std::to_string(table_number++));
        std::vector<StagedWrite> writes;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            writes.push_back(insert(table, c.keys[i], static_cast<std::int64_t>(i)));
        }
        commit_or_fail(std::move(writes));
        EXPECT_EQ(runs_of(table).size(), c.spilled ? 1u : 0u);
        const std::set<std::int64_t> distinct(c.keys.begin(), c.keys.end());
        EXPECT_EQ(rows(table).size(), distinct.size());
    }
}

TEST_F(StagedRuns, TwoLargeTablesGiveTwoRunsLoggedAsSpilledRowsAndAddedRuns) {
    const std::uint64_t a = create("a");
    const std::uint64_t b = create("b");
    const std::uint64_t small = create("small");
    // a and b (two rows each) are above it, small (one row) is not.
    database_->set_spill_threshold(kRowEstimate + 1);
    CoreTransaction txn = begin();
    const std::uint64_t txn_id = *txn.txn_id;
    txn.writes = {insert(a, 1, 10), insert(b, 1, 100), insert(small, 7, 70), insert(a, 2, 20), insert(b, 2, 200)};
    auto committed = commit_transaction(txn);
    ASSERT_TRUE(committed.has_value()) << committed.error().message();

    const pipeline_test::VisibleRows rows_a = rows(a);
    const pipeline_test::VisibleRows rows_b = rows(b);
    const pipeline_test::VisibleRows rows_small = rows(small);
    ASSERT_EQ(rows_a.size(), 2u);
    ASSERT_EQ(rows_b.size(), 2u);
    ASSERT_EQ(rows_small.size(), 1u);
    EXPECT_EQ(rows_b.at(2).second, 200);
    // In insert order, the runs' row ids interleaved with the other table's.
    EXPECT_EQ(committed->inserted_row_ids,
              (std::vector<std::uint64_t>{rows_a.at(1).first, rows_b.at(1).first, rows_small.at(7).first,
                                          rows_a.at(2).first, rows_b.at(2).first}));

    const std::vector<Op> ops = logged(txn_id);
    ASSERT_GE(ops.size(), 5u);
    const auto* first = ops[0].get_if<Op::SpilledRows>();
    const auto* second = ops[1].get_if<Op::SpilledRows>();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->table_id, a);
    EXPECT_EQ(second->table_id, b);
    std::size_t puts = 0;
    for (const Op& op : ops) {
        if (const auto* put = op.get_if<Op::Put>()) {
            ++puts;
            EXPECT_EQ(put->table_id, small);
        }
    }
    EXPECT_EQ(puts, 1u);
    const auto* marker = ops.back().get_if<Op::TxnCommit>();
    ASSERT_NE(marker, nullptr);
    ASSERT_EQ(marker->added_runs.size(), 2u);
    EXPECT_EQ(marker->added_runs[0].table_id, a);
    EXPECT_EQ(marker->added_runs[1].table_id, b);
    EXPECT_EQ(marker->added_runs[0].row_count, 2u);

    for (const std::uint64_t table : {a, b}) {
        const std::vector<RunRef> runs = runs_of(table);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].epoch_created, committed->epoch);
        EXPECT_TRUE(names_in(table_dir(table) / "_runs").contains(run_file_name(runs[0].run_id)));
        // The emptied staging directory is gone once the commit is decided.
        EXPECT_FALSE(fs::exists(table_dir(table) / "_txn" / std::to_string(txn_id)));
    }
}

// Each stretch of one table's covered inserts is left in the write list as
// one insert that stands for the stretch; the commit's inserted row ids keep
// the write order all the same.
TEST_F(StagedRuns, StretchesOfCoveredInsertsAreMergedAndTheirRowIdsKeepTheirOrder) {
    const std::uint64_t a = create("a");
    const std::uint64_t b = create("b");
    const std::uint64_t small = create("small");
    database_->set_spill_threshold(2 * kRowEstimate + 1);
    const std::vector<StagedWrite> staged = {insert(a, 1, 10),   insert(a, 2, 20), insert(a, 3, 30),
                                             insert(b, 1, 100),  insert(a, 4, 40), insert(a, 5, 50),
                                             insert(small, 7, 70), insert(b, 2, 200), insert(b, 3, 300),
                                             insert(a, 6, 60)};
    {
        std::vector<StagedWrite> writes = staged;
        auto handles = prepare_table_handles(core(), writes, nullptr);
        ASSERT_TRUE(handles.has_value()) << handles.error().message();
        CoreTransaction txn = begin();
        auto spilled = write_large_inserts(core(), *txn.txn_id, writes, *handles, nullptr);
        ASSERT_TRUE(spilled.has_value()) << spilled.error().message();
        ASSERT_EQ(spilled->runs.size(), 2u);
        EXPECT_EQ(spilled->runs[0].insert_stretches, (std::vector<std::size_t>{3, 2, 1}));
        EXPECT_EQ(spilled->runs[1].insert_stretches, (std::vector<std::size_t>{1, 2}));
        std::vector<std::uint64_t> tables;
        for (const StagedWrite& write : writes) tables.push_back(write.table_id);
        EXPECT_EQ(tables, (std::vector<std::uint64_t>{a, b, a, small, b, a}));
    }
    CoreTransaction txn = begin();
    txn.writes = staged;
    auto committed = commit_transaction(txn);
    ASSERT_TRUE(committed.has_value()) << committed.error().message();
    const pipeline_test::VisibleRows rows_a = rows(a);
    const pipeline_test::VisibleRows rows_b = rows(b);
    const pipeline_test::VisibleRows rows_small = rows(small);
    ASSERT_EQ(rows_a.size(), 6u);
    ASSERT_EQ(rows_b.size(), 3u);
    ASSERT_EQ(rows_small.size(), 1u);
    EXPECT_EQ(runs_of(a).size(), 1u);
    EXPECT_EQ(runs_of(b).size(), 1u);
    EXPECT_EQ(committed->inserted_row_ids,
              (std::vector<std::uint64_t>{rows_a.at(1).first, rows_a.at(2).first, rows_a.at(3).first,
                                          rows_b.at(1).first, rows_a.at(4).first, rows_a.at(5).first,
                                          rows_small.at(7).first, rows_b.at(2).first, rows_b.at(3).first,
                                          rows_a.at(6).first}));
}

TEST_F(StagedRuns, AFailureBeforeTheDecisionPutsTheRunBackAndReclamationLeavesItWhileTheCommitRuns) {
    const std::uint64_t items = create("items");
    database_->set_spill_threshold(0);
    const std::set<std::string> runs_before = names_in(table_dir(items) / "_runs");
    fault::testing::InjectionScope injection;
    CoreTransaction txn = begin();
    const fs::path staging = table_dir(items) / "_txn" / std::to_string(*txn.txn_id);
    txn.writes = {insert(items, 1, 10), insert(items, 2, 20)};
    // Between the move and the decision point: the staging directory belongs
    // to a registered transaction, so reclamation leaves it.
    bool reclaimed = false;
    on_point("txn.sequence.before", [&] {
        auto outcome = reclaim_retired_storage(*database_);
        reclaimed = outcome.has_value();
        EXPECT_TRUE(outcome.has_value()) << outcome.error().message();
        EXPECT_TRUE(fs::exists(staging));
    });
    fault::testing::arm("txn.decision.before", fault::FailAction{}, 1);

    auto refused = commit_transaction(txn);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(reclaimed);
    EXPECT_EQ(names_in(staging).size(), 1u);
    EXPECT_EQ(names_in(table_dir(items) / "_runs"), runs_before);
    EXPECT_TRUE(runs_of(items).empty());
    EXPECT_TRUE(rows(items).empty());

    // Once the transaction has ended, its staging directory is an orphan.
    auto cleaned = reclaim_retired_storage(*database_);
    ASSERT_TRUE(cleaned.has_value()) << cleaned.error().message();
    EXPECT_FALSE(fs::exists(staging));
    // The database goes on committing, spilled or not.
    commit_or_fail({insert(items, 3, 30)});
    EXPECT_EQ(rows(items).size(), 1u);
}

// The rows of a large insert are checked side by side: of several refused
// rows the first in insert order is the one the commit reports, and nothing
// is committed.
TEST_F(StagedRuns, TheFirstRefusedRowOfALargeInsertIsTheOneReported) {
    database_->set_spill_threshold(0);
    const std::uint64_t table = create("refused");
    // Each with its own key: rows repeating a key are not written as a run.
    using Refused = StagedWrite (*)(std::uint64_t, std::int64_t);
    const Refused text_value = [](std::uint64_t table_id, std::int64_t key) {
        return StagedWrite{table_id, staged_op::Insert{{pipeline_test::cell(1, key), Cell{2, Value::bytes({'x'})}}}};
    };
    const Refused unknown_column = [](std::uint64_t table_id, std::int64_t key) {
        return StagedWrite{table_id,
                           staged_op::Insert{{pipeline_test::cell(1, key), pipeline_test::cell(9, 2)}}};
    };
    const auto refusal = [&](Refused write) {
        auto refused = commit({write(table, 1)});
        EXPECT_FALSE(refused.has_value());
        return refused ? std::string() : refused.error().message();
    };
    const std::string text_refusal = refusal(text_value);
    const std::string unknown_refusal = refusal(unknown_column);
    ASSERT_NE(text_refusal, unknown_refusal);
    struct Case {
        const char* name;
        std::int64_t first;
        Refused first_write;
        std::int64_t second;
        Refused second_write;
        const std::string* expected;
    };
    const std::vector<Case> cases = {
        {"both in one stretch", 100, text_value, 200, unknown_column, &text_refusal},
        {"in different stretches", 6'000, unknown_column, 9'500, text_value, &unknown_refusal},
        {"the last row and the first", 0, text_value, 11'999, unknown_column, &text_refusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StagedWrite> writes;
        for (std::int64_t key = 0; key < 12'000; ++key) {
            if (key == c.first) {
                writes.push_back(c.first_write(table, key));
            } else if (key == c.second) {
                writes.push_back(c.second_write(table, key));
            } else {
                writes.push_back(insert(table, key, key));
            }
        }
        auto refused = commit(std::move(writes));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), *c.expected);
        EXPECT_TRUE(rows(table).empty());
        EXPECT_TRUE(runs_of(table).empty());
    }
}

TEST_F(StagedRuns, ARowAboveOneLogRecordFailsTheCommitAfterItsRunWasWritten) {
    Schema schema = testing::two_int_schema(true);
    schema.columns[1].ty = TypeId(TypeKind::Bytes);
    const std::uint64_t blobs = create("blobs", schema);
    database_->set_spill_threshold(0);
    CoreTransaction txn = begin();
    const fs::path staging = table_dir(blobs) / "_txn" / std::to_string(*txn.txn_id);
    const Row row = bytes_row(1, kSpilledChunkLimit);
    txn.writes = {StagedWrite{blobs, staged_op::Insert{from_row_cells(RowCells(row.columns.begin(), row.columns.end()))}}};
    auto refused = commit_transaction(txn);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::ResourceLimitExceeded);
    EXPECT_EQ(refused.error().message(),
              fmt::format("execution resource limit exceeded for spilled WAL row bytes: requested {}, limit {}",
                          8 + row.encoded_len(), kSpilledChunkLimit));
    EXPECT_EQ(names_in(staging).size(), 1u);
    EXPECT_TRUE(runs_of(blobs).empty());
}

TEST_F(StagedRuns, ASpilledCommitSurvivesReopenWithItsRowsAndCounts) {
    const std::uint64_t items = create("items");
    commit_or_fail({insert(items, 1, 10)});
    database_->set_spill_threshold(0);
    const CommitSummary spilled = commit_or_fail({insert(items, 2, 20), insert(items, 3, 30)});
    // Inserts that take over a key stay with the memtable path, whose log
    // records carry the replaced row's deletion.
    commit_or_fail({insert(items, 3, 33)});
    EXPECT_EQ(runs_of(items).size(), 1u);
    const pipeline_test::VisibleRows before = rows(items);
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before.at(3).second, 33);
    EXPECT_EQ(row_count_of(items), 3u);

    reopen_after_crash();
    EXPECT_EQ(rows(items), before);
    EXPECT_EQ(row_count_of(items), 3u);
    ASSERT_EQ(runs_of(items).size(), 1u);
    EXPECT_EQ(runs_of(items)[0].epoch_created, spilled.epoch);
    // New row ids continue past the run's, and the run's keys are known.
    const CommitSummary next = commit_or_fail({insert(items, 2, 22), insert(items, 4, 40)});
    EXPECT_GT(next.inserted_row_ids.at(0), before.at(3).first);
    EXPECT_EQ(rows(items).at(2).second, 22);
    EXPECT_EQ(row_count_of(items), 4u);
    EXPECT_EQ(runs_of(items).size(), 1u);
}

// A load written as a run records its keys like any commit: a transaction
// whose snapshot is older than the load's commit and writes one of its
// keys loses to it, in whichever block of the load the key was; a key the
// load did not write commits.
TEST_F(StagedRuns, AnOlderSnapshotWritingAKeyOfALoadWrittenAsARunLosesToIt) {
    constexpr std::int64_t kRows = 40'000;
    const std::uint64_t items = create("items");
    struct Case {
        const char* name;
        std::int64_t offset;
        bool conflicts;
    };
    const Case cases[] = {
        {"the load's first key", 0, true},
        {"a key in a later block", 20'001, true},
        {"the load's last key", kRows - 1, true},
        {"a key past the load", kRows, false},
    };
    database_->set_spill_threshold(0);
    std::int64_t base = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreTransaction older = begin();
        std::vector<StagedWrite> load;
        for (std::int64_t i = 0; i < kRows; ++i) load.push_back(insert(items, base + i, i));
        const std::size_t runs_before = runs_of(items).size();
        commit_or_fail(std::move(load));
        ASSERT_EQ(runs_of(items).size(), runs_before + 1);
        older.writes = {insert(items, base + c.offset, -1)};
        auto committed = commit_transaction(older);
        if (c.conflicts) {
            ASSERT_FALSE(committed.has_value());
            EXPECT_EQ(committed.error().kind(), ErrorKind::Conflict);
            EXPECT_EQ(committed.error().text(), "write-write conflict (pre-validate, first-committer-wins)");
            EXPECT_EQ(rows(items).at(base + c.offset).second, c.offset);
        } else {
            EXPECT_TRUE(committed.has_value()) << committed.error().message();
            EXPECT_EQ(rows(items).at(base + c.offset).second, -1);
        }
        base += 2 * kRows;
    }
}

// A load that another commit overtakes between its preparation and the
// sequencer is checked again there over every key of its run, and once
// logged still has every key recorded: an older snapshot writing one of them
// loses, one writing a key past the load commits.
TEST_F(StagedRuns, ALoadCheckedAgainAtTheSequencerStillRecordsEveryKey) {
    constexpr std::int64_t kRows = 40'000;
    const std::uint64_t items = create("items");
    const std::uint64_t others = create("others");
    database_->set_spill_threshold(0);
    fault::testing::InjectionScope injection;
    CoreTransaction first_older = begin();
    CoreTransaction second_older = begin();
    std::vector<StagedWrite> load;
    for (std::int64_t i = 0; i < kRows; ++i) load.push_back(insert(items, i, i));
    CoreTransaction txn = begin();
    txn.writes = std::move(load);
    bool overtaken = false;
    // Committed on a thread of its own: this one holds the commit gate.
    on_point("txn.sequence.before", [&] {
        std::thread([&] {
            commit_or_fail({insert(others, 1, 1)});
            overtaken = true;
        }).join();
    });
    auto committed = commit_transaction(txn);
    ASSERT_TRUE(committed.has_value()) << committed.error().message();
    ASSERT_TRUE(overtaken);
    ASSERT_EQ(runs_of(items).size(), 1u);

    first_older.writes = {insert(items, kRows / 2 + 1, -1)};
    auto refused = commit_transaction(first_older);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Conflict);
    EXPECT_EQ(refused.error().text(), "write-write conflict (pre-validate, first-committer-wins)");
    second_older.writes = {insert(items, kRows, -1)};
    auto past = commit_transaction(second_older);
    EXPECT_TRUE(past.has_value()) << past.error().message();
    EXPECT_EQ(rows(items).size(), static_cast<std::size_t>(kRows) + 1);
}

// A load large enough that its rows are packed across several heap trims
// (the first after 1 MiB of packed rows, then twice as far each time) keeps
// every row, Null values too, in keys given ascending or descending, through
// the commit and a reopen.
TEST_F(StagedRuns, ALoadPackedAcrossSeveralTrimsKeepsEveryRowThroughAReopen) {
    constexpr std::int64_t kRows = 120'000;
    struct Case {
        const char* name;
        bool descending;
    };
    const Case cases[] = {{"ascending keys", false}, {"descending keys", true}};
    database_->set_spill_threshold(0);
    std::vector<std::pair<std::uint64_t, pipeline_test::VisibleRows>> loaded;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t table = create(c.name[0] == 'a' ? "ascending" : "descending");
        std::vector<StagedWrite> writes;
        writes.reserve(kRows);
        for (std::int64_t i = 0; i < kRows; ++i) {
            const std::int64_t key = c.descending ? kRows - i : i + 1;
            StagedWrite write = insert(table, key, key * 3);
            if (key % 7 == 0) std::get<staged_op::Insert>(write.op).cells[1].value = Value::null();
            writes.push_back(std::move(write));
        }
        const CommitSummary summary = commit_or_fail(std::move(writes));
        EXPECT_EQ(summary.inserted_row_ids.size(), static_cast<std::size_t>(kRows));
        ASSERT_EQ(runs_of(table).size(), 1u);
        const pipeline_test::VisibleRows read = rows(table);
        ASSERT_EQ(read.size(), static_cast<std::size_t>(kRows));
        const auto wrong = std::ranges::count_if(read, [](const auto& entry) {
            const auto& [key, row] = entry;
            return row.second != (key % 7 == 0 ? pipeline_test::kNullValue : key * 3);
        });
        EXPECT_EQ(wrong, 0);
        // Row ids follow the insert order.
        const std::int64_t first_key = c.descending ? kRows : 1;
        const std::int64_t last_key = c.descending ? 1 : kRows;
        EXPECT_EQ(read.at(last_key).first - read.at(first_key).first, static_cast<std::uint64_t>(kRows - 1));
        loaded.emplace_back(table, read);
    }
    reopen_after_crash();
    for (const auto& [table, before] : loaded) {
        EXPECT_EQ(rows(table), before);
        EXPECT_EQ(row_count_of(table), static_cast<std::uint64_t>(kRows));
    }
}

TEST_F(StagedRuns, ASpilledCommitWhoseManifestWasNotWrittenIsAdoptedAtTheNextOpen) {
    const std::uint64_t items = create("items");
    database_->set_spill_threshold(0);
    {
        fault::testing::InjectionScope injection;
        fault::testing::arm("table.commit.manifest", fault::FailAction{}, 1);
        auto durable = commit({insert(items, 1, 10), insert(items, 2, 20)});
        ASSERT_FALSE(durable.has_value());
        EXPECT_EQ(durable.error().kind(), ErrorKind::DurableCommit);
    }
    reopen();
    const pipeline_test::VisibleRows rows = this->rows(items);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.at(2).second, 20);
    EXPECT_EQ(row_count_of(items), 2u);
}

// The log still names a spilled run after the table's schema moved on and
// after a compaction retired the run; the next open replays it once.
TEST_F(StagedRuns, ASpilledRunIsReplayedOnceAfterASchemaChangeAndACompaction) {
    const std::uint64_t items = create("items");
    database_->set_spill_threshold(0);
    commit_or_fail({insert(items, 1, 10), insert(items, 2, 20)});
    ColumnChange rename;
    rename.name = "renamed";
    auto altered = backfill_column(*database_, "items", "v", rename);
    ASSERT_TRUE(altered.has_value()) << altered.error().message();
    reopen();
    EXPECT_EQ(rows(items).size(), 2u);

    database_->set_spill_threshold(0);
    commit_or_fail({insert(items, 3, 30)});
    ASSERT_EQ(runs_of(items).size(), 2u);
    auto compacted = compact_table(*database_, "items");
    ASSERT_TRUE(compacted.has_value()) << compacted.error().message();
    ASSERT_TRUE(*compacted);
    const pipeline_test::VisibleRows before = rows(items);
    ASSERT_EQ(before.size(), 3u);
    reopen();
    EXPECT_EQ(rows(items), before);
    EXPECT_EQ(row_count_of(items), 3u);
    EXPECT_EQ(runs_of(items).size(), 1u);
}

// Reclamation after a compaction keeps the spilled runs the log still names
// above the table's flushed epoch: the next open reads the log's run commits.
// Once a checkpoint covers those commits (every close makes one), they go.
TEST_F(StagedRuns, ReclaimingCompactedSpilledRunsKeepsTheDatabaseOpenable) {
    const auto run_files = [&](std::uint64_t table) {
        std::set<std::string> files;
        for (const std::string& name : names_in(table_dir(table) / "_runs")) {
            if (name.ends_with(".sr")) files.insert(name);
        }
        return files;
    };
    const std::uint64_t items = create("items");
    database_->set_spill_threshold(0);
    commit_or_fail({insert(items, 1, 10), insert(items, 2, 20)});
    commit_or_fail({insert(items, 3, 30), insert(items, 4, 40)});
    ASSERT_EQ(runs_of(items).size(), 2u);
    auto compacted = compact_table(*database_, "items");
    ASSERT_TRUE(compacted.has_value()) << compacted.error().message();
    ASSERT_TRUE(*compacted);
    auto reclaimed = reclaim_retired_storage(*database_);
    ASSERT_TRUE(reclaimed.has_value()) << reclaimed.error().message();
    EXPECT_EQ(run_files(items).size(), 3u);
    const pipeline_test::VisibleRows before = rows(items);
    ASSERT_EQ(before.size(), 4u);
    for (int open = 0; open < 2; ++open) {
        reopen();
        EXPECT_EQ(rows(items), before);
        EXPECT_EQ(row_count_of(items), 4u);
        ASSERT_EQ(runs_of(items).size(), 1u);
        auto again = reclaim_retired_storage(*database_);
        ASSERT_TRUE(again.has_value()) << again.error().message();
        EXPECT_EQ(run_files(items), std::set<std::string>{run_file_name(runs_of(items)[0].run_id)});
    }
}

// A compaction between a spilled commit's application and its publication
// leaves that commit's run alone: its rows are above the epoch the
// compaction stamps.
TEST_F(StagedRuns, ACompactionBeforeASpilledCommitIsPublishedMergesOnlyPublishedRuns) {
    const std::uint64_t items = create("items");
    database_->set_spill_threshold(0);
    commit_or_fail({insert(items, 1, 10), insert(items, 2, 20)});
    commit_or_fail({insert(items, 3, 30), insert(items, 4, 40)});
    {
        fault::testing::InjectionScope injection;
        bool compacted = false;
        on_point("commit.publish.before", [&] {
            auto merged = compact_table(*database_, "items");
            ASSERT_TRUE(merged.has_value()) << merged.error().message();
            compacted = *merged;
        });
        commit_or_fail({insert(items, 5, 50), insert(items, 6, 60)});
        EXPECT_TRUE(compacted);
    }
    EXPECT_EQ(runs_of(items).size(), 2u);
    auto findings = check_database(*database_);
    ASSERT_TRUE(findings.has_value()) << findings.error().message();
    EXPECT_TRUE(findings->empty()) << findings->front().message;
    const pipeline_test::VisibleRows before = rows(items);
    ASSERT_EQ(before.size(), 6u);
    reopen();
    EXPECT_EQ(rows(items), before);
    // The run left out is merged by the next compaction.
    auto compacted = compact_table(*database_, "items");
    ASSERT_TRUE(compacted.has_value()) << compacted.error().message();
    EXPECT_TRUE(*compacted);
    EXPECT_EQ(runs_of(items).size(), 1u);
    EXPECT_EQ(rows(items), before);
}

TEST_F(StagedRuns, ATruncateEmptiesOnlyTheInsertsBeforeIt) {
    const std::uint64_t items = create("items");
    database_->set_spill_threshold(0);
    const StagedWrite truncate{items, staged_op::Truncate{}};
    // Inserts followed by a truncate of their table stay out of a run.
    commit_or_fail({insert(items, 1, 10), truncate, insert(items, 2, 20), insert(items, 3, 30)});
    EXPECT_EQ(rows(items).size(), 2u);
    commit_or_fail({insert(items, 4, 40), truncate});
    EXPECT_TRUE(rows(items).empty());
    EXPECT_TRUE(runs_of(items).empty());
    // Inserts after the truncate are written as a run, installed after it,
    // and the next open does not replay the truncate over the run.
    commit_or_fail({insert(items, 9, 90), truncate, insert(items, 5, 50), insert(items, 6, 60)});
    EXPECT_EQ(rows(items).size(), 2u);
    commit_or_fail({truncate, insert(items, 7, 70), insert(items, 8, 80)});
    ASSERT_EQ(runs_of(items).size(), 1u);
    const pipeline_test::VisibleRows before = rows(items);
    EXPECT_EQ(before.size(), 2u);
    EXPECT_TRUE(before.contains(7));
    reopen();
    EXPECT_EQ(rows(items), before);
    EXPECT_EQ(row_count_of(items), 2u);
}

// The next open replays a truncate whose table has since listed a run of a
// later spilled commit in its manifest: the run outlives the truncate.
TEST_F(StagedRuns, ARunCommittedAfterAReplayedTruncateKeepsItsRows) {
    const std::uint64_t items = create("items");
    database_->set_spill_threshold(0);
    commit_or_fail({insert(items, 1, 10)});
    commit_or_fail({StagedWrite{items, staged_op::Truncate{}}});
    commit_or_fail({insert(items, 2, 20), insert(items, 3, 30)});
    const pipeline_test::VisibleRows before = rows(items);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(runs_of(items).size(), 1u);
    for (int open = 0; open < 2; ++open) {
        reopen();
        EXPECT_EQ(rows(items), before);
        EXPECT_EQ(row_count_of(items), 2u);
        EXPECT_EQ(runs_of(items).size(), 1u);
    }
    // Its keys are known again: an insert of a held key takes it over.
    commit_or_fail({insert(items, 2, 22)});
    EXPECT_EQ(rows(items).size(), 2u);
    EXPECT_EQ(rows(items).at(2).second, 22);
}

TEST(SpilledRowsEncoding, RowsAreCutIntoRecordsWithinTheLogLimits) {
    // Three rows of 10 MiB: two fit one record, the third starts the next.
    std::vector<StagedRun> runs;
    runs.push_back(run_of(5, {bytes_row(1, 10 << 20), bytes_row(2, 10 << 20), bytes_row(3, 10 << 20)}));
    std::uint64_t total = 0;
    std::vector<Op> records;
    ASSERT_TRUE(encode_spilled_rows(runs, 42, total, nullptr, records).has_value());
    ASSERT_EQ(records.size(), 2u);
    std::vector<std::uint64_t> row_ids;
    std::uint64_t encoded = 0;
    for (const Op& op : records) {
        const auto* chunk = op.get_if<Op::SpilledRows>();
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(chunk->table_id, 5u);
        EXPECT_LE(chunk->rows.size(), kSpilledChunkLimit);
        encoded += chunk->rows.size();
        platform::BinaryReader reader(chunk->rows);
        auto rows = Row::decode_list(reader);
        ASSERT_TRUE(rows.has_value());
        for (const Row& row : *rows) {
            row_ids.push_back(row.row_id.value);
            EXPECT_EQ(row.committed_epoch, 42u);
        }
    }
    EXPECT_EQ(row_ids, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(total, encoded);
}

TEST(SpilledRowsEncoding, ChunksOfSeveralRunsAboveTheTransactionLimitFailTheCommit) {
    // Twelve records of 23 MiB over two runs: each within its own limit,
    // together above 256 MiB.
    const std::size_t length = 23u << 20;
    std::vector<StagedRun> runs;
    for (std::uint64_t table = 1; table <= 2; ++table) {
        std::vector<Row> rows;
        for (std::uint64_t i = 0; i < 6; ++i) rows.push_back(bytes_row(table * 10 + i, length));
        runs.push_back(run_of(table, std::move(rows)));
    }
    std::uint64_t total = 0;
    std::vector<Op> records;
    auto refused = encode_spilled_rows(runs, 7, total, nullptr, records);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::ResourceLimitExceeded);
    const std::uint64_t record_bytes = Row::encode_list(std::vector{bytes_row(10, length)}).size();
    EXPECT_EQ(refused.error().message(),
              fmt::format("execution resource limit exceeded for spilled WAL transaction bytes: requested {}, limit {}",
                          12 * record_bytes, kSpilledTransactionLimit));
}

// What a commit's spilled rows must give the log, made from the rows alone:
// per run, in order, the rows with the commit epoch cut greedily into
// Row::encode_list records of at most kSpilledChunkLimit bytes, each counted
// against the commit's total as it closes; a row too large for a record
// alone fails before the record open at it is counted.
struct ExpectedRecords {
    std::vector<Op> records;
    std::optional<std::string> error;
    std::uint64_t total = 0;
};

ExpectedRecords expected_records(const std::vector<std::vector<Row>>& runs, std::uint64_t first_table,
                                 std::uint64_t epoch, std::uint64_t total) {
    ExpectedRecords out;
    out.total = total;
    const auto limit_error = [](const char* what, std::uint64_t requested, std::uint64_t limit) {
        return fmt::format("execution resource limit exceeded for {}: requested {}, limit {}", what, requested, limit);
    };
    const auto close = [&](std::uint64_t table, std::vector<Row>& rows) {
        const std::vector<std::uint8_t> bytes = Row::encode_list(rows);
        out.total += bytes.size();
        if (out.total > kSpilledTransactionLimit) {
            out.error = limit_error("spilled WAL transaction bytes", out.total, kSpilledTransactionLimit);
            return false;
        }
        out.records.push_back(Op{Op::SpilledRows{table, bytes}});
        rows.clear();
        return true;
    };
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::uint64_t table = first_table + r;
        std::vector<Row> open;
        std::uint64_t open_bytes = 8;
        for (Row row : runs[r]) {
            row.committed_epoch = epoch;
            const std::uint64_t row_bytes = Row::encode_list(std::vector{row}).size() - 8;
            if (open_bytes + row_bytes > kSpilledChunkLimit) {
                if (8 + row_bytes > kSpilledChunkLimit) {
                    out.error = limit_error("spilled WAL row bytes", 8 + row_bytes, kSpilledChunkLimit);
                    return out;
                }
                if (!close(table, open)) return out;
                open_bytes = 8;
            }
            open_bytes += row_bytes;
            open.push_back(std::move(row));
        }
        if (!open.empty() && !close(table, open)) return out;
    }
    return out;
}

// The records the packed rows hand the log are the ones made from the rows
// alone, judged against the same limits in the same order.
TEST(SpilledRowsEncoding, RecordsAreTheRowsListEncodingsCutWithinTheLimits) {
    const auto small_rows = [](std::uint64_t first, std::uint64_t count) {
        std::vector<Row> rows;
        for (std::uint64_t id = first; id < first + count; ++id) rows.push_back(bytes_row(id, id % 7));
        return rows;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<Row>> runs;
        std::uint64_t total_before = 0;
    };
    std::vector<Case> cases;
    cases.push_back({"small rows in two runs", {small_rows(1, 300), small_rows(1000, 300)}, 0});
    cases.push_back({"many rows", {small_rows(1, 10'000)}, 0});
    cases.push_back({"three records of 10 MiB rows", {{bytes_row(1, 10 << 20), bytes_row(2, 10 << 20),
                                                       bytes_row(3, 10 << 20)}}, 17});
    cases.push_back({"a row above one record after two that fit",
                     {{bytes_row(1, 10 << 20), bytes_row(2, 10 << 20), bytes_row(3, kSpilledChunkLimit)}}, 0});
    cases.push_back({"a row above one record first", {{bytes_row(1, kSpilledChunkLimit), bytes_row(2, 10)}}, 0});
    cases.push_back({"the second record above the transaction limit",
                     {{bytes_row(1, 10 << 20), bytes_row(2, 10 << 20), bytes_row(3, 10 << 20)}},
                     kSpilledTransactionLimit - (30u << 20)});
    cases.push_back({"the total before the records above the limit", {small_rows(1, 300)}, kSpilledTransactionLimit});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StagedRun> runs;
        for (std::size_t i = 0; i < c.runs.size(); ++i) runs.push_back(run_of(5 + i, c.runs[i]));
        const ExpectedRecords expected = expected_records(c.runs, 5, 42, c.total_before);
        std::uint64_t total = c.total_before;
        std::vector<Op> records;
        const auto result = encode_spilled_rows(runs, 42, total, nullptr, records);
        ASSERT_EQ(result.has_value(), !expected.error.has_value());
        if (!result) {
            EXPECT_EQ(result.error().kind(), ErrorKind::ResourceLimitExceeded);
            EXPECT_EQ(result.error().message(), *expected.error);
            continue;
        }
        EXPECT_EQ(total, expected.total);
        ASSERT_EQ(records.size(), expected.records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_TRUE(records[i] == expected.records[i]) << "record " << i;
        }
        // The records left with the first call: a second one is refused
        // rather than logging empty records.
        std::vector<Op> again;
        auto refused = encode_spilled_rows(runs, 42, total, nullptr, again);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), Error::other("spilled rows were already logged").message());
    }
}

TEST(StagedRunMoves, AFailedMoveMovesBackWhatMovedAndAnExistingRunFileIsNeverReplaced) {
    const fs::path dir = fs::temp_directory_path() / ("staged-run-moves-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "staging");
    fs::create_directories(dir / "runs");
    auto opened = open_durable_root(dir.string());
    ASSERT_TRUE(opened) << opened.error().text();
    auto staging_dir = open_durable_dir(*opened, "staging");
    ASSERT_TRUE(staging_dir) << staging_dir.error().text();
    auto runs_dir = open_durable_dir(*opened, "runs");
    ASSERT_TRUE(runs_dir) << runs_dir.error().text();
    const auto staging_parent = std::make_shared<const DurableDir>(std::move(*opened));
    const auto staging_handle = std::make_shared<const DurableDir>(std::move(*staging_dir));
    const auto runs_handle = std::make_shared<const DurableDir>(std::move(*runs_dir));
    std::vector<StagedRun> runs;
    for (const char* name : {"r-1.sr", "r-2.sr", "r-3.sr"}) {
        std::ofstream(dir / "staging" / name) << "staged " << name;
        StagedRun run;
        run.file_name = name;
        run.staging_dir = staging_handle;
        run.runs_dir = runs_handle;
        run.table_dir = staging_parent;
        run.staging_rel = "staging";
        runs.push_back(std::move(run));
    }
    std::ofstream(dir / "runs" / "r-2.sr") << "published";

    auto refused = move_staged_runs(runs);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
    EXPECT_EQ(names_in(dir / "staging"), (std::set<std::string>{"r-1.sr", "r-2.sr", "r-3.sr"}));
    EXPECT_EQ(names_in(dir / "runs"), std::set<std::string>{"r-2.sr"});
    std::string kept;
    std::getline(std::ifstream(dir / "runs" / "r-2.sr"), kept);
    EXPECT_EQ(kept, "published");

    // Decided: the moves stay, even when the guard goes afterwards.
    fs::remove(dir / "runs" / "r-2.sr");
    {
        auto moved = move_staged_runs(runs);
        ASSERT_TRUE(moved.has_value()) << moved.error().message();
        finish_staged_run_moves(*moved);
    }
    EXPECT_EQ(names_in(dir / "runs"), (std::set<std::string>{"r-1.sr", "r-2.sr", "r-3.sr"}));
    EXPECT_FALSE(fs::exists(dir / "staging"));
    fs::remove_all(dir);
}

// A load staged a batch at a time past the threshold is held packed and
// committed as a run, never through the memtable. Its commit failed
// before the decision point, or as its first log record was appended (the
// commit marker not yet written), leaves no row after a crash and a reopen;
// committed, or failed only after the commit point, it reads back exactly,
// every row and count, from its run alone.
TEST_F(StagedRuns, ALoadStagedPastTheThresholdIsARunThatACrashKeepsOnlyPastTheCommitPoint) {
    const auto row_of = [](std::int64_t key) {
        return std::vector<Cell>{pipeline_test::cell(1, key), pipeline_test::cell(2, key * 7 - 3)};
    };
    // Some thousands of rows past the threshold, as the commit estimates them.
    constexpr std::uint64_t kThreshold = 1 << 20;
    const std::int64_t rows_past = static_cast<std::int64_t>(kThreshold / staged_insert_bytes(row_of(1))) + 5'000;
    constexpr std::int64_t kBatch = 1'000;
    struct Case {
        const char* name;
        const char* fault_point;
        bool committed;
    };
    const Case cases[] = {
        {"committed", nullptr, true},
        {"failed before the decision point", "txn.decision.before", false},
        {"failed as the first record was appended", "wal.append.after", false},
        {"failed after the commit point", "txn.decision.after", true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string name = "load" + std::to_string(i);
        const std::uint64_t table = create(name);
        database_->set_spill_threshold(kThreshold);
        CoreTransaction txn = begin();
        for (std::int64_t from = 1; from <= rows_past; from += kBatch) {
            std::vector<std::vector<Cell>> batch;
            for (std::int64_t key = from; key < from + kBatch && key <= rows_past; ++key) batch.push_back(row_of(key));
            ASSERT_TRUE(stage_inserts(txn, name, std::move(batch)).has_value());
        }
        ASSERT_TRUE(txn.packed_inserts && txn.packed_inserts->packing());
        {
            fault::testing::InjectionScope injection;
            if (c.fault_point != nullptr) fault::testing::arm(c.fault_point, fault::FailAction{}, 1);
            auto summary = commit_transaction(txn);
            EXPECT_EQ(summary.has_value(), c.fault_point == nullptr) << (summary ? "" : summary.error().message());
            if (summary) {
                EXPECT_EQ(summary->inserted_row_ids.size(), static_cast<std::size_t>(rows_past));
            }
        }
        reopen_after_crash();
        const pipeline_test::VisibleRows read = rows(table);
        if (!c.committed) {
            EXPECT_TRUE(read.empty());
            EXPECT_TRUE(runs_of(table).empty());
            EXPECT_EQ(row_count_of(table), 0u);
            continue;
        }
        ASSERT_EQ(read.size(), static_cast<std::size_t>(rows_past));
        const auto wrong = std::ranges::count_if(read, [&](const auto& entry) {
            const auto& [key, row] = entry;
            return row.second != key * 7 - 3 || row.first - read.begin()->second.first != static_cast<std::uint64_t>(key - 1);
        });
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(runs_of(table).size(), 1u);
        EXPECT_EQ(table_memtable_len(*lock_table(*core().mounted_tables().find(table)).share()), 0u);
        EXPECT_EQ(row_count_of(table), static_cast<std::uint64_t>(rows_past));
    }
}

}  // namespace
}  // namespace rerazuder::core
