#include "query/src/functions/json_paths.h"

#include <charconv>

#include "platform/include/json.h"

namespace rerazuder::query::functions {

namespace json = platform::json;

namespace {

// After "[": a quoted key up to the same quote and "]", or an index up to "]".
// Returns the position after "]", or nullopt.
std::optional<std::size_t> bracket_step(std::string_view text, std::size_t at, JsonPath& path) {
    if (at >= text.size()) return std::nullopt;
    const char quote = text[at];
    if (quote == '"' || quote == '\'') {
        std::string key;
        std::size_t i = at + 1;
        while (true) {
            if (i >= text.size()) return std::nullopt;
            const char c = text[i];
            if (c == quote) break;
            // A backslash takes the next character literally; a final one stands for itself.
            if (c == '\\' && i + 1 < text.size()) {
                key.push_back(text[i + 1]);
                i += 2;
                continue;
            }
            key.push_back(c);
            ++i;
        }
        if (i + 1 >= text.size() || text[i + 1] != ']') return std::nullopt;
        path.emplace_back(std::move(key));
        return i + 2;
    }
    const std::size_t close = text.find(']', at);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view digits = text.substr(at, close - at);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t index = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    path.emplace_back(index);
    return close + 1;
}

}  // namespace

std::optional<JsonPath> parse_json_path(std::string_view text) {
    if (text.empty() || text.front() != '$') return std::nullopt;
    JsonPath path;
    std::size_t i = 1;
    while (i < text.size()) {
        if (text[i] == '.') {
            const std::size_t start = i + 1;
            std::size_t end = start;
            while (end < text.size() && text[end] != '.' && text[end] != '[') ++end;
            if (end == start) return std::nullopt;
            path.emplace_back(std::string(text.substr(start, end - start)));
            i = end;
        } else if (text[i] == '[') {
            const auto next = bracket_step(text, i + 1, path);
            if (!next) return std::nullopt;
            i = *next;
        } else {
            return std::nullopt;
        }
    }
    return path;
}

const json::JsonValue* json_lookup(const json::JsonValue& document, const JsonPath& path) {
    const json::JsonValue* at = &document;
    for (const JsonPathStep& step : path) {
        if (const auto* key = std::get_if<std::string>(&step)) {
            const json::JsonObject* object = at->as_object();
            if (object == nullptr) return nullptr;
            at = object->find(*key);
        } else {
            const json::JsonArray* array = at->as_array();
            const std::uint64_t index = std::get<std::uint64_t>(step);
            if (array == nullptr || index >= array->size()) return nullptr;
            at = &(*array)[static_cast<std::size_t>(index)];
        }
        if (at == nullptr) return nullptr;
    }
    return at;
}

std::optional<std::string> json_value_to_sql_text(const json::JsonValue& value) {
    switch (value.kind()) {
        case json::JsonKind::null: return std::nullopt;
        case json::JsonKind::boolean: return std::string(*value.as_bool() ? "1" : "0");
        case json::JsonKind::string: return *value.as_string();
        case json::JsonKind::number: {
            std::string out;
            json::write_json_number(out, *value.as_number());
            return out;
        }
        case json::JsonKind::array:
        case json::JsonKind::object: return json::to_json_string(value);
    }
    return std::nullopt;
}

std::string_view json_type_name(const json::JsonValue& value) {
    switch (value.kind()) {
        case json::JsonKind::null: return "null";
        case json::JsonKind::boolean: return *value.as_bool() ? "true" : "false";
        case json::JsonKind::number: return value.as_number()->is_integer() ? "integer" : "real";
        case json::JsonKind::string: return "text";
        case json::JsonKind::array: return "array";
        case json::JsonKind::object: return "object";
    }
    return "null";
}

}  // namespace rerazuder::query::functions
