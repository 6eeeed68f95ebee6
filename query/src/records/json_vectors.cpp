#include "query/src/records/json_vectors.h"

#include <fmt/format.h>

#include "platform/src/json/json_reader.h"
#include "platform/src/json/json_value.h"

namespace rerazuder::query {
namespace {

namespace json = platform::json;

// What a message says it found: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string found(const json::JsonValue& value) {
    switch (value.kind()) {
        case json::JsonKind::null:
            return "null";
        case json::JsonKind::boolean:
            return fmt::format("boolean `{}`", *value.as_bool() ? "true" : "false");
        case json::JsonKind::number: {
            const json::JsonNumber& number = *value.as_number();
            switch (number.kind()) {
                case json::JsonNumber::Kind::unsigned_int:
                    return fmt::format("integer `{}`", number.unsigned_value());
                case json::JsonNumber::Kind::negative_int:
                    return fmt::format("integer `{}`", number.negative_value());
                case json::JsonNumber::Kind::floating:
                    return fmt::format("floating point `{}`", number.float_value());
            }
            return "number";
        }
        case json::JsonKind::string:
            return fmt::format("string \"{}\"", *value.as_string());
        case json::JsonKind::array:
            return "sequence";
        case json::JsonKind::object:
            return "map";
    }
    return "value";
}

tl::unexpected<std::string> invalid_type(const json::JsonValue& value, std::string_view expected) {
    return tl::unexpected(fmt::format("invalid type: {}, expected {}", found(value), expected));
}

tl::expected<float, std::string> read_f32(const json::JsonValue& value) {
    const json::JsonNumber* number = value.as_number();
    if (number == nullptr) return invalid_type(value, "f32");
    return static_cast<float>(number->as_f64());
}

tl::expected<std::uint32_t, std::string> read_u32(const json::JsonValue& value) {
    const json::JsonNumber* number = value.as_number();
    if (number == nullptr || number->kind() == json::JsonNumber::Kind::floating) return invalid_type(value, "u32");
    if (number->kind() == json::JsonNumber::Kind::negative_int || number->unsigned_value() > UINT32_MAX) {
        return tl::unexpected(fmt::format("invalid value: {}, expected u32", found(value)));
    }
    return static_cast<std::uint32_t>(number->unsigned_value());
}

tl::expected<const json::JsonArray*, std::string> parse_array(std::string_view text, json::JsonValue& holder) {
    auto parsed = json::parse_json(text);
    if (!parsed) return tl::unexpected(parsed.error().text());
    holder = std::move(*parsed);
    const json::JsonArray* array = holder.as_array();
    if (array == nullptr) return invalid_type(holder, "a sequence");
    return array;
}

}  // namespace

tl::expected<std::vector<float>, std::string> parse_json_f32_vector(std::string_view text) {
    json::JsonValue holder;
    auto array = parse_array(text, holder);
    if (!array) return tl::unexpected(std::move(array.error()));
    std::vector<float> out;
    out.reserve((*array)->size());
    for (const json::JsonValue& element : **array) {
        auto value = read_f32(element);
        if (!value) return tl::unexpected(std::move(value.error()));
        out.push_back(*value);
    }
    return out;
}

tl::expected<std::vector<std::pair<std::uint32_t, float>>, std::string> parse_json_sparse_vector(
    std::string_view text) {
    json::JsonValue holder;
    auto array = parse_array(text, holder);
    if (!array) return tl::unexpected(std::move(array.error()));
    std::vector<std::pair<std::uint32_t, float>> out;
    out.reserve((*array)->size());
    for (const json::JsonValue& element : **array) {
        const json::JsonArray* pair = element.as_array();
        if (pair == nullptr) return invalid_type(element, "a tuple of size 2");
        if (pair->size() < 2) {
            return tl::unexpected(fmt::format("invalid length {}, expected a tuple of size 2", pair->size()));
        }
        if (pair->size() > 2) return tl::unexpected(std::string("trailing characters"));
        auto index = read_u32((*pair)[0]);
        if (!index) return tl::unexpected(std::move(index.error()));
        auto weight = read_f32((*pair)[1]);
        if (!weight) return tl::unexpected(std::move(weight.error()));
        out.emplace_back(*index, *weight);
    }
    return out;
}

}  // namespace rerazuder::query
