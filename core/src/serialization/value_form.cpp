#include "core/src/serialization/value_form.h"

#include "platform/src/json/enum_readers.h"

namespace rerazuder::core {

namespace json = platform::json;

json::ReadResult<Value> deserialize_value(json::Node node) {
    // The document reader also takes [months, days, nanos] straight from the
    // tree; the catalog form takes that only from buffered content.
    if (!node.buffered() && node.is_object()) {
        auto entries = node.entries();
        if (entries.size() == 1) {
            const json::JsonMember& entry = *entries.begin();
            if (entry.key == value_kind_name(ValueKind::Interval) && entry.value.is_array()) {
                return json::invalid_type(node.child(entry.value), "struct variant");
            }
        }
    }
    return Value::deserialize(node);
}

json::ReadResult<Value> deserialize_value_content(json::Node node) {
    return Value::deserialize(node.as_buffered());
}

Result<void> serialize_value(const Value& value, json::JsonWriter& out) {
    if (auto check = value.check_persistable_in_json(); !check) return check;
    value.write_json(out);
    return {};
}

}  // namespace rerazuder::core
