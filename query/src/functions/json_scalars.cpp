#include "query/src/functions/json_scalars.h"

#include <optional>
#include <string>
#include <utility>

#include "query/src/functions/argument_readers.h"
#include "query/src/functions/json_model.h"
#include "query/src/functions/text_bodies.h"
#include "query/src/functions/value_text.h"

namespace rerazuder::query::functions {

namespace json = platform::json;

namespace {

RowArguments row_of(const CallContext& call, std::span<const SqlArg> args) {
    return RowArguments{.values = args, .types = call.types};
}

// Argument i as a path; nothing for NULL or text that is no path.
std::optional<JsonPath> arg_as_path(const RowArguments& row, std::size_t i) {
    const std::optional<std::string> text = arg_as_text(row, i);
    if (!text) return std::nullopt;
    return parse_json_path(utf8_lossy_text(*text));
}

// Text and blob bytes of the arguments from `first` on.
std::uint64_t argument_bytes(std::span<const SqlArg> args, std::size_t first) {
    std::uint64_t bytes = 0;
    for (std::size_t i = first; i < args.size(); ++i) {
        if (args[i].kind() == SqlKind::Text || args[i].kind() == SqlKind::Blob) bytes += args[i].bytes().size();
    }
    return bytes;
}

// The value's compact (or pretty) text, its size checked first; counting is
// skipped when the call's arguments are too small for compact text to reach
// the limit.
QueryResult<SqlValue> written(const CallContext& call, std::span<const SqlArg> args, const json::JsonValue& value,
                              bool pretty = false) {
    const bool small = !pretty && json_text_surely_within(argument_bytes(args, 0) + 64 * args.size(),
                                                          call.execution.value_byte_limit);
    if (!small) {
        if (auto checked = within_value_limit(call, json_text_bytes(value, pretty)); !checked) {
            return fail(std::move(checked.error()));
        }
    }
    return SqlValue::text(pretty ? json::to_json_pretty_string(value) : json::to_json_string(value));
}

QueryResult<SqlValue> sql_text_of(const json::JsonValue* value) {
    if (value == nullptr) return SqlValue::null();
    std::optional<std::string> text = json_value_to_sql_text(*value);
    return text ? SqlValue::text(std::move(*text)) : SqlValue::null();
}

// Text and blob bytes of arguments first..end-1: each at least becomes as
// many bytes of the result, so a sum over the limit is refused before any
// copy is made.
QueryResult<void> argument_bytes_within_limit(const CallContext& call, std::span<const SqlArg> args,
                                              std::size_t first) {
    return within_value_limit(call, argument_bytes(args, first));
}

// The document argument and, with a second argument, the value its path
// finds: nothing for a bad document, a bad path or a path leading nowhere.
std::optional<json::JsonValue> document_or_target(const RowArguments& row) {
    std::optional<json::JsonValue> document = arg_as_json(row, 0);
    if (!document || row.values.size() < 2) return document;
    const std::optional<JsonPath> path = arg_as_path(row, 1);
    if (!path) return std::nullopt;
    const json::JsonValue* found = json_lookup(*document, *path);
    if (found == nullptr) return std::nullopt;
    return *found;
}

enum class PathChange : std::uint8_t { Set, Insert, Replace, ArrayInsert };

QueryResult<SqlValue> change_at_paths(const CallContext& call, std::span<const SqlArg> args, PathChange change) {
    if (args.size() < 3) return SqlValue::null();
    const RowArguments row = row_of(call, args);
    std::optional<json::JsonValue> document = arg_as_json(row, 0);
    if (!document) return SqlValue::null();
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
        const std::optional<JsonPath> path = arg_as_path(row, i);
        if (!path || !arg_is_present(row, i + 1)) return SqlValue::null();
        // Each step a set creates nests the value one level deeper: past the
        // reader's limit the result could never be read back. Within it the
        // result nests no deeper than the document read or the path.
        const bool creates = change == PathChange::Set || change == PathChange::Insert;
        if (creates && path->size() > kMaxJsonPathSteps) return SqlValue::null();
        if (!json_text_surely_within(argument_bytes(args, 0) + 64 * args.size(), call.execution.value_byte_limit)) {
            if (auto checked = within_value_limit(call, json_text_bytes(*document, false) + args[i + 1].bytes().size());
                !checked) {
                return fail(std::move(checked.error()));
            }
        }
        json::JsonValue value = scalar_to_json_value(args[i + 1], call.types.code(i + 1));
        switch (change) {
            case PathChange::Set: json_set_at_path(*document, *path, std::move(value), true); break;
            case PathChange::Insert: json_set_at_path(*document, *path, std::move(value), false); break;
            case PathChange::Replace:
                if (json_lookup(*document, *path) != nullptr) json_set_at_path(*document, *path, std::move(value), true);
                break;
            case PathChange::ArrayInsert: json_array_insert_at_path(*document, *path, std::move(value)); break;
        }
    }
    return written(call, args, *document);
}

}  // namespace

QueryResult<SqlValue> json_body(const CallContext& call, std::span<const SqlArg> args) {
    const std::optional<json::JsonValue> document = arg_as_json(row_of(call, args), 0);
    if (!document) return SqlValue::null();
    return written(call, args, *document);
}

QueryResult<SqlValue> json_valid_body(const CallContext& call, std::span<const SqlArg> args) {
    if (!args.empty() && args[0].kind() == SqlKind::Text && call.types.code(0) == TypeCode::Utf8) {
        return SqlValue::int64(json_text_is_valid(args[0].bytes()) ? 1 : 0);
    }
    const std::optional<std::string> text = arg_as_text(row_of(call, args), 0);
    return SqlValue::int64(text && json_text_is_valid(*text) ? 1 : 0);
}

