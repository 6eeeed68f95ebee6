#pragma once

// A kit table as the storage engine's table schema: engine columns and
// indexes, bitmap indexes backing the unique constraints, and check
// constraints carrying the column rules and the table's own checks. The
// kit enforces unique constraints and foreign keys itself.

#include <string_view>
#include <vector>

#include "core/include/schema.h"
#include "kit-core/src/kit_error.h"
#include "kit-core/src/schema/check_expression.h"
#include "kit-core/src/schema/table.h"

namespace rerazuder::kit {

// Kit ids are 32-bit, the engine's 16-bit: a larger id would name another
// engine column, so it is refused.
[[nodiscard]] KitResult<core::ColumnDef> engine_column_def(const Table& table, const Column& column);

// One definition per indexed column, named <index>_<column>.
[[nodiscard]] KitResult<std::vector<core::IndexDef>> engine_index_defs(const Table& table,
                                                                       const Index& index);

// One leaf of a check expression: a column of the table by its id, or a
// literal (whole numbers up to 2^63 in magnitude as Int64, 2^63 itself
// saturating).
[[nodiscard]] KitResult<core::CheckExpr> engine_check_operand(const CheckOperand& operand,
                                                              const Table& table);

// Parses the text and binds its columns to the table's ids.
[[nodiscard]] KitResult<core::CheckExpr> engine_check_expr(std::string_view text, const Table& table);

[[nodiscard]] KitResult<core::Schema> engine_table_schema(const Table& table);

}  // namespace rerazuder::kit
