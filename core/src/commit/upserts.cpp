#include "core/src/commit/upserts.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/src/access/authorization.h"
#include "core/src/access/column_grants.h"
#include "core/src/catalog/table_entry.h"
#include "core/src/commit/packable_inserts.h"
#include "core/src/commit/spill_staging.h"
#include "core/src/commit/staged_insert_pack.h"
#include "core/src/commit/write_staging.h"
#include "core/src/database/table_lookup.h"
#include "core/src/database/table_read_lock.h"
#include "core/src/execution/clock.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/staged_row_values.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_writes.h"
#include "core/src/table/row_visitors/statement_bytes.h"

namespace rerazuder::core {

namespace {

// The first cell of `column_id`, if any.
const Cell* cell_of(const std::vector<Cell>& cells, std::uint16_t column_id) {
    const auto it = std::ranges::find(cells, column_id, &Cell::column_id);
    return it == cells.end() ? nullptr : &*it;
}

// Whether a new row of the table gains no cell before it is validated: the
// table has no AUTO_INCREMENT counter and no column default to fill.
bool fills_no_cells(const TableEngine& table) {
    if (table.keys().auto_increment.state != AutoIncState::Absent) return false;
    return std::ranges::none_of(table.schema().columns, [](const ColumnDef& column) {
        return column.default_value.has_value() && !column.flags.auto_increment();
    });
}

// Such a row keeps its cells as given: only the writable check applies.
Result<std::optional<std::int64_t>> keep_given_cells(const TableEngine& table) {
    if (auto writable = check_table_writable(table); !writable) return fail(std::move(writable.error()));
    return std::optional<std::int64_t>();
}

// Fills the AUTO_INCREMENT value and the defaults of a new row from the live
// table, under its lock; returns the value assigned. The values move into
// `scratch` and back into `cells` in place: a caller filling many rows
// passes one scratch for all, so a row costs no allocation here unless it
// gains cells.
Result<std::optional<std::int64_t>> fill_new_row(TableLockGuard& guard, std::vector<Cell>& cells,
                                                 RowCells& scratch) {
    if (fills_no_cells(guard.table())) return keep_given_cells(guard.table());
    TableEngine& table = table_engine_make_mut(guard);
    scratch.clear();
    scratch.reserve(cells.size());
    for (Cell& cell : cells) scratch.emplace_back(cell.column_id, std::move(cell.value));
    auto assigned = assign_auto_increment(table, scratch);
    Result<void> filled = assigned ? apply_column_defaults(table, scratch) : Result<void>();
    if (scratch.size() > cells.size()) cells.reserve(scratch.size());
    cells.resize(scratch.size());
    for (std::size_t i = 0; i < scratch.size(); ++i) {
        cells[i].column_id = scratch[i].first;
        cells[i].value = std::move(scratch[i].second);
    }
    scratch.clear();
    if (!assigned) return assigned;
    if (!filled) return fail(std::move(filled.error()));
    return assigned;
}

Result<std::optional<std::int64_t>> fill_new_row(TableLockGuard& guard, std::vector<Cell>& cells) {
    // A row staged by itself borrows its thread's scratch, so a call per
    // row allocates none; taken out while in use, a nested fill (none is
    // known) would start from an empty one. A row that gains no cell needs
    // none.
    if (fills_no_cells(guard.table())) return keep_given_cells(guard.table());
    thread_local RowCells kept;
    RowCells scratch = std::exchange(kept, {});
    auto filled = fill_new_row(guard, cells, scratch);
    kept = std::move(scratch);
    return filled;
}

Result<std::optional<std::int64_t>> fill_new_row(const TableHandle& handle, std::vector<Cell>& cells) {
    // A row that gains no cell (the usual one) has the table read under the
    // lock alone; a fill takes the guard, and judges again under it.
    {
        const TableReadLock read(handle);
        if (fills_no_cells(read.table())) return keep_given_cells(read.table());
    }
    TableLockGuard guard = lock_table(handle);
    return fill_new_row(guard, cells);
}

Error duplicate_ctas_key() { return Error::invalid_argument("duplicate CTAS primary key"); }

}  // namespace

LockTarget auto_increment_barrier(std::uint64_t table_id) {
    return lock_target::Barrier{fmt::format("sequence:auto_inc:{}", table_id)};
}

namespace {

// The table's AUTO_INCREMENT column, if it has one.
std::optional<std::uint16_t> auto_increment_column_of(const CoreTransaction& txn, std::uint64_t table_id) {
    std::optional<std::uint16_t> auto_increment_column;
    txn.database->core().catalog().read([&](const Catalog& catalog) {
        const auto entry = std::ranges::find(catalog.tables, table_id, &CatalogEntry::table_id);
        if (entry == catalog.tables.end()) return;
        const auto column = std::ranges::find_if(entry->schema.columns,
                                                 [](const ColumnDef& c) { return c.flags.auto_increment(); });
        if (column != entry->schema.columns.end()) auto_increment_column = column->id;
    });
    return auto_increment_column;
}

// What an insert stages into: the live table of that name and its
// AUTO_INCREMENT column, read from the catalog at once. NotFound
// "table {} not found", as table_id_by_name.
struct InsertTarget {
    std::uint64_t table_id = 0;
    std::optional<std::uint16_t> auto_increment_column;
};

Result<InsertTarget> insert_target(const CoreTransaction& txn, std::string_view table) {
    std::optional<InsertTarget> target;
    txn.database->core().catalog().read([&](const Catalog& catalog) {
        const CatalogEntry* entry = find_live_table(catalog.tables, table);
        if (entry == nullptr) return;
        target.emplace();
        target->table_id = entry->table_id;
        const auto column = std::ranges::find_if(entry->schema.columns,
                                                 [](const ColumnDef& c) { return c.flags.auto_increment(); });
        if (column != entry->schema.columns.end()) target->auto_increment_column = column->id;
    });
    if (!target) return fail(Error::not_found(fmt::format("table {} not found", table)));
    return *target;
}

// The target kept for `table` while the catalog and the mounted tables are
// as they were when it was read; none otherwise.
const StagingTarget* kept_staging_target(const CoreTransaction& txn, std::string_view table) {
    const DatabaseCore& core = txn.database->core();
    for (const StagingTarget& kept : txn.staging_targets) {
        if (kept.table != table) continue;
        if (kept.catalog_installs != core.catalog().installs()) return nullptr;
        if (kept.mount_changes != core.mounted_tables().changes()) return nullptr;
        return &kept;
    }
    return nullptr;
}

// Keeps what was resolved for `table`, read while the counters stood at the
// values given; a transaction writing many tables keeps the last few.
const StagingTarget& keep_staging_target(CoreTransaction& txn, std::string_view table, std::uint64_t catalog_installs,
                                         std::uint64_t mount_changes, const InsertTarget& target, TableHandle handle) {
    constexpr std::size_t kKeptTargets = 8;
    std::erase_if(txn.staging_targets, [&](const StagingTarget& kept) { return kept.table == table; });
    if (txn.staging_targets.size() >= kKeptTargets) txn.staging_targets.erase(txn.staging_targets.begin());
    // Judged from the table as it is now, after the counters were read: a
    // schema changed since then has changed them too.
    bool fills_none = false;
    bool stages_packed = false;
    {
        const TableReadLock read(handle);
        fills_none = fills_no_cells(read.table());
        stages_packed = !target.auto_increment_column && fills_none && table_stages_packed(read.table(), true);
    }
    return txn.staging_targets.emplace_back(StagingTarget{std::string(table), catalog_installs, mount_changes,
                                                          target.table_id, target.auto_increment_column,
                                                          std::move(handle), fills_none, stages_packed});
}

// authorize_write_columns for an insert, the column list in a buffer of the
// thread's own: a call per row allocates none.
Result<void> authorize_insert_columns(const CoreTransaction& txn, std::string_view table,
                                      const std::vector<Cell>& cells) {
    if (column_grants_waived(*txn.database, txn.principal)) return {};
    thread_local std::vector<std::uint16_t> kept;
    std::vector<std::uint16_t> columns = std::exchange(kept, {});
    columns.clear();
    for (const Cell& cell : cells) columns.push_back(cell.column_id);
    auto allowed = authorize_table_columns(*txn.database, table, ColumnAccessKind::Insert, columns, txn.principal);
    kept = std::move(columns);
    return allowed;
}

// Whether the cells bring no value for the AUTO_INCREMENT column (the first
// cell of that column decides; Null counts as none).
bool needs_auto_increment(std::optional<std::uint16_t> auto_increment_column, const std::vector<Cell>& cells) {
    if (!auto_increment_column) return false;
    const Cell* given = cell_of(cells, *auto_increment_column);
    return given == nullptr || given->value.is_null();
}

// Takes the table's auto-increment barrier for the transaction, held until
// the transaction ends; taking it again is granted at once. The lock
// manager's errors pass through.
Result<void> take_auto_increment_barrier(const CoreTransaction& txn, std::uint64_t table_id) {
    if (!txn.txn_id) {
        return fail(Error::invalid_argument(fmt::format("transaction has no id: {}", txn.begin_error.value_or(""))));
    }
    return acquire_transaction_lock(*txn.database->core().lock_manager(), *txn.txn_id,
                                    auto_increment_barrier(table_id), true);
}

// The barrier, when the table has an AUTO_INCREMENT column and the cells
// bring no value for it.
Result<void> lock_auto_increment_key(const CoreTransaction& txn, std::uint64_t table_id,
                                     const std::vector<Cell>& cells) {
    if (!needs_auto_increment(auto_increment_column_of(txn, table_id), cells)) return {};
    return take_auto_increment_barrier(txn, table_id);
}

// The live row holding the cells' primary key, when it is also visible at
// the transaction's snapshot (then added to the read set). None without a
// primary-key column, without a primary-key value, or when no such row is
// found.
Result<std::optional<ExistingRow>> find_row_by_primary_key(CoreTransaction& txn, const TableHandle& handle,
                                                          const std::vector<Cell>& cells, std::uint64_t table_id) {
    const TableLockGuard guard = lock_table(handle);
    const TableEngine& table = guard.table();
    const ColumnDef* pk = table.schema().primary_key_column();
    if (pk == nullptr) return std::optional<ExistingRow>();
    const Cell* key_cell = cell_of(cells, pk->id);
    if (key_cell == nullptr || key_cell->value.is_null()) return std::optional<ExistingRow>();
    const TableRowLookup found = lookup_table_row(table, value_key_bytes(key_cell->value), unix_nanos_now());
    if (!found.live || !found.row_id) return std::optional<ExistingRow>();
    auto visible = visible_row_cells(txn, table, *found.row_id);
    if (!visible) return fail(std::move(visible.error()));
    if (!*visible) return std::optional<ExistingRow>();
    txn.read_set.emplace(table_id, *found.row_id);
    return std::optional<ExistingRow>(ExistingRow{*found.row_id, std::move(**visible)});
}

}  // namespace

Result<UpsertResult> stage_upsert(CoreTransaction& txn, std::string_view table, std::vector<Cell> row,
                                  const std::optional<std::vector<Cell>>& update) {
    if (auto allowed = authorize_write_columns(txn, table, ColumnAccessKind::Insert, row); !allowed) {
        return fail(std::move(allowed.error()));
    }
    auto table_id = table_id_by_name(txn.database->core(), table);
    if (!table_id) return fail(std::move(table_id.error()));
    if (auto locked = lock_auto_increment_key(txn, *table_id, row); !locked) return fail(std::move(locked.error()));
    if (auto refused = refuse_after_truncate(txn, *table_id); !refused) return fail(std::move(refused.error()));
    auto handle = table_handle_by_id(txn.database->core(), *table_id);
    if (!handle) return fail(std::move(handle.error()));
    auto existing = find_row_by_primary_key(txn, *handle, row, *table_id);
    if (!existing) return fail(std::move(existing.error()));

    if (!*existing) {
        auto assigned = fill_new_row(*handle, row);
        if (!assigned) return fail(std::move(assigned.error()));
        UpsertResult result{*assigned, sorted_cells(row), UpsertOutcome::Inserted};
        txn.writes.emplace_back(*table_id, staged_op::Insert{std::move(row)});
        return result;
    }
    ExistingRow& current = **existing;
    if (!update) return UpsertResult{std::nullopt, std::move(current.cells), UpsertOutcome::Unchanged};
    if (auto allowed = authorize_write_columns(txn, table, ColumnAccessKind::Update, *update); !allowed) {
        return fail(std::move(allowed.error()));
    }
    std::vector<Cell> new_row = overlay_cells(current.cells, *update);
    if (same_cells(current.cells, new_row)) {
        return UpsertResult{std::nullopt, std::move(current.cells), UpsertOutcome::Unchanged};
    }
    UpsertResult result{std::nullopt, new_row, UpsertOutcome::Updated};
    txn.writes.push_back(
        StagedWrite{*table_id, staged_op::Update{std::move(new_row), column_ids_of(*update), current.row_id}});
    return result;
}

namespace {

// The target of a table no kept one stands for: read from the catalog,
// its barrier taken, kept. Out of line: inlined, the catalog read's setup
// was made on every call, the calls that find their target kept too.
[[gnu::noinline]] Result<const StagingTarget*> resolve_staging_target(CoreTransaction& txn, std::string_view table,
                                                                     const std::vector<Cell>& cells) {
    const DatabaseCore& core = txn.database->core();
    const std::uint64_t catalog_installs = core.catalog().installs();
    const std::uint64_t mount_changes = core.mounted_tables().changes();
    auto target = insert_target(txn, table);
    if (!target) return fail(std::move(target.error()));
    if (needs_auto_increment(target->auto_increment_column, cells)) {
        if (auto locked = take_auto_increment_barrier(txn, target->table_id); !locked) {
            return fail(std::move(locked.error()));
        }
    }
    auto found = table_handle_by_id(core, target->table_id);
    if (!found) return fail(std::move(found.error()));
    return &keep_staging_target(txn, table, catalog_installs, mount_changes, *target, std::move(*found));
}

// What a call per row (the kit's insert) stages into: one catalog read gives
// the table and its AUTO_INCREMENT column, kept with its handle for the next
// rows while neither the catalog nor the mounted tables change. The row's
// columns authorized and its auto-increment barrier taken first. The kept
// target is used in place: nothing after changes the list.
Result<const StagingTarget*> authorized_staging_target(CoreTransaction& txn, std::string_view table,
                                                       const std::vector<Cell>& cells) {
    if (auto allowed = authorize_insert_columns(txn, table, cells); !allowed) return fail(std::move(allowed.error()));
    const StagingTarget* kept = kept_staging_target(txn, table);
    if (kept == nullptr) return resolve_staging_target(txn, table, cells);
    if (needs_auto_increment(kept->auto_increment_column, cells)) {
        if (auto locked = take_auto_increment_barrier(txn, kept->table_id); !locked) return fail(std::move(locked.error()));
    }
    return kept;
}

// fill_new_row into the target's table. A row of a table judged, with its
// target, to gain no cell keeps its cells as given: only the table's
// writable state is read for it.
Result<std::optional<std::int64_t>> fill_new_row(const StagingTarget& target, std::vector<Cell>& cells) {
    if (!target.fills_no_cells) return fill_new_row(target.handle, cells);
    const TableReadLock read(target.handle);
    return keep_given_cells(read.table());
}

}  // namespace

Result<std::optional<std::int64_t>> stage_insert(CoreTransaction& txn, std::string_view table,
                                                 std::vector<Cell> cells) {
    auto kept = authorized_staging_target(txn, table, cells);
    if (!kept) return fail(std::move(kept.error()));
    auto assigned = fill_new_row(**kept, cells);
    if (!assigned) return assigned;
    txn.writes.emplace_back((*kept)->table_id, staged_op::Insert{std::move(cells)});
    return assigned;
}

Result<void> stage_packable_insert(CoreTransaction& txn, std::string_view table, std::vector<Cell>& cells) {
    auto kept = authorized_staging_target(txn, table, cells);
    if (!kept) return fail(std::move(kept.error()));
    const StagingTarget& target = **kept;
    if (target.stages_packed) {
        // A row of a table judged, with its target, to take its rows packed
        // is staged as stage_inserts stages a batch of one: once the pack
        // holds the table's rows it is only appended.
        const TableReadLock read(target.handle);
        if (auto given = keep_given_cells(read.table()); !given) return fail(std::move(given.error()));
        StagedInsertPack* pack = txn.packed_inserts.get();
        if (pack != nullptr && pack->append_if_packable(target.table_id, txn.writes.size(), cells)) return {};
        stage_listed_or_packed_inserts(txn, target.table_id, read.table(),
                                       table_spill_threshold(txn, read.table()),
                                       std::span<std::vector<Cell>>(&cells, 1), PackedCells::Kept);
        return {};
    }
    {
        // As fill_new_row: a row that gains no cell has the table read
        // under the lock alone. Into a table that takes its rows packed it
        // is staged as stage_inserts stages a batch of one.
        const TableReadLock read(target.handle);
        if (fills_no_cells(read.table())) {
            if (auto given = keep_given_cells(read.table()); !given) return fail(std::move(given.error()));
            if (!target.auto_increment_column && table_stages_packed(read.table(), true)) {
                stage_listed_or_packed_inserts(txn, target.table_id, read.table(),
                                               table_spill_threshold(txn, read.table()),
                                               std::span<std::vector<Cell>>(&cells, 1), PackedCells::Kept);
                return {};
            }
            txn.writes.emplace_back(target.table_id, staged_op::Insert{std::move(cells)});
            return {};
        }
    }
    TableLockGuard guard = lock_table(target.handle);
    auto assigned = fill_new_row(guard, cells);
    if (!assigned) return fail(std::move(assigned.error()));
    txn.writes.emplace_back(target.table_id, staged_op::Insert{std::move(cells)});
    return {};
}

std::optional<PackedInsertAppender> PackedInsertAppender::open(CoreTransaction& txn, std::string_view table,
                                                               const std::vector<std::uint16_t>& columns) {
    const StagedInsertPack* pack = txn.packed_inserts.get();
    if (pack == nullptr || !pack->packing() || pack->at() + 1 != txn.writes.size()) return std::nullopt;
    // The batch's rows judged as stage_inserts judges them; a refusal is
    // left to it, to be given where it would have been.
    if (!column_grants_waived(*txn.database, txn.principal) &&
        !authorize_table_columns(*txn.database, table, ColumnAccessKind::Insert, columns, txn.principal)) {
        return std::nullopt;
    }
    auto table_id = table_id_by_name(txn.database->core(), table);
    if (!table_id || *table_id != pack->table_id() || auto_increment_column_of(txn, *table_id)) return std::nullopt;
    auto handle = table_handle_by_id(txn.database->core(), *table_id);
    if (!handle) return std::nullopt;
    const TableLockGuard guard = lock_table(*handle);
    if (!fills_no_cells(guard.table()) || !keep_given_cells(guard.table()) || !table_stages_packed(guard.table(), true)) {
        return std::nullopt;
    }
    return PackedInsertAppender(txn, *table_id);
}

bool PackedInsertAppender::append(std::span<const Cell> cells) {
    if (spent_) return false;
    StagedInsertPack* pack = txn_->packed_inserts.get();
    spent_ = pack == nullptr || !pack->append_if_packable(table_id_, txn_->writes.size(), cells);
    return !spent_;
}

Result<std::vector<std::optional<std::int64_t>>> stage_inserts(CoreTransaction& txn, std::string_view table,
                                                               std::vector<std::vector<Cell>> rows) {
    const auto same_columns = [](const std::vector<Cell>& a, const std::vector<Cell>& b) {
        return std::ranges::equal(a, b, {}, &Cell::column_id, &Cell::column_id);
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0 && same_columns(rows[i - 1], rows[i])) continue;
        if (auto allowed = authorize_write_columns(txn, table, ColumnAccessKind::Insert, rows[i]); !allowed) {
            return fail(std::move(allowed.error()));
        }
    }
    auto table_id = table_id_by_name(txn.database->core(), table);
    if (!table_id) return fail(std::move(table_id.error()));
    // One row that needs the barrier takes it for all.
    const std::optional<std::uint16_t> auto_increment_column = auto_increment_column_of(txn, *table_id);
    if (std::ranges::any_of(rows, [&](const auto& cells) { return needs_auto_increment(auto_increment_column, cells); })) {
        if (auto locked = take_auto_increment_barrier(txn, *table_id); !locked) return fail(std::move(locked.error()));
    }
    auto handle = table_handle_by_id(txn.database->core(), *table_id);
    if (!handle) return fail(std::move(handle.error()));
    std::vector<std::optional<std::int64_t>> assigned;
    assigned.reserve(rows.size());
    {
        TableLockGuard guard = lock_table(*handle);
        if (!rows.empty() && fills_no_cells(guard.table())) {
            // Every row keeps its cells as given (filling none changes
            // nothing): the table is judged writable once for the batch.
            auto kept = keep_given_cells(guard.table());
            if (!kept) return fail(std::move(kept.error()));
            assigned.resize(rows.size());
            if (table_stages_packed(guard.table(), true)) {
                stage_listed_or_packed_inserts(txn, *table_id, guard.table(),
                                               table_spill_threshold(txn, guard.table()), rows);
                return assigned;
            }
        } else {
            RowCells scratch;
            for (std::vector<Cell>& cells : rows) {
                auto filled = fill_new_row(guard, cells, scratch);
                if (!filled) return fail(std::move(filled.error()));
                assigned.push_back(*filled);
            }
        }
    }
    // Grown geometrically: a load staged a batch at a time stays linear.
    const std::size_t needed = txn.writes.size() + rows.size();
    if (txn.writes.capacity() < needed) txn.writes.reserve(std::max(needed, 2 * txn.writes.capacity()));
    for (std::vector<Cell>& cells : rows) txn.writes.emplace_back(*table_id, staged_op::Insert{std::move(cells)});
    return assigned;
}

