#include "kit-core/src/json/document_readers.h"

#include "kit-core/src/json/index_form.h"
#include "kit-core/src/json/join_form.h"
#include "kit-core/src/json/migration_form.h"
#include "kit-core/src/json/spec_forms.h"
#include "kit-core/src/json/table_form.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

namespace json = platform::json;
using json::Failure;
using json::JsonTextReader;
using json::ReadResult;

namespace {

template <class R>
auto whole(std::string_view text, R reader) {
    return json::read_json_text_directly(text, reader);
}

}  // namespace

ReadResult<json::JsonObject> parse_json_object(std::string_view text) { return whole(text, &json::json_read_object); }

ReadResult<std::vector<json::JsonObject>> parse_json_object_list(std::string_view text) {
    // A well-formed list is read in one pass; any fault is read again by the
    // direct reader, which names it.
    if (auto quick = json::parse_well_formed_object_list(text)) return std::move(*quick);
    return whole(text, json::text_list_of(&json::json_read_object));
}

ReadResult<std::vector<std::string>> parse_string_list(std::string_view text) {
    return whole(text, json::text_list_of(&json::json_read_string));
}

ReadResult<json::JsonArray> parse_json_list(std::string_view text) {
    return whole(text, json::text_list_of(&json::json_read_value));
}

ReadResult<json::JsonValue> parse_json_doc(std::string_view text) { return whole(text, &json::json_read_value); }

ReadResult<Schema> parse_schema(std::string_view text) {
    JsonTextReader in(text);
    auto tables = read_schema_tables(in);
    if (!tables) return Failure(std::move(tables.error()));
    auto schema = Schema::from_tables(std::move(*tables));
    if (!schema) return Failure(json::ReadError{schema.error().message()});
    if (auto end = in.finish(); !end) return Failure(std::move(end.error()));
    return std::move(*schema);
}

ReadResult<Index> parse_index(std::string_view text) { return whole(text, &read_index); }

ReadResult<std::vector<Migration>> parse_migrations(std::string_view text) {
    return whole(text, &read_migration_list);
}

ReadResult<ViewSpec> parse_view_spec(std::string_view text) { return whole(text, &read_view_spec); }

ReadResult<JoinQuery> parse_join_query(std::string_view text) { return whole(text, &read_join_query); }

ReadResult<std::vector<Aggregate>> parse_aggregates_list(std::string_view text) {
    return whole(text, &read_aggregate_list);
}

}  // namespace rerazuder::kit
