#include "core/src/commit/spill_staging.h"

#include <algorithm>
#include <map>
#include <optional>
#include <ranges>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

#include "core/src/column_map.h"
#include "core/src/columnar/page_codec.h"
#include "core/src/commit/commit_step_support.h"
#include "core/src/commit/first_failure.h"
#include "core/src/commit/row_preparation.h"
#include "core/src/commit/staged_insert_pack.h"
#include "core/src/database/table_handle.h"
#include "core/src/durable_file/directories.h"
#include "core/src/row.h"
#include "core/src/saturating.h"
#include "core/src/schema/row_cells_check.h"
#include "core/src/sorted_run/run_row_source.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/primary_key_index.h"
#include "core/src/table/table_run_keys.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_writes.h"
#include "platform/include/memory.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

// Packed bytes between two trims while a table's rows are packed: a trim
// hands back the staged rows freed since the last one (a few milliseconds
// for 8 MiB of a large load), which stay resident until then. The first
// trims come sooner, the first at 1 MiB and each next one 1 MiB plus half
// of what is packed so far further, up to this: until the trims have handed
// back more staged bytes than the packed ones hold, every packed byte adds
// to the peak of the staged load (a narrow load's staged row is about twice
// its packed bytes; doubling the gap each time let the peak rise by 5 MiB,
// this by about 1.5).
constexpr std::uint64_t kTrimBytes = 8 << 20;
constexpr std::uint64_t kFirstTrimBytes = 1 << 20;

// The threads a spilled run is written with, at most.
constexpr int kRunWriterThreads = 4;

// Where a table's inserts are in the write list, in write order, held as
// stretches of consecutive positions: a load's million inserts are one
// stretch, not 8 MB of positions beside its staged rows.
class InsertPositions {
public:
    void push_back(std::size_t at) {
        if (stretches_.empty() || stretches_.back().end != at) stretches_.push_back(Stretch{at, at, count_});
        ++stretches_.back().end;
        ++count_;
    }
    std::size_t size() const { return count_; }
    // The position of the table's insert `i`.
    std::size_t operator[](std::size_t i) const {
        const auto after = std::ranges::upper_bound(stretches_, i, {}, &Stretch::first);
        return (after - 1)->begin + (i - (after - 1)->first);
    }

private:
    struct Stretch {
        std::size_t begin = 0;
        std::size_t end = 0;
        // The index of the stretch's first insert among the table's.
        std::size_t first = 0;
    };
    std::vector<Stretch> stretches_;
    std::size_t count_ = 0;
};

struct TableInserts {
    std::uint64_t threshold = 0;
    std::uint64_t estimated_bytes = 0;
    InsertPositions positions;
    bool truncated_after = false;
    // The table's one insert stands for the rows a staging packed.
    StagedInsertPack* packed = nullptr;
};

// The first cell of `column_id`, which is the one a row keeps.
const Cell* first_cell_of(const std::vector<Cell>& cells, std::uint16_t column_id) {
    const auto it = std::ranges::find(cells, column_id, &Cell::column_id);
    return it == cells.end() ? nullptr : &*it;
}

// Whether two of the keys are equal. Int64 keys (most loads) compare as
// integers, so that no key bytes are made for them.
bool repeats_a_key(std::span<const Value* const> keys) {
    const auto same = [](auto& keys) {
        // Keys in order, as loads mostly come, need no sort.
        if (!std::ranges::is_sorted(keys)) std::ranges::sort(keys);
        return std::ranges::adjacent_find(keys) != keys.end();
    };
    if (std::ranges::all_of(keys, [](const Value* key) { return key->kind() == ValueKind::Int64; })) {
        std::vector<std::int64_t> ints;
        ints.reserve(keys.size());
        for (const Value* key : keys) ints.push_back(key->as_int64());
        return same(ints);
    }
    std::vector<KeyBytes> bytes;
    bytes.reserve(keys.size());
    for (const Value* key : keys) bytes.push_back(value_key_bytes(*key));
    return same(bytes);
}

