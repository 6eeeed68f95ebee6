#include "query/src/functions/json_model.h"

#include <utility>

#include "query/src/functions/value_text.h"

namespace rerazuder::query::functions {

namespace json = platform::json;

namespace {

bool valid_utf8(std::string_view text) {
    for (const unsigned char c : text) {
        if (c >= 0x80) return utf8_lossy_text(text) == text;
    }
    return true;
}

// The container the steps before the last lead to, nothing created.
json::JsonValue* lookup_parent(json::JsonValue& document, const JsonPath& path) {
    const JsonPath parent(path.begin(), path.end() - 1);
    return const_cast<json::JsonValue*>(json_lookup(document, parent));
}

json::JsonObject& as_object_replacing(json::JsonValue& value) {
    if (!value.is_object()) value = json::JsonValue(json::JsonObject());
    return *value.as_object();
}

// Bytes of a JSON string literal of `text`, quotes included.
std::uint64_t string_literal_bytes(std::string_view text) {
    std::uint64_t bytes = 2;
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
            bytes += 2;
        } else if (c < 0x20) {
            bytes += 6;
        } else {
            bytes += 1;
        }
    }
    return bytes;
}

// `depth` is the level of the value's own brackets; the reader bounds it, so
// the recursion stays within the nesting limit.
std::uint64_t text_bytes_at(const json::JsonValue& value, bool pretty, std::uint64_t depth) {
    // A line break and the indentation of one level deeper than `depth`.
    const std::uint64_t inner_line = pretty ? 1 + 2 * (depth + 1) : 0;
    const std::uint64_t closing_line = pretty ? 1 + 2 * depth : 0;
    switch (value.kind()) {
        case json::JsonKind::null: return 4;
        case json::JsonKind::boolean: return *value.as_bool() ? 4 : 5;
        case json::JsonKind::number: {
            std::string text;
            json::write_json_number(text, *value.as_number());
            return text.size();
        }
        case json::JsonKind::string: return string_literal_bytes(*value.as_string());
        case json::JsonKind::array: {
            const json::JsonArray& items = *value.as_array();
            if (items.empty()) return 2;
            std::uint64_t bytes = 2 + (items.size() - 1) + closing_line;
            for (const json::JsonValue& item : items) bytes += inner_line + text_bytes_at(item, pretty, depth + 1);
            return bytes;
        }
        case json::JsonKind::object: {
            const json::JsonObject& members = *value.as_object();
            if (members.empty()) return 2;
            std::uint64_t bytes = 2 + (members.size() - 1) + closing_line;
            for (const json::JsonMember& member : members) {
                bytes += inner_line + string_literal_bytes(member.key) + (pretty ? 2 : 1) +
                         text_bytes_at(member.value, pretty, depth + 1);
            }
            return bytes;
        }
    }
    return 0;
}

}  // namespace

