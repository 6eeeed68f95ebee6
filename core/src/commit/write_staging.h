#pragma once

// Staging of the writes that change or remove existing rows: updates,
// deletes (plain and with before-images), truncates (also of tables being
// built) and materialized-view entries. Staging authorizes, resolves the
// table, reads what it needs at the transaction's snapshot and appends to the
// write set; it never touches the tables. A call appends its entries together
// at its end, so a failing call appends nothing (rows it read stay in the
// read set).

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/src/commit/core_transaction.h"
#include "core/src/security/column_access.h"
#include "core/src/database/table_handle.h"
#include "core/src/error.h"

namespace rerazuder::core {

// The one message of truncate exclusivity, in both directions.
inline constexpr std::string_view kTruncateCombinedText =
    "truncate cannot be combined with other writes on the same table";

// The principal's right to write the cells' columns of `table` with
// `command` (Insert or Update): the transaction's principal, else the
// session's, judged by its column grants.
Result<void> authorize_write_columns(const CoreTransaction& txn, std::string_view table, ColumnAccessKind command,
                                     const std::vector<Cell>& cells);

// The id of the first catalog table named `name` that is being built;
// NotFound "building table {} not found".
Result<std::uint64_t> building_table_id_by_name(const DatabaseCore& core, std::string_view name);

// Whether the write set truncates the table.
bool stages_truncate(const CoreTransaction& txn, std::uint64_t table_id);
// InvalidArgument kTruncateCombinedText when it does.
Result<void> refuse_after_truncate(const CoreTransaction& txn, std::uint64_t table_id);

// The cells of the row visible at the transaction's snapshot, ascending by
// column id; none when the row is not visible there.
Result<std::optional<std::vector<Cell>>> visible_row_cells(const CoreTransaction& txn, const TableEngine& table,
                                                           std::uint64_t row_id);

// Needs admin. Refused when the table has a staged entry other than a
// truncate; a second truncate is appended.
Result<void> stage_truncate(CoreTransaction& txn, std::string_view table);

// Needs ddl. The truncate of a building table must be its first entry:
// "building-table truncate must be staged before replacement rows".
Result<void> stage_building_truncate(CoreTransaction& txn, std::string_view building_table);

// One Delete per row id, in order, duplicates kept; row ids are not looked up.
Result<void> stage_delete_rows(CoreTransaction& txn, std::string_view table, const std::vector<std::uint64_t>& row_ids);

// As stage_delete_rows, returning the before-image of every row visible at
// the snapshot (an invisible row gives none but is still deleted) and adding
// the visible ones to the read set.
Result<std::vector<std::vector<Cell>>> stage_delete_rows_with_images(CoreTransaction& txn, std::string_view table,
                                                                     const std::vector<std::uint64_t>& row_ids);

struct RowUpdate {
    std::uint64_t row_id = 0;
    std::vector<Cell> cells;
};

// Each update overlays its cells on the row visible at the snapshot and
// stages the complete new row; the new rows are returned in order. NotFound
// "row {} not found" for a row not visible there, and nothing is staged.
Result<std::vector<std::vector<Cell>>> stage_row_updates(CoreTransaction& txn, std::string_view table,
                                                         const std::vector<RowUpdate>& updates);

// Needs ddl and a live table named like the view ("materialized view table
// {} not found"); replaces any earlier entry of that view.
Result<void> stage_materialized_view_entry(CoreTransaction& txn, MaterializedViewEntry entry);

// `base` with each patch cell in order replacing every cell of its column,
// ascending by column id.
std::vector<Cell> overlay_cells(std::vector<Cell> base, const std::vector<Cell>& patch);

// Column ids of `cells`, ascending, each once.
std::vector<std::uint16_t> column_ids_of(const std::vector<Cell>& cells);

}  // namespace rerazuder::core