// Whether any of the inserts would take over a primary key: one a row of the
// table owns, or one an earlier insert of the batch has. The key locks of
// the commit keep the answer true until it is applied.
// `key_at(i)` is the key value of insert i of `count` in order, or null.
template <class KeyAt>
Result<bool> takes_over_a_key(const TableEngine& table, std::size_t count, KeyAt key_at,
                              const CancellationScope* cancel) {
    // A table without keys yet (a first load) has none to look up.
    const bool table_has_keys = !table.keys().primary_key_index.empty();
    // Int64 keys strictly ascending, as loads mostly come, repeat none: then
    // no list of the keys is made beside the staged rows.
    bool ascending = true;
    std::optional<std::int64_t> last;
    for (std::size_t i = 0; i < count; ++i) {
        if (auto live = check_cancellation_every_256(cancel, i); !live) return fail(std::move(live.error()));
        auto key = key_at(i);
        if (!key) return fail(std::move(key.error()));
        if (*key == nullptr) continue;
        if (table_has_keys && table.keys().primary_key_index.lookup(value_key_bytes(**key))) return true;
        if (!ascending) continue;
        if ((*key)->kind() != ValueKind::Int64 || (last && *last >= (*key)->as_int64())) {
            ascending = false;
        } else {
            last = (*key)->as_int64();
        }
    }
    if (ascending) return false;
    std::vector<const Value*> keys;
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (auto live = check_cancellation_every_256(cancel, i); !live) return fail(std::move(live.error()));
        auto key = key_at(i);
        if (!key) return fail(std::move(key.error()));
        if (*key != nullptr) keys.push_back(*key);
    }
    return repeats_a_key(keys);
}

Result<bool> takes_over_a_key(const TableEngine& table, const TableInserts& inserts,
                              const std::vector<StagedWrite>& writes, const CancellationScope* cancel) {
    const ColumnDef* pk = table.schema().primary_key_column();
    if (pk == nullptr) return false;
    // The inserts' key values in order, none for an insert without one.
    const auto key_at = [&](std::size_t i) -> Result<const Value*> {
        const auto* insert = std::get_if<staged_op::Insert>(&writes[inserts.positions[i]].op);
        if (insert == nullptr) return fail(Error::other("transaction put index no longer references a put"));
        const Cell* cell = first_cell_of(insert->cells, pk->id);
        return cell == nullptr ? nullptr : &cell->value;
    };
    return takes_over_a_key(table, inserts.positions.size(), key_at, cancel);
}

// The packed rows' values of one column, decoded a stretch of rows at a
// time as they are asked for in order (a key list of a million rows is not
// held).
class PackedColumn {
public:
    PackedColumn(const PackedRunRows& rows, std::uint16_t column_id) : rows_(rows), column_id_(column_id) {}

    const Value* at(std::size_t row) {
        if (row < start_ || row >= start_ + refs_.size()) {
            start_ = row - row % kRows;
            held_.clear();
            refs_.clear();
            rows_.column_cells(start_, std::min(start_ + kRows, rows_.size()), column_id_, held_, refs_);
        }
        return refs_[row - start_];
    }

private:
    // Several of the rows' blocks: a block is decompressed once for most of
    // its rows' keys.
    static constexpr std::size_t kRows = 16384;
    const PackedRunRows& rows_;
    std::uint16_t column_id_;
    std::size_t start_ = 0;
    std::vector<Value> held_;
    std::vector<const Value*> refs_;
};

// Under the table's lock: whether the packed rows can be the table's run as
// they are: checked against the schema the table still has, and taking over
// no key.
Result<bool> packed_rows_fit(const TableHandle& handle, StagedInsertPack& pack, const CancellationScope* cancel) {
    TableLockGuard guard = lock_table(handle);
    if (!(guard.table().schema() == pack.schema())) return false;
    const ColumnDef* pk = guard.table().schema().primary_key_column();
    if (pk == nullptr) return true;
    // A first load whose keys ascended as they were packed repeats none.
    if (pack.keys_ascend() && guard.table().keys().primary_key_index.empty()) return true;
    PackedColumn keys(pack.rows(), pk->id);
    auto takes_over = takes_over_a_key(
        guard.table(), pack.size(), [&](std::size_t i) -> Result<const Value*> { return keys.at(i); }, cancel);
    if (!takes_over) return fail(std::move(takes_over.error()));
    return !*takes_over;
}