std::optional<json::JsonValue> parse_json_document(std::string_view text) {
    std::string repaired;
    if (!valid_utf8(text)) {
        repaired = utf8_lossy_text(text);
        text = repaired;
    }
    auto parsed = json::parse_json(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

bool json_text_is_valid(std::string_view text) {
    std::string repaired;
    if (!valid_utf8(text)) {
        repaired = utf8_lossy_text(text);
        text = repaired;
    }
    // The syntax check builds nothing but takes any depth and any surrogate
    // escape: a text that might hold either is read in full instead.
    std::size_t brackets = 0;
    for (const char c : text) brackets += c == '[' || c == '{' ? 1 : 0;
    if (brackets > json::max_json_nesting || text.find("\\u") != std::string_view::npos) {
        return json::parse_json(text).has_value();
    }
    const auto end = json::skip_json_value_at(text, 0);
    if (!end) return false;
    for (std::size_t i = *end; i < text.size(); ++i) {
        const char c = text[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

std::optional<json::JsonValue> arg_as_json(const RowArguments& row, std::size_t i) {
    // Text is read where it lies; only other kinds need their text form made.
    if (i < row.values.size() && row.values[i].kind() == SqlKind::Text && row.types.code(i) == TypeCode::Utf8) {
        return parse_json_document(row.values[i].bytes());
    }
    const std::optional<std::string> text = arg_as_text(row, i);
    if (!text) return std::nullopt;
    return parse_json_document(*text);
}

json::JsonValue scalar_to_json_value(const SqlArg& value, TypeCode code) {
    if (value.is_null()) return json::JsonValue();
    if (code == TypeCode::Boolean && value.kind() == SqlKind::Int64) return json::JsonValue(value.int64() != 0);
    if (is_unsigned_integer(code) && value.kind() == SqlKind::Int64) {
        return json::JsonValue(static_cast<std::uint64_t>(value.int64()));
    }
    if (is_integer(code) && value.kind() == SqlKind::Int64) return json::JsonValue(value.int64());
    if ((code == TypeCode::Float32 || code == TypeCode::Float64) && value.kind() == SqlKind::Float64) {
        return json::JsonValue(value.float64());
    }
    if (code == TypeCode::Utf8 && value.kind() == SqlKind::Text) {
        return valid_utf8(value.bytes()) ? json::JsonValue(value.bytes())
                                         : json::JsonValue(utf8_lossy_text(value.bytes()));
    }
    // A value not carried as its type says has no reading of that type; its
    // storage class's own text stands in.
    return json::JsonValue(utf8_lossy_text(scalar_to_text(value, code)));
}

std::vector<json::JsonValue> collect_json_args(const RowArguments& row, std::size_t first, std::size_t end) {
    std::vector<json::JsonValue> values;
    for (std::size_t i = first; i < end; ++i) {
        values.push_back(arg_is_present(row, i) ? scalar_to_json_value(row.values[i], row.types.code(i))
                                                : json::JsonValue());
    }
    return values;
}

void json_set_at_path(json::JsonValue& document, const JsonPath& path, json::JsonValue value, bool overwrite) {
    if (path.empty()) {
        if (overwrite) document = std::move(value);
        return;
    }
    json::JsonValue* at = &document;
    for (std::size_t s = 0; s + 1 < path.size(); ++s) {
        if (const auto* key = std::get_if<std::string>(&path[s])) {
            json::JsonObject& object = as_object_replacing(*at);
            if (object.find(*key) == nullptr) object.emplace_new(*key, json::JsonObject());
            at = object.find(*key);
        } else {
            json::JsonArray* array = at->as_array();
            const std::uint64_t index = std::get<std::uint64_t>(path[s]);
            if (array == nullptr || index >= array->size()) return;
            at = &(*array)[static_cast<std::size_t>(index)];
        }
    }
    if (const auto* key = std::get_if<std::string>(&path.back())) {
        json::JsonObject& object = as_object_replacing(*at);
        if (json::JsonValue* present = object.find(*key)) {
            if (overwrite) *present = std::move(value);
        } else {
            object.emplace_new(*key, std::move(value));
        }
        return;
    }
    json::JsonArray* array = at->as_array();
    if (array == nullptr) return;
    const std::uint64_t index = std::get<std::uint64_t>(path.back());
    if (index < array->size()) {
        if (overwrite) (*array)[static_cast<std::size_t>(index)] = std::move(value);
    } else if (index == array->size()) {
        array->push_back(std::move(value));
    }
}

void json_array_insert_at_path(json::JsonValue& document, const JsonPath& path, json::JsonValue value) {
    if (path.empty()) return;
    const auto* index = std::get_if<std::uint64_t>(&path.back());
    if (index == nullptr) return;
    json::JsonValue* parent = lookup_parent(document, path);
    json::JsonArray* array = parent == nullptr ? nullptr : parent->as_array();
    if (array == nullptr || *index > array->size()) return;
    array->insert(array->begin() + static_cast<std::ptrdiff_t>(*index), std::move(value));
}

std::optional<json::JsonValue> json_take_member(json::JsonObject& object, std::string_view key) {
    const std::vector<json::JsonMember>& members = object.members();
    std::size_t gap = members.size();
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].key == key) {
            gap = i;
            break;
        }
    }
    if (gap == members.size()) return std::nullopt;
    json::JsonValue taken = std::move(object.value_at(gap));
    // Members keep their keys, so the object is rebuilt around the gap.
    const std::size_t last = members.size() - 1;
    json::JsonObject rebuilt;
    rebuilt.reserve(last);
    for (std::size_t i = 0; i < last; ++i) {
        const std::size_t from = i == gap ? last : i;
        rebuilt.append_new(members[from].key, std::move(object.value_at(from)));
    }
    object = std::move(rebuilt);
    return taken;
}

void json_remove_at_path(json::JsonValue& document, const JsonPath& path) {
    if (path.empty()) return;
    json::JsonValue* parent = lookup_parent(document, path);
    if (parent == nullptr) return;
    if (const auto* key = std::get_if<std::string>(&path.back())) {
        if (json::JsonObject* object = parent->as_object()) (void)json_take_member(*object, *key);
        return;
    }
    const std::uint64_t index = std::get<std::uint64_t>(path.back());
    json::JsonArray* array = parent->as_array();
    if (array == nullptr || index >= array->size()) return;
    array->erase(array->begin() + static_cast<std::ptrdiff_t>(index));
}

// Recursion follows the patch's nesting, which its reader bounds.
json::JsonValue json_merge_patch(json::JsonValue target, json::JsonValue patch) {
    json::JsonObject* patch_object = patch.as_object();
    if (patch_object == nullptr) return patch;
    json::JsonObject result = target.is_object() ? std::move(*target.as_object()) : json::JsonObject();
    for (std::size_t i = 0; i < patch_object->size(); ++i) {
        const std::string& key = patch_object->member(i).key;
        json::JsonValue& change = patch_object->value_at(i);
        std::optional<json::JsonValue> old = json_take_member(result, key);
        if (change.is_null()) continue;
        result.append_new(key, json_merge_patch(old ? std::move(*old) : json::JsonValue(), std::move(change)));
    }
    return json::JsonValue(std::move(result));
}

std::uint64_t json_text_bytes(const json::JsonValue& value, bool pretty) { return text_bytes_at(value, pretty, 0); }

bool json_text_surely_within(std::uint64_t source_bytes, std::uint64_t limit) {
    // Compact text grows from its source only where a number is written
    // longer ("1e15" as 18 bytes) or a repaired byte becomes U+FFFD's three.
    return source_bytes <= limit / 8;
}

std::int64_t json_error_offset(std::string_view text) {
    std::string repaired;
    if (!valid_utf8(text)) {
        repaired = utf8_lossy_text(text);
        text = repaired;
    }
    const auto parsed = json::parse_json(text);
    if (parsed) return 0;
    std::size_t line_start = 0;
    for (std::size_t line = 1; line < parsed.error().line; ++line) {
        const std::size_t feed = text.find('\n', line_start);
        if (feed == std::string_view::npos) break;
        line_start = feed + 1;
    }
    const std::size_t column = parsed.error().column == 0 ? 1 : parsed.error().column;
    return static_cast<std::int64_t>(line_start + column);
}

}  // namespace rerazuder::query::functions
