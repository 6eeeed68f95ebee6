/*
 * Converts external table entries between their typed form and the JSON record in the catalog, and
 * looks them up by name. entry_record builds a JSON object; read_entry_record takes it apart again
 * with the engine's own readers, using member() for the parts it reads directly. The reader also
 * accepts records laid out as arrays, so the order of members is part of the format.
 * find_external_table goes through the same reader, while external_table_names needs no more than
 * a readable name.
 */
#include "query/src/modules/external_entry.h"

#include <array>
#include <fmt/format.h>
#include <utility>

#include "core/include/database.h"
#include "platform/include/json.h"

namespace rerazuder::query::external {

namespace json = platform::json;

namespace {

json::JsonValue capabilities_json(const core::ModuleCapabilities& flags) {
    json::JsonObject out;
    out.insert("read_only", json::JsonValue(flags.read_only));
    out.insert("insert_only", json::JsonValue(flags.insert_only));
    out.insert("writable", json::JsonValue(flags.writable));
    out.insert("deterministic", json::JsonValue(flags.deterministic));
    out.insert("trigger_safe", json::JsonValue(flags.trigger_safe));
    out.insert("transaction_safe", json::JsonValue(flags.transaction_safe));
    return json::JsonValue(std::move(out));
}

// Finds a member by key when the record is an object and by position when it is an array. Gives
// null for a missing key, a position past the end or any other kind of value, so callers must test
// the pointer. It points into `record` and is valid only as long as that is.
const json::JsonValue* member(const json::JsonValue& record, std::string_view key, std::size_t position) {
    if (const json::JsonObject* object = record.as_object()) return object->find(key);
    if (const json::JsonArray* array = record.as_array(); array != nullptr && position < array->size()) {
        return &(*array)[position];
    }
    return nullptr;
}

QueryError bad_record(std::string_view what) {
    return QueryError::core(core::Error::invalid_argument(fmt::format("invalid external table record: {}", what)));
}

}  // namespace

QueryResult<core::ExternalTableEntry> entry_record(const ExternalTableEntry& entry) {
    // Positions count from name as 0, then module 1, args 2 and declared_schema 3, which puts
    // hidden_columns at 4 and options at 5, the positions read_entry_record passes to member().
    // Inserting a member before these would break the match with the array form.
    json::JsonObject out;
    out.insert("name", json::JsonValue(entry.name));
    out.insert("module", json::JsonValue(entry.module));
    json::JsonArray args;
    for (const core::ModuleArg& arg : entry.args) {
        json::JsonObject one;
        // The enum value is used as an index, so kModuleArgKindNames must list the kinds in enum
        // order.
        one.insert("kind", json::JsonValue(std::string(core::kModuleArgKindNames[static_cast<std::size_t>(arg.kind)])));
        one.insert("value", json::JsonValue(arg.text));
        args.push_back(json::JsonValue(std::move(one)));
    }
    out.insert("args", json::JsonValue(std::move(args)));
    auto schema = core::schema_to_json_value(entry.declared_schema);
    if (!schema) return fail(QueryError::core(std::move(schema.error())));
    out.insert("declared_schema", std::move(*schema));
    json::JsonArray hidden;
    for (const std::string& column : entry.hidden_columns) hidden.push_back(json::JsonValue(column));
    out.insert("hidden_columns", json::JsonValue(std::move(hidden)));
    json::JsonObject options;
    for (const auto& [key, value] : entry.options) options.insert(key, json::JsonValue(value));
    out.insert("options", json::JsonValue(std::move(options)));
    out.insert("capabilities", capabilities_json(entry.capabilities));
    out.insert("created_epoch", json::JsonValue(entry.created_epoch));
    core::ExternalTableEntry record;
    record.value = json::JsonValue(std::move(out));
    return record;
}

QueryResult<ExternalTableEntry> read_entry_record(const core::ExternalTableEntry& record) {
    ExternalTableEntry entry;
    auto name = core::external_table_name(record);
    if (!name) return fail(bad_record("name"));
    entry.name = std::move(*name);
    entry.module = core::external_table_module(record);
    auto args = core::external_table_args(record);
    if (!args) return fail(bad_record("args"));
    entry.args = std::move(*args);
    entry.declared_schema.columns = core::external_table_columns(record);
    // Lenient about the whole but strict about its items: a missing or non-array value leaves the
    // list empty, while one item without a readable text fails the entire record.
    if (const json::JsonValue* hidden = member(record.value, "hidden_columns", 4);
        hidden != nullptr && hidden->as_array() != nullptr) {
        for (const json::JsonValue& column : *hidden->as_array()) {
            // A column is either a plain string, or an object with a "name" or an array whose
            // first item is the name. Thus "k", {"name": "k"} and ["k"] all give k.
            const json::JsonValue* text = column.as_string() ? &column : member(column, "name", 0);
            if (text == nullptr || text->as_string() == nullptr) return fail(bad_record("hidden_columns"));
            entry.hidden_columns.push_back(*text->as_string());
        }
    }
    if (const json::JsonValue* options = member(record.value, "options", 5);
        options != nullptr && options->as_object() != nullptr) {
        for (const auto& option : options->as_object()->members()) {
            // Options whose value is not a string are skipped without an error, and a value that
            // is not an object as a whole leaves the map empty.
            if (option.value.as_string() != nullptr) entry.options.emplace(option.key, *option.value.as_string());
        }
    }
    entry.capabilities = core::external_table_capabilities(record);
    // A record without a readable epoch gets 0, which is also the default of a fresh entry, so 0
    // cannot be told apart from an unknown epoch.
    entry.created_epoch = core::external_table_created_epoch(record).value_or(0);
    return entry;
}

// Three outcomes that callers must keep apart: an empty optional when no table has the name, the
// entry when it reads back, and an error when the record exists but cannot be read.
QueryResult<std::optional<ExternalTableEntry>> find_external_table(const core::Database& database,
                                                                   std::string_view name) {
    std::optional<core::ExternalTableEntry> record = core::external_table_by_name(database, name);
    if (!record) return std::optional<ExternalTableEntry>();
    auto entry = read_entry_record(*record);
    if (!entry) return fail(std::move(entry.error()));
    return std::optional<ExternalTableEntry>(std::move(*entry));
}

std::vector<std::string> external_table_names(const core::Database& database) {
    std::vector<std::string> names;
    for (const core::ExternalTableEntry& record : core::external_tables(database)) {
        // A record whose name cannot be read is left out instead of failing the listing, so the
        // result can be shorter than the catalog.
        if (auto name = core::external_table_name(record)) names.push_back(std::move(*name));
    }
    return names;
}

}  // namespace rerazuder::query::external