// What the table's run is written with: its schema as the rows were checked
// against it, and its run keys.
struct RunBasis {
    Schema schema;
    TableRunKeys keys;
    // The rows' ids, one a row in row order: consecutive, as the table
    // allocates them.
    std::uint64_t first_row_id = 0;
    std::size_t row_count = 0;
};

// Under the table's lock: the rows checked against the schema and, unless
// they take over a key (then nothing changes and the inserts stay with the
// memtable path, whose log records make the takeover durable), the run id,
// the staging directory and the row ids. Returns what the run is written
// with, none when the rows are not written as a run.
Result<std::optional<RunBasis>> prepare_run_rows(const TableHandle& handle, std::uint64_t txn_id,
                                                 const TableInserts& inserts, std::vector<StagedWrite>& writes,
                                                 const CancellationScope* cancel, StagedRun& run) {
    TableLockGuard guard = lock_table(handle);
    // Packed rows were judged by packed_rows_fit, and checked as staged.
    const std::size_t count = inserts.packed != nullptr ? inserts.packed->size() : inserts.positions.size();
    if (inserts.packed == nullptr) {
        auto takes_over = takes_over_a_key(guard.table(), inserts, writes, cancel);
        if (!takes_over) return fail(std::move(takes_over.error()));
        if (*takes_over) return std::optional<RunBasis>();
    }
    // The cells keep their buffers: the run is written from them in place,
    // and they are checked where they are staged. The rows are checked side
    // by side (a large load checks a row per insert); the first failure in
    // insert order is the one returned. Isolated: while the table is locked
    // this thread runs only the check's own tasks.
    const std::size_t checked = inserts.packed != nullptr ? 0 : count;
    const row_cells_check::RowsCheck rows_check(guard.table().schema());
    FirstFailure first_failure(checked);
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, checked, 4096), [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                Result<void> step = check_cancellation_every_256(cancel, i);
                if (step) {
                    step = rows_check.check(std::get<staged_op::Insert>(writes[inserts.positions[i]].op).cells);
                }
                if (!step) {
                    first_failure.note(i, std::move(step.error()));
                    return;
                }
            }
        });
    });
    if (auto failure = first_failure.take()) return fail(std::move(*failure));

    auto table_dir = table_directory(guard.table());
    if (!table_dir) return fail(Error::io(std::move(table_dir.error())));
    auto runs_dir = table_runs_directory(guard.table());
    if (!runs_dir) return fail(Error::io(std::move(runs_dir.error())));
    run.staging_rel = "_txn/" + std::to_string(txn_id);
    auto staging = create_dir_all_durable(*table_dir, run.staging_rel);
    if (!staging) return fail(Error::io(std::move(staging.error())));
    run.table_dir = std::make_shared<const DurableDir>(std::move(*table_dir));
    run.staging_dir = std::make_shared<const DurableDir>(std::move(*staging));
    run.runs_dir = std::make_shared<const DurableDir>(std::move(*runs_dir));
    TableEngine& table = table_engine_make_mut(guard);
    auto run_id = allocate_run_id(table);
    if (!run_id) return fail(std::move(run_id.error()));
    run.run_id = *run_id;
    run.file_name = run_file_name(*run_id);
    std::uint64_t first_row_id = 0;
    for (std::size_t i = 0; i < count; ++i) {
        auto row_id = table.allocate_row_id();
        if (!row_id) return fail(std::move(row_id.error()));
        if (i == 0) first_row_id = *row_id;
        if (*row_id != first_row_id + i) platform::invariant_failed("a table allocated row ids out of sequence");
    }
    return std::optional<RunBasis>(RunBasis{table.schema(), table_run_keys(table), first_row_id, count});
}

