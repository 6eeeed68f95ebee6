#include "kit-core/src/cell_value.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/include/values.h"
#include "platform/include/codec.h"
#include "platform/include/json.h"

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

json::JsonValue finite_or_null(double value) {
    return std::isfinite(value) ? json::JsonValue(value) : json::JsonValue(nullptr);
}

json::JsonValue byte_numbers(const std::vector<uint8_t>& bytes) {
    json::JsonArray out;
    out.reserve(bytes.size());
    for (const uint8_t b : bytes) out.emplace_back(static_cast<uint64_t>(b));
    return out;
}

bool valid_utf8(const std::vector<uint8_t>& bytes) { return !platform::describe_invalid_utf8(bytes).has_value(); }

// The decoder never trusts the count for its first allocation.
constexpr uint64_t kSparseReserveCap = 131072;

KitResult<json::JsonValue> sparse_pairs(const std::vector<uint8_t>& bytes) {
    platform::BinaryReader in(bytes);
    auto count = in.u64();
    if (!count) return kit_fail(KitError::validation("sparse cell: " + count.error().message));
    json::JsonArray pairs;
    pairs.reserve(static_cast<std::size_t>(std::min(*count, kSparseReserveCap)));
    for (uint64_t i = 0; i < *count; ++i) {
        auto token = in.u32();
        if (!token) return kit_fail(KitError::validation("sparse cell: " + token.error().message));
        auto weight = in.f32();
        if (!weight) return kit_fail(KitError::validation("sparse cell: " + weight.error().message));
        pairs.emplace_back(json::JsonArray{json::JsonValue(static_cast<uint64_t>(*token)),
                                        finite_or_null(static_cast<double>(*weight))});
    }
    return json::JsonValue(std::move(pairs));
}

std::string decimal_text(core::Int128 value) {
    const bool negative = value < 0;
    platform::uint128 magnitude = negative ? static_cast<platform::uint128>(0) - static_cast<platform::uint128>(value)
                                           : static_cast<platform::uint128>(value);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    return negative ? "-" + digits : digits;
}

std::string uuid_hex(const core::Uuid& uuid) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (const uint8_t b : uuid) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    return out;
}


}  // namespace

const std::vector<float>* embedding_components(const core::Value& value) {
    if (value.kind() == core::ValueKind::Embedding) return &value.as_embedding();
    if (value.kind() == core::ValueKind::GeneratedEmbedding) return &value.as_generated_embedding().vector;
    return nullptr;
}

json::JsonValue embedding_to_json(std::span<const float> components) {
    json::JsonArray out;
    out.reserve(components.size());
    // Built in place: a JsonValue of a non-finite double is null already.
    for (const float c : components) out.emplace_back(static_cast<double>(c));
    return out;
}

json::JsonValue int64_cell_to_json(int64_t v, StorageType type) {
    switch (type) {
        case StorageType::Int8: return json::JsonValue(static_cast<int64_t>(static_cast<int8_t>(v)));
        case StorageType::Int16: return json::JsonValue(static_cast<int64_t>(static_cast<int16_t>(v)));
        case StorageType::Int32: return json::JsonValue(static_cast<int64_t>(static_cast<int32_t>(v)));
        default: return json::JsonValue(v);
    }
}

json::JsonValue float64_cell_to_json(double v, StorageType type) {
    if (type == StorageType::Float32) return finite_or_null(static_cast<double>(static_cast<float>(v)));
    return finite_or_null(v);
}

KitResult<json::JsonValue> cell_value_to_json(const core::Value& value, StorageType type) {
    using VK = core::ValueKind;
    switch (value.kind()) {
        case VK::Null: return json::JsonValue(nullptr);
        case VK::Bool: return json::JsonValue(value.as_bool());
        case VK::Int64: return int64_cell_to_json(value.as_int64(), type);
        case VK::Float64: return float64_cell_to_json(value.as_float64(), type);
        case VK::Bytes: {
            const std::vector<uint8_t>& bytes = value.as_bytes();
            if (type == StorageType::Bytes) return byte_numbers(bytes);
            if (type == StorageType::Sparse) return sparse_pairs(bytes);
            if (type == StorageType::Uuid) {
                if (auto uuid = core::uuid_from_text(bytes)) return json::JsonValue(uuid_hex(*uuid));
            }
            if (valid_utf8(bytes)) return json::JsonValue(std::string(bytes.begin(), bytes.end()));
            return byte_numbers(bytes);
        }
        case VK::Embedding:
        case VK::GeneratedEmbedding: return embedding_to_json(*embedding_components(value));
        case VK::Decimal: return json::JsonValue(decimal_text(value.as_decimal()));
        case VK::Interval: {
            const core::Interval& interval = value.as_interval();
            json::JsonObject out;
            out.append_new("months", json::JsonValue(interval.months));
            out.append_new("days", json::JsonValue(static_cast<int64_t>(interval.days)));
            out.append_new("nanos", json::JsonValue(interval.nanos));
            return json::JsonValue(std::move(out));
        }
        case VK::Uuid: return json::JsonValue(uuid_hex(value.as_uuid()));
        case VK::Json: {
            const std::vector<uint8_t>& bytes = value.as_json();
            const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            auto parsed = json::parse_json(text);
            if (parsed) return std::move(*parsed);
            return json::JsonValue(core::utf8_lossy(text));
        }
    }
    return json::JsonValue(nullptr);
}

KitResult<PrimaryKeyMap> pk_from_json(const json::JsonValue& key, const Table& table) {
    PrimaryKeyMap out;
    if (const json::JsonObject* object = key.as_object()) {
        out.reserve(table.primary_key.size());
        for (const std::string& column : table.primary_key) {
            const json::JsonValue* member = object->find(column);
            if (member == nullptr) return kit_fail(KitError::validation("missing pk column " + column));
            out.emplace_back(column, *member);
        }
        return out;
    }
    if (table.primary_key.size() != 1) return kit_fail(KitError::validation("primary key value shape mismatch"));
    out.emplace_back(table.primary_key.front(), key);
    return out;
}

core::Value scalar_text_cell_value(const json::JsonValue& value) { return compact_text(value); }

KitResult<core::Value> composite_to_cell_value(const json::JsonValue& value, StorageType type) {
    if (const json::JsonArray* array = value.as_array()) {
        switch (type) {
            case StorageType::Bytes: return byte_array(*array);
            case StorageType::Embedding: return embedding(*array);
            case StorageType::Sparse: return sparse(*array);
            default: break;
        }
    }
    return compact_text(value);
}

}  // namespace rerazuder::kit
