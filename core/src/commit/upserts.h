#pragma once

// Staging of the writes that create rows: the upsert (insert, update the row
// with the same primary key, or leave it), the insert of the transaction API
// and the rows of a table being built. AUTO_INCREMENT values and column
// defaults are filled at staging, under the table lock, while the
// transaction holds the table's auto-increment barrier, so two transactions
// that both need values take them one after the other.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/commit/core_transaction.h"
#include "core/src/database/table_handle.h"
#include "core/src/error.h"
#include "core/src/locks/lock_target.h"

namespace rerazuder::core {

enum class UpsertOutcome : std::uint8_t { Inserted = 0, Updated = 1, Unchanged = 2 };

struct UpsertResult {
    // The value given to the AUTO_INCREMENT column, if one was assigned.
    std::optional<std::int64_t> auto_increment;
    // The row as staged (or as it stands, when unchanged), ascending by
    // column id.
    std::vector<Cell> row;
    UpsertOutcome outcome = UpsertOutcome::Inserted;
};

// The barrier "sequence:auto_inc:{table id}".
LockTarget auto_increment_barrier(std::uint64_t table_id);

struct ExistingRow {
    std::uint64_t row_id = 0;
    std::vector<Cell> cells;
};

// Inserts `row` when no visible row has its primary key; otherwise leaves
// the existing row alone (no `update`) or overlays `update` on it, staging
// nothing when that changes no value. Refused after a staged truncate of the
// table.
Result<UpsertResult> stage_upsert(CoreTransaction& txn, std::string_view table, std::vector<Cell> row,
                                  const std::optional<std::vector<Cell>>& update);

// The insert of the transaction API: the row with its AUTO_INCREMENT value
// and defaults filled, staged whatever else is staged for the table (a
// truncated table can be refilled). Returns the value assigned, if any.
Result<std::optional<std::int64_t>> stage_insert(CoreTransaction& txn, std::string_view table,
                                                 std::vector<Cell> cells);

// The inserts of many rows of one table, as one stage_insert per row in
// order, with the table resolved and locked once and the principal's right
// judged once per run of rows writing the same columns. Returns the value
// assigned to each row, in order. A failing call stages none of the rows
// (values assigned before the failure are not given back).
Result<std::vector<std::optional<std::int64_t>>> stage_inserts(CoreTransaction& txn, std::string_view table,
                                                               std::vector<std::vector<Cell>> rows);

// One row of a building table (CREATE TABLE AS SELECT, rebuilds); needs ddl.
// The row must carry a non-Null primary key that neither the table (unless
// the transaction truncates it) nor a row staged before holds.
Result<std::optional<std::int64_t>> stage_building_table_rows(CoreTransaction& txn, std::string_view building_table,
                                                              std::vector<Cell> cells);
// The rows of a building table in order, as one stage_building_table_rows
// per row, with the table locked once and the keys compared through a hash
// set. A failing call stages none of the rows.
Result<std::vector<std::optional<std::int64_t>>> stage_building_table_row_batch(
    CoreTransaction& txn, std::string_view building_table, std::vector<std::vector<Cell>> rows);

// Same length and, ordered by column id, pairwise equal column ids and values
// (NaN equals nothing, 0.0 equals -0.0).
bool same_cells(const std::vector<Cell>& a, const std::vector<Cell>& b);

}  // namespace rerazuder::core