// The inserts' cells moved into the run's packed rows, straight from the
// write list: each insert is left with no cells (their values' own buffers
// freed as its row is packed: past the key check the rows are the run's
// whatever follows, and a refused row fails the whole commit), so the load
// is kept once, encoded, from here on. What installing the rows changes (a
// row id and a key a row) is noted from the cells as they are packed, not
// read back from the packed rows in a pass of its own: a row's key is its
// first cell of the key column, which is the one its row keeps. Those keys
// (about 21 bytes a row) are then held while the run is written, well below
// the staged rows they replace.
Result<void> pack_run_rows(const RunBasis& basis, const InsertPositions& positions,
                           std::vector<StagedWrite>& writes, const CancellationScope* cancel, StagedRun& run) {
    if (basis.row_count != positions.size()) platform::invariant_failed("packed inserts without a row id each");
    run.rows.reserve(basis.row_count);
    run.rows.keep_blocks_plain();
    const ColumnDef* pk = basis.schema.primary_key_column();
    run.keys.reserve(basis.row_count, pk == nullptr ? 0 : basis.row_count * 9);
    // The key's bytes, reused: a key costs no allocation of its own.
    std::vector<std::uint8_t> key_bytes;
    // One scratch row, reused, for cells out of order or of a column twice.
    Row row;
    // The records at the last trim, the bytes of those before the filling
    // one, and every record's bytes at the last trim.
    std::size_t records = 0;
    std::uint64_t sealed = 0;
    std::uint64_t trimmed_at = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (auto live = check_cancellation_every_256(cancel, i); !live) return fail(std::move(live.error()));
        std::vector<Cell>& cells = std::get<staged_op::Insert>(writes[positions[i]].op).cells;
        const std::uint64_t row_id = basis.first_row_id + i;
        if (const Cell* key = pk == nullptr ? nullptr : first_cell_of(cells, pk->id)) {
            value_key_bytes_into(key->value, key_bytes);
            run.keys.add(row_id, std::span<const std::uint8_t>(key_bytes));
        } else {
            run.keys.add(row_id, std::nullopt);
        }
        if (cells_in_row_order(cells)) {
            // Already the order and the columns of the row's encoding.
            run.rows.append_cells(row_id, cells);
        } else {
            // As column_map_of: a repeated column keeps its first value.
            row.row_id = RowId{row_id};
            row.columns.clear();
            for (Cell& cell : cells) row.columns.try_emplace(cell.column_id, std::move(cell.value));
            run.rows.append(row);
        }
        std::vector<Cell>().swap(cells);
        // Each record begun, and each gap of packed bytes, hands the staged
        // rows packed before back to the system: the allocator would keep
        // them resident beside their packed bytes (a record holds 24 MiB).
        const bool record_begun = run.rows.record_count() != records;
        if (record_begun && records != 0) sealed += run.rows.record_length(records - 1);
        const std::uint64_t packed = sealed + run.rows.record_length(run.rows.record_count() - 1);
        if (record_begun || packed >= trimmed_at + std::min(kFirstTrimBytes + trimmed_at / 2, kTrimBytes)) {
            platform::hand_back_freed_memory();
            records = run.rows.record_count();
            trimmed_at = packed;
        }
    }
    run.keys.set_columns(run.rows.column_ids());
    return {};
}

// The rows a staging packed become the run's, each given its row id in
// place, with the keys noted as they were packed; the write standing for
// them is left with no cells.
Result<void> adopt_packed_rows(RunBasis& basis, StagedInsertPack& pack, StagedWrite& write,
                               const CancellationScope* cancel, StagedRun& run) {
    if (basis.row_count != pack.size() || pack.keys().size() != pack.size()) {
        platform::invariant_failed("packed inserts without a row id each");
    }
    std::vector<Cell>().swap(std::get<staged_op::Insert>(write.op).cells);
    run.rows = std::move(pack.rows());
    run.keys = std::move(pack.keys());
    if (auto live = check_cancellation_every_256(cancel, 0); !live) return fail(std::move(live.error()));
    run.rows.set_row_ids(basis.first_row_id);
    run.keys.raise_row_ids(basis.first_row_id);
    run.keys.set_columns(run.rows.column_ids());
    return {};
}

