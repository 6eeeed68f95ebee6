#include "query/src/functions/json_table_rows.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/include/json.h"
#include "query/src/arrow/builders.h"
#include "query/src/functions/json_paths.h"
#include "query/src/records/json_values.h"

namespace rerazuder::query::functions {

namespace json = platform::json;

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whole bytes are enough: a non-ASCII character's bytes are all >= 0x80,
// none of which passes, so any such character fails the test as a whole.
bool identifier(std::string_view name) {
    if (name.empty() || !(ascii_letter(name.front()) || name.front() == '_')) return false;
    for (const char c : name) {
        if (!(ascii_letter(c) || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

void walk_tree(JsonRowBuilder& rows, std::optional<std::string> key, const json::JsonValue& node,
               const std::string& fullkey, std::string path, std::optional<std::int64_t> parent) {
    if (!rows.fits()) return;
    const std::int64_t id = rows.emit_row(std::move(key), node, fullkey, std::move(path), parent);
    if (const json::JsonArray* array = node.as_array()) {
        for (std::size_t i = 0; i < array->size(); ++i) {
            walk_tree(rows, std::to_string(i), (*array)[i], fmt::format("{}[{}]", fullkey, i), fullkey, id);
        }
    } else if (const json::JsonObject* object = node.as_object()) {
        for (const json::JsonMember& member : object->members()) {
            walk_tree(rows, member.key, member.value, append_json_member_path(fullkey, member.key), fullkey, id);
        }
    }
}

void walk_each(JsonRowBuilder& rows, const json::JsonValue& root, const std::string& root_path) {
    if (root.is_null()) return;
    if (const json::JsonArray* array = root.as_array()) {
        for (std::size_t i = 0; i < array->size(); ++i) {
            rows.emit_row(std::to_string(i), (*array)[i], fmt::format("{}[{}]", root_path, i), root_path,
                          std::nullopt);
        }
        return;
    }
    if (const json::JsonObject* object = root.as_object()) {
        for (const json::JsonMember& member : object->members()) {
            rows.emit_row(member.key, member.value, append_json_member_path(root_path, member.key), root_path,
                          std::nullopt);
        }
        return;
    }
    rows.emit_row(std::nullopt, root, root_path, root_path, std::nullopt);
}

}  // namespace

arrow::SchemaRef json_table_schema() {
    static const arrow::SchemaRef schema = arrow::make_schema({
        {"key", arrow::ArrowType::utf8(), true},
        {"value", arrow::ArrowType::utf8(), true},
        {"type", arrow::ArrowType::utf8(), true},
        {"atom", arrow::ArrowType::utf8(), true},
        {"id", arrow::ArrowType::int64(), false},
        {"parent", arrow::ArrowType::int64(), true},
        {"fullkey", arrow::ArrowType::utf8(), true},
        {"path", arrow::ArrowType::utf8(), true},
    });
    return schema;
}

std::int64_t JsonRowBuilder::emit_row(std::optional<std::string> key, const json::JsonValue& node,
                                      std::string fullkey, std::string path, std::optional<std::int64_t> parent) {
    const std::int64_t id = next_id_++;
    std::optional<std::string> text = json_value_to_sql_text(node);
    keys_.push_back(std::move(key));
    // A JSON null has no SQL text; its value is the JSON text "null".
    values_.push_back(text ? *text : std::string("null"));
    value_bytes_ += values_.back().size();
    path_bytes_ += fullkey.size() + path.size();
    text_bytes_ = std::max(value_bytes_, path_bytes_);
    types_.push_back(json_type_name(node));
    atoms_.push_back(node.is_array() || node.is_object() ? std::nullopt : std::move(text));
    ids_.push_back(id);
    parents_.push_back(parent);
    fullkeys_.push_back(std::move(fullkey));
    paths_.push_back(std::move(path));
    return id;
}

QueryResult<arrow::RecordBatch> JsonRowBuilder::finish(std::string_view name) const {
    if (!this->fits()) return fail(QueryError::query_engine(fmt::format("{} result is too large", name)));
    bool fits = true;
    auto texts = [&fits](const auto& column) {
        arrow::StringBuilder builder;
        for (const auto& entry : column) {
            if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, std::optional<std::string>>) {
                if (!entry) {
                    builder.append_null();
                    continue;
                }
                fits = builder.append(*entry) && fits;
            } else {
                fits = builder.append(std::string_view(entry)) && fits;
            }
        }
        return builder.finish();
    };
    std::vector<arrow::ArrayRef> columns;
    columns.push_back(texts(keys_));
    columns.push_back(texts(values_));
    columns.push_back(texts(types_));
    columns.push_back(texts(atoms_));
    arrow::Int64Builder ids;
    for (const std::int64_t id : ids_) ids.append(id);
    columns.push_back(ids.finish());
    arrow::Int64Builder parents;
    for (const auto& parent : parents_) {
        if (parent) {
            parents.append(*parent);
        } else {
            parents.append_null();
        }
    }
    columns.push_back(parents.finish());
    columns.push_back(texts(fullkeys_));
    columns.push_back(texts(paths_));
    if (!fits) return fail(QueryError::query_engine(fmt::format("{} result is too large", name)));
    return arrow::RecordBatch::make(json_table_schema(), std::move(columns), ids_.size());
}

std::string append_json_member_path(std::string_view parent, std::string_view name) {
    if (identifier(name)) return fmt::format("{}.{}", parent, name);
    std::string out(parent);
    out += '[';
    json::write_json_string(out, name);
    out += ']';
    return out;
}

QueryResult<arrow::RecordBatch> json_each_rows(std::string_view name, std::string_view json_text,
                                               std::optional<std::string_view> root_path, bool recursive) {
    auto document = parse_json_value(json_text);
    if (!document) return fail(QueryError::query_engine(fmt::format("invalid JSON for {}: {}", name, document.error())));
    const std::string root(root_path.value_or("$"));
    const std::optional<JsonPath> path = parse_json_path(root);
    if (!path) return fail(QueryError::query_engine(fmt::format("invalid {} root path", name)));
    static const json::JsonValue kNull;
    const json::JsonValue* found = json_lookup(*document, *path);
    const json::JsonValue& start = found != nullptr ? *found : kNull;
    JsonRowBuilder rows;
    if (recursive) {
        walk_tree(rows, std::nullopt, start, root, root, std::nullopt);
    } else {
        walk_each(rows, start, root);
    }
    return rows.finish(name);
}

}  // namespace rerazuder::query::functions
