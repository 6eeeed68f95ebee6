#pragma once

// How deeply a schema's JSON form nests. The text readers refuse documents
// nested deeper than they accept, so a schema that would write deeper must be
// refused before it is saved rather than become unreadable.

#include <cstddef>

#include "core/src/error.h"
#include "core/src/schema/schema.h"

namespace rerazuder::core {

// Levels of arrays and objects a check expression's JSON form opens.
std::size_t check_expr_json_depth(const CheckExpr& expr);

// Levels of the schema's whole JSON document, its own object counting one.
std::size_t schema_json_depth(const Schema& schema);

// Schema error when the written schema would nest deeper than the readers'
// limit (platform::json::max_json_nesting), or when a default or check
// literal cannot be written and read back.
Result<void> validate_schema_persistable(const Schema& schema);

}  // namespace rerazuder::core