// Every thread of the run writer's arena, the caller's included, keeps no
// page buffers from page to page while it works there: a thread's kept
// buffers (a few MiB of a text column's page) would otherwise stay resident
// through the rest of the commit, beside every packed row, on each of the
// writer's threads.
class PageScratchReleased final : public tbb::task_scheduler_observer {
public:
    explicit PageScratchReleased(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) { observe(true); }
    ~PageScratchReleased() override { observe(false); }
    PageScratchReleased(const PageScratchReleased&) = delete;
    PageScratchReleased& operator=(const PageScratchReleased&) = delete;

    void on_scheduler_entry(bool) override { keep_page_scratch(false); }
    void on_scheduler_exit(bool) override { keep_page_scratch(true); }
};

// The run writer's threads: one arena, and its observer, for the process,
// made at the first large run and never taken down. An arena and observer
// made and dropped for each write raced the scheduler's own threads leaving
// the arena (an observer's record leaked under load), and making and
// dropping arenas is where the scheduler has been known to hang. Commits
// writing large runs at the same time share its threads.
tbb::task_arena& run_writer_arena() {
    struct Writers {
        tbb::task_arena arena{kRunWriterThreads};
        PageScratchReleased released{arena};
    };
    static Writers* const writers = new Writers();
    return writers->arena;
}

// The table's run written in its staging directory from its packed rows:
// the writer's buffers are never held beside the staged cells.
Result<void> write_table_run(const RunBasis& basis, const CancellationScope* cancel, StagedRun& run) {
    if (auto live = check_cancellation(cancel); !live) return fail(std::move(live.error()));
    // The commit epoch is not known yet: the run takes the one its run
    // reference records.
    RunWriteOptions options = level0_run_write_options(basis.schema, basis.keys, run.run_id, 0);
    options.deferred_epoch = true;
    // The rows are the transaction's inserts alone, each with a row id of
    // its own allocated here in ascending order, none deleted: one live
    // version per row id, so a point read finds its row's place at once.
    options.unique_row_ids = true;
    // The committing caller waits on this write: one frame a page.
    options.page_framing = PageFraming::OneFrame;
    const PackedRunRowSource rows(run.rows);
    // Written by at most 4 threads, each compressing a page of a column at
    // a time beside the packed rows: with the rows packed as they are
    // staged this write is the peak of a large load. Six threads held more
    // for no gain; two took a quarter longer.
    Result<RunHeader> header = fail(Error::other("spilled run not written"));
    run_writer_arena().execute([&] { header = write_run_rows(RunFileIn{run.staging_dir.get(), run.file_name}, options, rows); });
    if (!header) return fail(std::move(header.error()));
    run.header = *header;
    // The writer's column buffers (freed by its worker threads, whose
    // arenas would keep them) are handed back now, or they would stay
    // resident for the rest of the commit.
    platform::hand_back_freed_memory();
    return check_cancellation(cancel);
}

// Each stretch of consecutive covered inserts of one table left as its
// first insert, the stretch's length noted in the run: a large load's write
// list (72 bytes an insert) is not held through the rest of the commit.
void merge_covered_inserts(std::vector<StagedWrite>& writes, SpilledInserts& spilled) {
    if (spilled.tables.empty()) return;
    std::map<std::uint64_t, StagedRun*> runs;
    for (StagedRun& run : spilled.runs) runs.emplace(run.table_id, &run);
    // The run covering a write, none for a write no run covers. Writes come
    // in stretches of one table (a load is one), so the last table's run is
    // kept instead of being looked up for each write.
    std::optional<std::uint64_t> last_table;
    StagedRun* last_run = nullptr;
    const auto covering = [&](const StagedWrite& write) -> StagedRun* {
        if (!std::holds_alternative<staged_op::Insert>(write.op)) return nullptr;
        if (last_table != write.table_id) {
            const auto found = runs.find(write.table_id);
            last_run = found == runs.end() ? nullptr : found->second;
            last_table = write.table_id;
        }
        return last_run;
    };
    std::size_t kept_count = 0;
    StagedRun* stretch = nullptr;
    for (const StagedWrite& write : writes) {
        StagedRun* run = covering(write);
        if (run == nullptr || run != stretch) ++kept_count;
        stretch = run;
    }
    std::vector<StagedWrite> kept;
    kept.reserve(kept_count);
    stretch = nullptr;
    for (StagedWrite& write : writes) {
        StagedRun* run = covering(write);
        if (run == nullptr) {
            stretch = nullptr;
            kept.push_back(std::move(write));
            continue;
        }
        if (stretch == run) {
            ++run->insert_stretches.back();
            continue;
        }
        stretch = run;
        run->insert_stretches.push_back(1);
        kept.push_back(std::move(write));
    }
    writes = std::move(kept);
}

