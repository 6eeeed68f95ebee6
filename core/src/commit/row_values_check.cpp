/*
 * Hands the cells to the schema layer's validator and returns its verdict unchanged.
 */
#include "core/src/commit/row_values_check.h"

#include "core/src/schema/row_validation.h"

namespace rerazuder::core {

Result<void> check_row_values(const Schema& schema, const RowCells& cells) { return validate_row_values(schema, cells); }

}  // namespace rerazuder::core
