#include "core/src/sorted_run/search/value_key_bytes.h"

#include <bit>
#include <limits>

#include "platform/include/codec.h"
#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

template <class U>
void put_be(std::vector<uint8_t>& out, U v) {
    uint8_t b[sizeof(U)];
    platform::byte_order_detail::encode_be(b, v);
    out.insert(out.end(), b, b + sizeof(U));
}

void put_floats(std::vector<uint8_t>& out, const std::vector<float>& components) {
    for (float f : components) put_be(out, std::bit_cast<uint32_t>(f));
}

void put_raw(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<uint8_t> value_key_bytes(const Value& value) {
    std::vector<uint8_t> out;
    value_key_bytes_into(value, out);
    return out;
}

void value_key_bytes_of_other_kinds_into(const Value& value, std::vector<uint8_t>& out) {
    out.clear();
    switch (value.kind()) {
        case ValueKind::Null: break;
        case ValueKind::Bool: out.push_back(value.as_bool() ? 1 : 0); break;
        // Written by the inline form alone.
        case ValueKind::Int64: return value_key_bytes_into(value, out);
        case ValueKind::Float64: put_be(out, std::bit_cast<uint64_t>(value.as_float64())); break;
        case ValueKind::Bytes: put_raw(out, value.as_bytes()); break;
        case ValueKind::Json: put_raw(out, value.as_json()); break;
        case ValueKind::Embedding: put_floats(out, value.as_embedding()); break;
        case ValueKind::GeneratedEmbedding: put_floats(out, value.as_generated_embedding().vector); break;
        case ValueKind::Decimal: put_be(out, static_cast<platform::uint128>(value.as_decimal())); break;
        case ValueKind::Interval: {
            const Interval& iv = value.as_interval();
            put_be(out, static_cast<uint64_t>(iv.months));
            put_be(out, static_cast<uint32_t>(iv.days));
            put_be(out, static_cast<uint64_t>(iv.nanos));
            break;
        }
        case ValueKind::Uuid: put_raw(out, value.as_uuid()); break;
    }
}

std::optional<std::vector<uint8_t>> encode_column_key(std::span<const uint16_t> column_ids, const ColumnMap& cells) {
    platform::BinaryWriter out;
    std::vector<uint8_t> bytes;
    for (uint16_t column_id : column_ids) {
        auto cell = cells.find(column_id);
        if (cell == cells.end() || cell->second.is_null()) return std::nullopt;
        value_key_bytes_into(cell->second, bytes);
        if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
            platform::invariant_failed("key value exceeds the 4 GiB a composite key entry can hold");
        }
        out.put_u32_be(static_cast<uint32_t>(bytes.size()));
        out.put_raw(bytes);
    }
    return out.take();
}

}  // namespace rerazuder::core