// A few writes whose inserts come, all tables together, to no more than the
// lowest threshold any table can have: no table's share passes its own, so
// no run is written, and no table need be looked up or locked to know it.
bool nothing_spills(const DatabaseCore& core, std::span<const StagedWrite> writes, bool flushes_after_commit) {
    if (writes.size() > kFewWrites) return false;
    const std::uint64_t lowest = flushes_after_commit ? std::min(core.spill_threshold(), kDefaultFlushThresholdBytes)
                                                      : core.spill_threshold();
    std::uint64_t estimated = 0;
    for (const StagedWrite& write : writes) {
        const auto* insert = std::get_if<staged_op::Insert>(&write.op);
        if (insert == nullptr) continue;
        estimated = saturating_add_u64(estimated, staged_insert_bytes(insert->cells));
        if (estimated > lowest) return false;
    }
    return true;
}

}  // namespace

std::uint64_t table_spill_threshold(const DatabaseCore& core, const TableEngine& table, bool flushes_after_commit) {
    if (!flushes_after_commit) return core.spill_threshold();
    const std::uint64_t flush = std::max(table.memory().flush_threshold_bytes, kDefaultFlushThresholdBytes);
    return std::min(core.spill_threshold(), flush);
}

std::uint64_t table_spill_threshold(const CoreTransaction& txn, const TableEngine& table) {
    return table_spill_threshold(txn.database->core(), table, txn.flushes_after_commit);
}

std::uint64_t staged_insert_bytes(std::span<const Cell> cells) {
    const std::uint64_t staged = sizeof(StagedWrite) + cells.size() * sizeof(Cell);
    return saturating_add_u64(estimate_row_bytes(cells | std::views::transform(&Cell::value)), staged);
}

