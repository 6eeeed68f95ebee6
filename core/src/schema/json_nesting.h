#pragma once

// How deeply a schema's JSON form nests. The text readers refuse documents
// nested deeper than they accept, so a schema that would write deeper must be
// refused before it is saved rather than become unreadable. Measured by the
// one measure of written depth (platform/src/json/written_depth.h): the
// schema records by their descriptions, check expressions, defaults, types
// and values by the walkers below.

#include <cstddef>

#include "core/src/error.h"
#include "core/src/schema/schema.h"
#include "platform/include/json.h"

namespace rerazuder::core {

// The levels a value opens once written inside `above` open levels: its JSON
// form's tree (a value that cannot be put in a tree is refused by the
// persistability check; here it counts as its one wrapping object).
void measure_json_depth(platform::json::WrittenDepth& depth, const Value& value, std::size_t above);
void measure_json_depth(platform::json::WrittenDepth& depth, const TypeId& type, std::size_t above);
void measure_json_depth(platform::json::WrittenDepth& depth, const CheckExpr& expr, std::size_t above);
void measure_json_depth(platform::json::WrittenDepth& depth, const DefaultExpr& def, std::size_t above);
// The schema and its records measure by their descriptions, through their
// forms (record_forms.h).

// Levels of arrays and objects a check expression's JSON form opens, exactly.
std::size_t check_expr_json_depth(const CheckExpr& expr);

// Levels of the schema's whole JSON document, its own object counting one.
std::size_t schema_json_depth(const Schema& schema);

// Schema error when the written schema would nest deeper than the readers'
// limit (platform::json::max_json_nesting), or when a default or check
// literal cannot be written and read back.
Result<void> validate_schema_persistable(const Schema& schema);

}  // namespace rerazuder::core
