#pragma once

// The table's AUTO_INCREMENT counter: seeded on first use from the values the
// table already holds, raised past every value a row brings, handed out to
// staged rows without one and to reservations. Nothing here writes a file;
// every later manifest write records the counter once it is seeded.

#include <cstdint>
#include <optional>

#include "core/src/error.h"
#include "core/src/row.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// Full "AUTO_INCREMENT namespace exhausted": the counter stands at 2^63-1,
// which is never handed out.
Error auto_increment_exhausted();

// Gives a staged row its AUTO_INCREMENT value: appended when the row lacks
// the cell, in place of a Null cell. A row bringing its own Int64 keeps it and
// raises the counter past it (no uniqueness test). Returns the value
// assigned, or none (no AUTO_INCREMENT column, or the row brought a value).
// Refuses writes the table does not take; InvalidArgument for a cell of
// another kind, with nothing changed.
Result<std::optional<int64_t>> assign_auto_increment(TableEngine& table, RowCells& cells);

// Hands out the next value without a row; none without an AUTO_INCREMENT
// column.
Result<std::optional<int64_t>> reserve_auto_inc(TableEngine& table);

// Seeds an unseeded counter: 1 for a table without live rows, else past the
// highest stored value. A failure leaves it unseeded for the next try.
Result<void> ensure_auto_increment_seeded(TableEngine& table);

// The highest Int64 the column holds, never below 0: every newest version in
// the memtable and the mutable run (tombstones included), and for the sorted
// runs their pages' max statistics (no page is decoded, and rows deleted
// since still count).
Result<int64_t> max_auto_increment_value(const TableEngine& table, uint16_t column_id);

}  // namespace rerazuder::core
