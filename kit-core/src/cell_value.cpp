#include "kit-core/src/cell_value.h"

#include <limits>
#include <vector>

#include "platform/src/binary_codec.h"
#include "platform/src/json/json_writer.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

core::Value compact_text(const json::JsonValue& value) {
    const std::string text = json::to_json_string(value);
    return core::Value::bytes(std::vector<uint8_t>(text.begin(), text.end()));
}

KitResult<core::Value> byte_array(const json::JsonArray& array) {
    std::vector<uint8_t> bytes;
    bytes.reserve(array.size());
    for (const json::JsonValue& element : array) {
        const json::JsonNumber* number = element.as_number();
        if (number == nullptr) return kit_fail(KitError::validation("bytes array expected"));
        // The low eight bits of the signed value; no signed value gives 0.
        const auto v = number->as_i64();
        bytes.push_back(v ? static_cast<uint8_t>(static_cast<uint64_t>(*v) & 0xFF) : 0);
    }
    return core::Value::bytes(std::move(bytes));
}

KitResult<core::Value> embedding(const json::JsonArray& array) {
    std::vector<float> components;
    components.reserve(array.size());
    for (const json::JsonValue& element : array) {
        const json::JsonNumber* number = element.as_number();
        if (number == nullptr) return kit_fail(KitError::validation("embedding expects numbers"));
        components.push_back(static_cast<float>(number->as_f64()));
    }
    return core::Value::embedding(std::move(components));
}

KitResult<core::Value> sparse(const json::JsonArray& array) {
    platform::BinaryWriter out(8 + 8 * array.size());
    out.put_u64(array.size());
    for (const json::JsonValue& element : array) {
        const json::JsonArray* pair = element.as_array();
        if (pair == nullptr) return kit_fail(KitError::validation("sparse expects pairs"));
        const json::JsonNumber* token = pair->empty() ? nullptr : (*pair)[0].as_number();
        const auto token_value = token ? token->as_u64() : std::nullopt;
        if (!token_value || *token_value > std::numeric_limits<uint32_t>::max()) {
            return kit_fail(KitError::validation("sparse token must be u32"));
        }
        const json::JsonNumber* weight = pair->size() < 2 ? nullptr : (*pair)[1].as_number();
        if (weight == nullptr) return kit_fail(KitError::validation("sparse weight must be number"));
        out.put_u32(static_cast<uint32_t>(*token_value));
        out.put_f32(static_cast<float>(weight->as_f64()));
    }
    return core::Value::bytes(out.take());
}

}  // namespace

KitResult<core::Value> json_to_cell_value(const json::JsonValue& value, StorageType type) {
    switch (value.kind()) {
        case json::JsonKind::null: return core::Value::null();
        case json::JsonKind::boolean: return core::Value::boolean(*value.as_bool());
        case json::JsonKind::number: {
            const json::JsonNumber& number = *value.as_number();
            if (auto i = number.as_i64()) return core::Value::int64(*i);
            return core::Value::float64(number.as_f64());
        }
        case json::JsonKind::string: {
            const std::string& text = *value.as_string();
            return core::Value::bytes(std::vector<uint8_t>(text.begin(), text.end()));
        }
        case json::JsonKind::array:
            switch (type) {
                case StorageType::Bytes: return byte_array(*value.as_array());
                case StorageType::Embedding: return embedding(*value.as_array());
                case StorageType::Sparse: return sparse(*value.as_array());
                default: return compact_text(value);
            }
        case json::JsonKind::object: return compact_text(value);
    }
    return core::Value::null();
}

}  // namespace rerazuder::kit
