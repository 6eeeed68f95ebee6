#pragma once

// The regex check's struct form, described once for its reader and writer.
// The other check variants are a column, a value or operands, not fields.

#include "core/src/schema/check_expr.h"
#include "core/src/json_read_context.h"
#include "platform/include/json.h"

namespace rerazuder::core {

inline constexpr auto kRegexCheckForm = platform::json::record_form<CheckExpr>(
    {"struct variant CheckExpr::Regex"}, &schema_json::read_fields,
    platform::json::field("col", &CheckExpr::column, schema_json::noted(&platform::json::read_u16)),
    platform::json::field("pattern", &CheckExpr::pattern, schema_json::noted(&platform::json::read_string)),
    platform::json::field("negated", &CheckExpr::negated, schema_json::noted(&platform::json::read_bool)),
    platform::json::field("case_insensitive", &CheckExpr::case_insensitive,
                          schema_json::noted(&platform::json::read_bool)));

}  // namespace rerazuder::core
