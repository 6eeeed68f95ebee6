#include "core/src/serialization/value_form.h"

#include <string>

#include "core/src/schema/schema_json_text.h"

namespace rerazuder::core {

namespace json = platform::json;

json::ReadResult<Value> deserialize_value(json::Node node) { return Value::deserialize(node); }

json::ReadResult<Value> deserialize_value_content(json::Node node) {
    return Value::deserialize(node.as_buffered());
}

json::ReadResult<Value> value_from_json_text(std::string_view text) {
    return read_record_text(text, &Value::deserialize);
}

json::ReadResult<Value> read_value_stream(std::istream& in, std::size_t limit) {
    return read_record_stream(in, limit, &Value::deserialize);
}

Result<void> serialize_value(const Value& value, json::JsonWriter& out) {
    if (auto check = value.check_persistable_in_json(); !check) return check;
    value.write_json(out);
    return {};
}

Result<json::JsonValue> value_to_json_value(const Value& value) {
    if (auto check = value.check_persistable_in_json(); !check) return fail(std::move(check.error()));
    return value.serialize();
}

namespace json = platform::json;

json::JsonValue single_key_object(std::string_view name, json::JsonValue payload) {
    json::JsonObject object;
    object.insert(std::string(name), std::move(payload));
    return object;
}

Result<json::JsonValue> value_variant_tree(std::string_view name, const Value& value) {
    auto tree = value_to_json_value(value);
    if (!tree) return fail(std::move(tree.error()));
    return single_key_object(name, std::move(*tree));
}

json::JsonValue column_variant_tree(std::string_view name, uint16_t column) {
    return single_key_object(name, column);
}

}  // namespace rerazuder::core