Result<std::vector<std::optional<std::int64_t>>> stage_building_table_row_batch(
    CoreTransaction& txn, std::string_view building_table, std::vector<std::vector<Cell>> rows) {
    if (auto allowed = authorize_principal(*txn.database, txn.principal, Permission::ddl()); !allowed) {
        return fail(std::move(allowed.error()));
    }
    const DatabaseCore& core = txn.database->core();
    auto table_id = building_table_id_by_name(core, building_table);
    if (!table_id) return fail(std::move(table_id.error()));
    for (const std::vector<Cell>& cells : rows) {
        if (auto locked = lock_auto_increment_key(txn, *table_id, cells); !locked) return fail(std::move(locked.error()));
    }
    auto handle = table_handle_by_id(core, *table_id);
    if (!handle) return fail(std::move(handle.error()));
    const bool truncated = stages_truncate(txn, *table_id);

    std::vector<std::optional<std::int64_t>> assigned;
    assigned.reserve(rows.size());
    // The keys of the rows staged before and of the batch's rows, hashed: a
    // rebuild of n rows compares each key once, not with every earlier one.
    std::unordered_set<ByteKey, ByteKeyHash> keys;
    std::vector<ByteKey> row_keys;
    row_keys.reserve(rows.size());
    std::uint16_t key_column = 0;
    {
        TableLockGuard guard = lock_table(*handle);
        const ColumnDef* pk = guard.table().schema().primary_key_column();
        RowCells scratch;
        const int64_t now = unix_nanos_now();
        for (std::vector<Cell>& cells : rows) {
            auto filled = fill_new_row(guard, cells, scratch);
            if (!filled) return fail(std::move(filled.error()));
            assigned.push_back(*filled);
            if (pk == nullptr) return fail(Error::schema("CTAS build table has no primary key"));
            key_column = pk->id;
            const Cell* key_cell = cell_of(cells, key_column);
            if (key_cell == nullptr) return fail(Error::invalid_argument("CTAS primary key is missing"));
            if (key_cell->value.is_null()) return fail(Error::invalid_argument("CTAS primary key cannot be NULL"));
            ByteKey key = value_key_bytes(key_cell->value);
            if (!truncated && lookup_table_row(guard.table(), key, now).live) return fail(duplicate_ctas_key());
            row_keys.push_back(std::move(key));
        }
    }
    if (!rows.empty()) {
        keys.reserve(rows.size());
        for (const StagedWrite& write : txn.writes) {
            const auto* insert = std::get_if<staged_op::Insert>(&write.op);
            if (write.table_id != *table_id || insert == nullptr) continue;
            if (const Cell* staged_key = cell_of(insert->cells, key_column)) keys.insert(value_key_bytes(staged_key->value));
        }
        for (ByteKey& key : row_keys) {
            if (!keys.insert(std::move(key)).second) return fail(duplicate_ctas_key());
        }
    }
    const std::size_t needed = txn.writes.size() + rows.size();
    if (txn.writes.capacity() < needed) txn.writes.reserve(std::max(needed, 2 * txn.writes.capacity()));
    for (std::vector<Cell>& cells : rows) txn.writes.emplace_back(*table_id, staged_op::Insert{std::move(cells)});
    return assigned;
}

Result<std::optional<std::int64_t>> stage_building_table_rows(CoreTransaction& txn, std::string_view building_table,
                                                              std::vector<Cell> cells) {
    std::vector<std::vector<Cell>> rows;
    rows.push_back(std::move(cells));
    auto assigned = stage_building_table_row_batch(txn, building_table, std::move(rows));
    if (!assigned) return fail(std::move(assigned.error()));
    return assigned->front();
}

bool same_cells(const std::vector<Cell>& a, const std::vector<Cell>& b) {
    if (a.size() != b.size()) return false;
    return sorted_cells(a) == sorted_cells(b);
}

}  // namespace rerazuder::core
