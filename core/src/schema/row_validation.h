#pragma once

// Checks of a row's cells against its table schema: the rows a commit stages
// and the stored rows that recovery and run readers read back.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/src/error.h"
#include "core/src/schema/schema.h"
#include "core/src/value.h"

namespace rerazuder::core {

// A column id with its value. Cells may come in any order; a column may even
// appear twice (the NOT NULL and enum rules then look at the first).
using Cell = std::pair<uint16_t, Value>;

// InvalidArgument when a NOT NULL column (neither nullable nor
// AUTO_INCREMENT) is omitted or NULL, or an Enum column holds something other
// than NULL or one of its names.
Result<void> validate_not_null_and_enums(const Schema& schema, const std::vector<Cell>& cells);

// The NOT NULL and enum check, then per cell: the column exists
// (ColumnNotFound), the value fits its type, representation-index content
// rules and embedding dimension and finiteness (InvalidArgument).
Result<void> validate_row_values(const Schema& schema, const std::vector<Cell>& cells);

// validate_row_values on a copy of a stored row in which every NOT NULL column
// with a default that is missing or NULL holds a placeholder of the default.
Result<void> validate_row_with_defaults(const Schema& schema, const std::vector<Cell>& cells);

// A deep copy sharing nothing with its source.
Value clone_value(const Value& value);

}  // namespace rerazuder::core
