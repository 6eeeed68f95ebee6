#pragma once

// The schema's row-value check for a row in the table engine's cell form.
// A file of its own: the schema layer names its cell pair `Cell`, which the
// transaction's own `Cell` would clash with in one translation unit.

#include "core/src/error.h"
#include "core/src/row.h"
#include "core/src/schema/schema.h"

namespace rerazuder::core {

// validate_row_values of `cells` against `schema`.
Result<void> check_row_values(const Schema& schema, const RowCells& cells);

}  // namespace rerazuder::core
