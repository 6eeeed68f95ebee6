#include "core/src/serialization/record_tree.h"

#include <string>

#include "core/src/serialization/value_form.h"

namespace rerazuder::core {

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
