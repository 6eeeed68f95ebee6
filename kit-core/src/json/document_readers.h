#pragma once

// The eleven entries that read the JSON texts a Python caller hands the kit.
// Each reads the whole text as one document: one value with only space, tab,
// line feed and carriage return around it. Errors carry " at line L column
// C", except the schema build's, which is its message alone.

#include <string_view>
#include <vector>

#include "kit-core/src/schema/index.h"
#include "kit-core/src/schema/kit_schema.h"
#include "kit-core/src/schema/migration.h"
#include "kit-core/src/schema/query_expr.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

// Free-form documents: rows, patches, keys, arguments, lists.
platform::json::ReadResult<platform::json::JsonObject> parse_json_object(std::string_view text);
platform::json::ReadResult<std::vector<platform::json::JsonObject>> parse_json_object_list(std::string_view text);
platform::json::ReadResult<std::vector<std::string>> parse_string_list(std::string_view text);
platform::json::ReadResult<platform::json::JsonArray> parse_json_list(std::string_view text);
platform::json::ReadResult<platform::json::JsonValue> parse_json_doc(std::string_view text);

// Typed documents.
// The tables are built into the schema before the end of the text is
// checked, so an invalid schema is reported before trailing characters.
platform::json::ReadResult<Schema> parse_schema(std::string_view text);
platform::json::ReadResult<Index> parse_index(std::string_view text);
platform::json::ReadResult<std::vector<Migration>> parse_migrations(std::string_view text);
platform::json::ReadResult<ViewSpec> parse_view_spec(std::string_view text);
platform::json::ReadResult<JoinQuery> parse_join_query(std::string_view text);
platform::json::ReadResult<std::vector<Aggregate>> parse_aggregates_list(std::string_view text);

}  // namespace rerazuder::kit
