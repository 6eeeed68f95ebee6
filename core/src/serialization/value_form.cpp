#include "core/src/serialization/value_form.h"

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

}  // namespace rerazuder::core
