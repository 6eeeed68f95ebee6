#pragma once

// A row laid out for a table schema, as a table rebuild stages it into the
// building table: one cell per column of the schema, in schema order.

#include <cstdint>

#include "core/src/row.h"
#include "core/src/schema/schema.h"

namespace rerazuder::core {

using StagedRow = RowCells;

// Each schema column's value from `row`, Null where the row has none; values
// of columns the schema lacks are dropped.
StagedRow stage_row_for_schema(Row row, const Schema& schema);

// The cells' payload bytes plus 48 per cell, saturating.
uint64_t staged_row_bytes(const StagedRow& row);

}  // namespace rerazuder::core