Result<SpilledInserts> write_large_inserts(const DatabaseCore& core, std::uint64_t txn_id,
                                           std::vector<StagedWrite>& writes,
                                           const std::map<std::uint64_t, TableHandle>& table_handles,
                                           const CancellationScope* cancel, StagedInsertPack* pack,
                                           bool flushes_after_commit) {
    if (pack != nullptr) {
        if (pack->at() >= writes.size() || writes[pack->at()].table_id != pack->table_id() ||
            !std::holds_alternative<staged_op::Insert>(writes[pack->at()].op)) {
            platform::invariant_failed("packed inserts lost the write standing for them");
        }
        const auto handle = table_handles.find(pack->table_id());
        Result<bool> fits = false;
        if (handle != table_handles.end()) fits = packed_rows_fit(handle->second, *pack, cancel);
        if (!fits) return fail(std::move(fits.error()));
        if (!*fits) {
            // Listed again, the rows take the path of staged inserts.
            unpack_staged_inserts(writes, *pack);
            pack = nullptr;
        }
    }
    if (pack == nullptr && nothing_spills(core, writes, flushes_after_commit)) {
        // A write set that spills nothing still answers a cancellation, as the per-table walk does.
        if (!writes.empty()) {
            if (auto live = check_cancellation(cancel); !live) return fail(std::move(live.error()));
        }
        return SpilledInserts{};
    }
    std::map<std::uint64_t, TableInserts> by_table;
    // The last insert's table: a load's inserts are one stretch of a table,
    // whose entry is then found once (entries of a map stay where they are).
    std::optional<std::uint64_t> last_table;
    TableInserts* last_inserts = nullptr;
    for (std::size_t at = 0; at < writes.size(); ++at) {
        if (auto live = check_cancellation_every_256(cancel, at); !live) return fail(std::move(live.error()));
        const StagedWrite& write = writes[at];
        if (std::holds_alternative<staged_op::Truncate>(write.op)) {
            if (auto found = by_table.find(write.table_id); found != by_table.end()) found->second.truncated_after = true;
        } else if (const auto* insert = std::get_if<staged_op::Insert>(&write.op)) {
            if (last_table != write.table_id) {
                const auto [entry, added] = by_table.try_emplace(write.table_id);
                last_inserts = &entry->second;
                last_table = write.table_id;
                if (added) {
                    const auto handle = table_handles.find(write.table_id);
                    last_inserts->threshold = core.spill_threshold();
                    if (handle != table_handles.end()) {
                        const TableLockGuard guard = lock_table(handle->second);
                        last_inserts->threshold = table_spill_threshold(core, guard.table(), flushes_after_commit);
                    }
                }
            }
            TableInserts& inserts = *last_inserts;
            if (pack != nullptr && at == pack->at()) {
                // The packed rows were judged above the threshold as staged.
                inserts.packed = pack;
                inserts.estimated_bytes = UINT64_MAX;
            }
            // Past the threshold the answer is known: the rest of a large
            // load is not measured.
            if (inserts.estimated_bytes <= inserts.threshold) {
                inserts.estimated_bytes = saturating_add_u64(inserts.estimated_bytes, staged_insert_bytes(insert->cells));
            }
            inserts.positions.push_back(at);
        }
    }
    SpilledInserts out;
    // Every table's rows are prepared and packed (their cells moved out of
    // the write list) and the write list merged before any run is written:
    // the list (72 bytes an insert) is not held beside the writes.
    std::vector<RunBasis> bases;
    std::size_t index = 0;
    for (const auto& [table_id, inserts] : by_table) {
        if (auto live = check_cancellation_every_256(cancel, index++); !live) return fail(std::move(live.error()));
        if (inserts.estimated_bytes <= inserts.threshold || inserts.truncated_after) continue;
        const auto handle = table_handles.find(table_id);
        if (handle == table_handles.end()) continue;
        if (!out.registration) out.registration.emplace(core.run_writers()->register_writer(txn_id));
        StagedRun run;
        run.table_id = table_id;
        auto basis = prepare_run_rows(handle->second, txn_id, inserts, writes, cancel, run);
        if (!basis) return fail(std::move(basis.error()));
        if (!*basis) continue;
        Result<void> packed = inserts.packed != nullptr
                                  ? adopt_packed_rows(**basis, *inserts.packed, writes[inserts.positions[0]], cancel, run)
                                  : pack_run_rows(**basis, inserts.positions, writes, cancel, run);
        if (!packed) return fail(std::move(packed.error()));
        bases.push_back(std::move(**basis));
        out.runs.push_back(std::move(run));
        out.tables.insert(table_id);
    }
    by_table.clear();
    merge_covered_inserts(writes, out);
    // The one write standing for packed rows stands for all of them.
    for (StagedRun& run : out.runs) {
        if (pack != nullptr && run.table_id == pack->table_id()) run.insert_stretches = {run.rows.size()};
    }
    // The staged cells are handed back before the first writer starts; a
    // commit that spills nothing trims nothing (a trim walks the whole heap,
    // milliseconds once it is large).
    if (!out.runs.empty()) platform::hand_back_freed_memory();
    // A commit whose rows make one record in all has it decompressed once,
    // here, into the record the log takes later whatever is done: its run
    // is written from it in place, with no block decompressed once a
    // column, at no higher peak. Rows of several records stay compressed,
    // each record made only as the log takes it, so that they are never
    // all held plain at once.
    if (out.runs.size() == 1 && out.runs[0].rows.record_count() == 1) out.runs[0].rows.unpack_records();
    for (std::size_t i = 0; i < out.runs.size(); ++i) {
        if (auto written = write_table_run(bases[i], cancel, out.runs[i]); !written) {
            return fail(std::move(written.error()));
        }
    }
    return out;
}

}  // namespace rerazuder::core