QueryResult<SqlValue> json_extract_body(const CallContext& call, std::span<const SqlArg> args) {
    const RowArguments row = row_of(call, args);
    const std::optional<json::JsonValue> document = arg_as_json(row, 0);
    if (!document) return SqlValue::null();
    if (args.size() == 1) return sql_text_of(&*document);
    if (args.size() == 2) {
        const std::optional<JsonPath> path = arg_as_path(row, 1);
        if (!path) return SqlValue::null();
        return sql_text_of(json_lookup(*document, *path));
    }
    json::JsonArray found;
    std::uint64_t bytes = 2;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::optional<JsonPath> path = arg_as_path(row, i);
        if (!path) return SqlValue::null();
        const json::JsonValue* value = json_lookup(*document, *path);
        bytes += 1 + (value == nullptr ? 4 : json_text_bytes(*value, false));
        if (auto checked = within_value_limit(call, bytes); !checked) return fail(std::move(checked.error()));
        found.push_back(value == nullptr ? json::JsonValue() : *value);
    }
    return written(call, args, json::JsonValue(std::move(found)));
}

QueryResult<SqlValue> json_type_body(const CallContext& call, std::span<const SqlArg> args) {
    const std::optional<json::JsonValue> target = document_or_target(row_of(call, args));
    if (!target) return SqlValue::null();
    return SqlValue::text(std::string(json_type_name(*target)));
}

QueryResult<SqlValue> json_array_length_body(const CallContext& call, std::span<const SqlArg> args) {
    const std::optional<json::JsonValue> target = document_or_target(row_of(call, args));
    if (!target) return SqlValue::null();
    const json::JsonArray* array = target->as_array();
    return SqlValue::int64(array == nullptr ? 0 : static_cast<std::int64_t>(array->size()));
}

QueryResult<SqlValue> json_quote_body(const CallContext& call, std::span<const SqlArg> args) {
    if (args.empty()) return SqlValue::null();
    if (args[0].is_null()) return SqlValue::text("null");
    if (!arg_is_present(row_of(call, args), 0)) return SqlValue::null();
    return written(call, args, scalar_to_json_value(args[0], call.types.code(0)));
}

QueryResult<SqlValue> json_array_body(const CallContext& call, std::span<const SqlArg> args) {
    if (auto checked = argument_bytes_within_limit(call, args, 0); !checked) return fail(std::move(checked.error()));
    return written(call, args, json::JsonValue(collect_json_args(row_of(call, args), 0, args.size())));
}

QueryResult<SqlValue> json_object_body(const CallContext& call, std::span<const SqlArg> args) {
    if (args.size() % 2 != 0) return SqlValue::null();
    if (auto checked = argument_bytes_within_limit(call, args, 0); !checked) return fail(std::move(checked.error()));
    const RowArguments row = row_of(call, args);
    json::JsonObject object;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::optional<std::string> key = arg_as_text(row, i);
        if (!key) return SqlValue::null();
        object.emplace(utf8_lossy_text(*key), arg_is_present(row, i + 1)
                                                  ? scalar_to_json_value(args[i + 1], call.types.code(i + 1))
                                                  : json::JsonValue());
    }
    return written(call, args, json::JsonValue(std::move(object)));
}

QueryResult<SqlValue> json_patch_body(const CallContext& call, std::span<const SqlArg> args) {
    const RowArguments row = row_of(call, args);
    std::optional<json::JsonValue> target = arg_as_json(row, 0);
    std::optional<json::JsonValue> patch = arg_as_json(row, 1);
    if (!target || !patch) return SqlValue::null();
    return written(call, args, json_merge_patch(std::move(*target), std::move(*patch)));
}

QueryResult<SqlValue> json_pretty_body(const CallContext& call, std::span<const SqlArg> args) {
    const std::optional<json::JsonValue> document = arg_as_json(row_of(call, args), 0);
    if (!document) return SqlValue::null();
    return written(call, args, *document, true);
}

QueryResult<SqlValue> json_error_position_body(const CallContext& call, std::span<const SqlArg> args) {
    const std::optional<std::string> text = arg_as_text(row_of(call, args), 0);
    return SqlValue::int64(json_error_offset(text ? *text : std::string()));
}

QueryResult<SqlValue> json_array_insert_body(const CallContext& call, std::span<const SqlArg> args) {
    return change_at_paths(call, args, PathChange::ArrayInsert);
}

QueryResult<SqlValue> json_set_body(const CallContext& call, std::span<const SqlArg> args) {
    return change_at_paths(call, args, PathChange::Set);
}

QueryResult<SqlValue> json_insert_body(const CallContext& call, std::span<const SqlArg> args) {
    return change_at_paths(call, args, PathChange::Insert);
}

QueryResult<SqlValue> json_replace_body(const CallContext& call, std::span<const SqlArg> args) {
    return change_at_paths(call, args, PathChange::Replace);
}

QueryResult<SqlValue> json_remove_body(const CallContext& call, std::span<const SqlArg> args) {
    const RowArguments row = row_of(call, args);
    std::optional<json::JsonValue> document = arg_as_json(row, 0);
    if (!document) return SqlValue::null();
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::optional<JsonPath> path = arg_as_path(row, i);
        if (!path) return SqlValue::null();
        json_remove_at_path(*document, *path);
    }
    return written(call, args, *document);
}

}  // namespace rerazuder::query::functions
