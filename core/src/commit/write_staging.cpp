/*
 * Turns requests to change existing rows into entries at the end of `txn.writes`. A row operation
 * passes its permission check, resolves the table name to an id and is refused if the write set
 * already truncates that table. Where old cells are needed, they are read under the table lock at
 * the transaction's read point and the row is noted in `txn.read_set`. Truncates make the opposite
 * check, looking for entries already staged on their table. Materialized-view entries go to a list
 * of their own, `txn.materialized_views`.
 */
#include "core/src/commit/write_staging.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/src/access/authorization.h"
#include "core/src/access/column_grants.h"
#include "core/src/database/table_lookup.h"
#include "core/src/table/table_reads.h"

namespace rerazuder::core {

namespace {

bool is_truncate(const StagedWrite& write) { return std::holds_alternative<staged_op::Truncate>(write.op); }

Result<void> authorize(const CoreTransaction& txn, const Permission& required) {
    return authorize_principal(*txn.database, txn.principal, required);
}

// Authorization, the live table's id and truncate exclusivity: the common
// start of every row operation here.
Result<std::uint64_t> resolve_row_table(const CoreTransaction& txn, std::string_view table) {
    // No permission is checked in this step itself: deletes are authorized in resolve_delete_table
    // and updates column by column in stage_row_updates, both before they come here.
    auto table_id = table_id_by_name(txn.database->core(), table);
    if (!table_id) return table_id;
    if (auto refused = refuse_after_truncate(txn, *table_id); !refused) return fail(std::move(refused.error()));
    return table_id;
}

// The permission is judged on the name alone, before the name is looked up, so a principal without
// the delete right gets the authorization error rather than a lookup error.
Result<std::uint64_t> resolve_delete_table(const CoreTransaction& txn, std::string_view table) {
    if (auto allowed = authorize(txn, Permission::delete_rows(std::string(table))); !allowed) {
        return fail(std::move(allowed.error()));
    }
    return resolve_row_table(txn, table);
}

}  // namespace

Result<void> authorize_write_columns(const CoreTransaction& txn, std::string_view table, ColumnAccessKind command,
                                     const std::vector<Cell>& cells) {
    // A principal whose column grants are waived passes at once, and the column list is never
    // built.
    if (column_grants_waived(*txn.database, txn.principal)) return {};
    std::vector<std::uint16_t> columns;
    columns.reserve(cells.size());
    for (const Cell& cell : cells) columns.push_back(cell.column_id);
    return authorize_table_columns(*txn.database, table, command, columns, txn.principal);
}

Result<std::uint64_t> building_table_id_by_name(const DatabaseCore& core, std::string_view name) {
    // The flag selects tables being built. Row operations resolve names through table_id_by_name
    // instead, so the two kinds of table are reached by separate paths.
    const std::optional<std::uint64_t> table_id = catalog_table_id(core, name, true);
    if (!table_id) return fail(Error::not_found(fmt::format("building table {} not found", name)));
    return *table_id;
}

bool stages_truncate(const CoreTransaction& txn, std::uint64_t table_id) {
    // Walks the write set until it finds a match. The row operations here ask once per call, not
    // once per row, so a long list of row ids does not repeat the walk.
    return std::ranges::any_of(
        txn.writes, [&](const StagedWrite& write) { return write.table_id == table_id && is_truncate(write); });
}

Result<void> refuse_after_truncate(const CoreTransaction& txn, std::uint64_t table_id) {
    if (stages_truncate(txn, table_id)) return fail(Error::invalid_argument(std::string(kTruncateCombinedText)));
    return {};
}

// The result has two layers: an error when no read point can be had, and an empty optional when
// the row is not visible. Callers must test both before using the cells. The callers here pass the
// table from a lock guard, so they hold its lock during the read.
Result<std::optional<std::vector<Cell>>> visible_row_cells(const CoreTransaction& txn, const TableEngine& table,
                                                           std::uint64_t row_id) {
    auto at = staging_read_point(txn);
    if (!at) return fail(std::move(at.error()));
    const std::optional<RowVersion> version = locate_row_versions(table, row_id, *at);
    if (!version) return std::optional<std::vector<Cell>>();
    return std::optional<std::vector<Cell>>(cells_of(version->row.columns));
}

Result<void> stage_truncate(CoreTransaction& txn, std::string_view table) {
    if (auto allowed = authorize(txn, Permission::admin()); !allowed) return allowed;
    auto table_id = table_id_by_name(txn.database->core(), table);
    if (!table_id) return fail(std::move(table_id.error()));
    // Only entries other than truncates block. With a delete on table 7 and a truncate on table 8
    // staged, truncating 7 is refused while truncating 8 again is accepted.
    const bool combined = std::ranges::any_of(
        txn.writes, [&](const StagedWrite& write) { return write.table_id == *table_id && !is_truncate(write); });
    if (combined) return fail(Error::invalid_argument(std::string(kTruncateCombinedText)));
    txn.writes.push_back(StagedWrite{*table_id, staged_op::Truncate{}});
    return {};
}

Result<void> stage_building_truncate(CoreTransaction& txn, std::string_view building_table) {
    if (auto allowed = authorize(txn, Permission::ddl()); !allowed) return allowed;
    auto table_id = building_table_id_by_name(txn.database->core(), building_table);
    if (!table_id) return fail(std::move(table_id.error()));
    // Stricter than stage_truncate: any entry on the table counts, an earlier truncate included,
    // so a second truncate of the same building table is refused with the same message.
    const bool staged =
        std::ranges::any_of(txn.writes, [&](const StagedWrite& write) { return write.table_id == *table_id; });
    if (staged) {
        return fail(Error::invalid_argument("building-table truncate must be staged before replacement rows"));
    }
    txn.writes.push_back(StagedWrite{*table_id, staged_op::Truncate{}});
    return {};
}

Result<void> stage_delete_rows(CoreTransaction& txn, std::string_view table, const std::vector<std::uint64_t>& row_ids) {
    auto table_id = resolve_delete_table(txn, table);
    if (!table_id) return fail(std::move(table_id.error()));
    // The rows are not read, so they are not added to the read set either, unlike in
    // stage_delete_rows_with_images.
    for (const std::uint64_t row_id : row_ids) txn.writes.push_back(StagedWrite{*table_id, staged_op::Delete{row_id}});
    return {};
}

Result<std::vector<std::vector<Cell>>> stage_delete_rows_with_images(CoreTransaction& txn, std::string_view table,
                                                                     const std::vector<std::uint64_t>& row_ids) {
    auto table_id = resolve_delete_table(txn, table);
    if (!table_id) return fail(std::move(table_id.error()));
    auto handle = table_handle_by_id(txn.database->core(), *table_id);
    if (!handle) return fail(std::move(handle.error()));
    std::vector<std::vector<Cell>> images;
    {
        // One hold of the table lock covers all the reads, and the inner block releases it before
        // the write set is extended.
        const TableLockGuard guard = lock_table(*handle);
        for (const std::uint64_t row_id : row_ids) {
            auto visible = visible_row_cells(txn, guard.table(), row_id);
            if (!visible) return fail(std::move(visible.error()));
            // Invisible rows are skipped, so images cannot be matched to row ids by position: for
            // ids 5, 9 and 12 with 9 invisible, the image of 12 is at index 1.
            if (!*visible) continue;
            images.push_back(std::move(**visible));
            txn.read_set.emplace(*table_id, row_id);
        }
    }
    // Kept apart from the reading loop so that a read failing halfway leaves the write set as it
    // was. It runs over every id, including those that gave no image.
    for (const std::uint64_t row_id : row_ids) txn.writes.push_back(StagedWrite{*table_id, staged_op::Delete{row_id}});
    return images;
}

Result<std::vector<std::vector<Cell>>> stage_row_updates(CoreTransaction& txn, std::string_view table,
                                                         const std::vector<RowUpdate>& updates) {
    // The columns of every update are authorized before the table is resolved or a row is read, so
    // one refused update stops the whole call early.
    for (const RowUpdate& update : updates) {
        if (auto allowed = authorize_write_columns(txn, table, ColumnAccessKind::Update, update.cells); !allowed) {
            return fail(std::move(allowed.error()));
        }
    }
    auto table_id = resolve_row_table(txn, table);
    if (!table_id) return fail(std::move(table_id.error()));
    auto handle = table_handle_by_id(txn.database->core(), *table_id);
    if (!handle) return fail(std::move(handle.error()));
    std::vector<std::vector<Cell>> new_rows;
    // Entries gather here rather than in `txn.writes`: if the third update names a row that is not
    // visible, the first two are dropped with this vector.
    std::vector<StagedWrite> staged;
    {
        const TableLockGuard guard = lock_table(*handle);
        for (const RowUpdate& update : updates) {
            auto visible = visible_row_cells(txn, guard.table(), update.row_id);
            if (!visible) return fail(std::move(visible.error()));
            if (!*visible) return fail(Error::not_found(fmt::format("row {} not found", update.row_id)));
            txn.read_set.emplace(*table_id, update.row_id);
            std::vector<Cell> row = overlay_cells(std::move(**visible), update.cells);
            // This must copy, and must come before the next statement, which moves `row` into the
            // staged entry.
            new_rows.push_back(row);
            // The entry carries the complete row together with the ids of just the columns the
            // update named, since the full row alone would not tell which cells were set.
            staged.push_back(StagedWrite{*table_id, staged_op::Update{std::move(row), column_ids_of(update.cells),
                                                                      update.row_id}});
        }
    }
    // Reached only once every update has succeeded.
    std::ranges::move(staged, std::back_inserter(txn.writes));
    return new_rows;
}

Result<void> stage_materialized_view_entry(CoreTransaction& txn, MaterializedViewEntry entry) {
    if (auto allowed = authorize(txn, Permission::ddl()); !allowed) return allowed;
    if (!table_id_by_name(txn.database->core(), entry.name)) {
        return fail(Error::not_found(fmt::format("materialized view table {} not found", entry.name)));
    }
    // Erasing before appending keeps at most one entry per view name, the newest, at the end of
    // the list. `entry` may be moved only after this, because the comparison reads its name.
    std::erase_if(txn.materialized_views,
                  [&](const MaterializedViewEntry& staged) { return staged.name == entry.name; });
    txn.materialized_views.push_back(std::move(entry));
    return {};
}

// Later patch cells win. Base cells 1:a and 2:b with the patch 2:x, 4:y, 2:z give 1:a, 2:z, 4:y: x
// replaces b, y is added, then z replaces x.
std::vector<Cell> overlay_cells(std::vector<Cell> base, const std::vector<Cell>& patch) {
    for (const Cell& cell : patch) {
        std::erase_if(base, [&](const Cell& existing) { return existing.column_id == cell.column_id; });
        base.push_back(cell);
    }
    // Replaced cells were appended at the end, so the column order has to be restored here.
    return sorted_cells(std::move(base));
}

std::vector<std::uint16_t> column_ids_of(const std::vector<Cell>& cells) {
    std::vector<std::uint16_t> ids;
    ids.reserve(cells.size());
    for (const Cell& cell : cells) ids.push_back(cell.column_id);
    std::ranges::sort(ids);
    // unique drops only adjacent repeats, which is why the ids are sorted first: 4, 2, 4 becomes
    // 2, 4, 4 and then 2, 4.
    const auto repeated = std::ranges::unique(ids);
    ids.erase(repeated.begin(), repeated.end());
    return ids;
}

}  // namespace rerazuder::core
