#pragma once

// The JSON path language of the SQL JSON functions and table functions, the
// lookup it drives, and how a JSON value reads back as SQL text. A path is
// "$" followed by steps: ".key" (up to the next "." or "[", no quoting),
// "[\"key\"]" or "['key']" (a backslash takes the next character literally),
// "[digits]" (an optional "+", leading zeros allowed). Nothing counts from
// the end and nothing matches more than one value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/include/json.h"

namespace rerazuder::query::functions {

// A member key, or an array index.
using JsonPathStep = std::variant<std::string, std::uint64_t>;
// No steps: the document itself.
using JsonPath = std::vector<JsonPathStep>;

// Nullopt for every syntax error.
std::optional<JsonPath> parse_json_path(std::string_view text);

// The value `path` leads to inside `document`, or null when a step finds no
// member of that key or no element at that index.
const platform::json::JsonValue* json_lookup(const platform::json::JsonValue& document, const JsonPath& path);

// SQL text of a JSON value: null has none; true "1", false "0"; a number its
// compact JSON text; a string its characters; arrays and objects their
// compact JSON text.
std::optional<std::string> json_value_to_sql_text(const platform::json::JsonValue& value);

// "null", "true", "false", "integer", "real", "text", "array", "object".
std::string_view json_type_name(const platform::json::JsonValue& value);

}  // namespace rerazuder::query::functions
