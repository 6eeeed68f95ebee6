#include "core/src/sorted_run/search/value_key_bytes.h"

#include <bit>
#include <limits>

#include "platform/src/binary_codec.h"
#include "platform/src/invariant.h"

namespace rerazuder::core {
namespace {

void put_floats(platform::BinaryWriter& out, const std::vector<float>& components) {
    for (float f : components) out.put_u32_be(std::bit_cast<uint32_t>(f));
}

}  // namespace

std::vector<uint8_t> value_key_bytes(const Value& value) {
    platform::BinaryWriter out;
    switch (value.kind()) {
        case ValueKind::Null: break;
        case ValueKind::Bool: out.put_bool(value.as_bool()); break;
        case ValueKind::Int64: out.put_u64_be(static_cast<uint64_t>(value.as_int64())); break;
        case ValueKind::Float64: out.put_u64_be(std::bit_cast<uint64_t>(value.as_float64())); break;
        case ValueKind::Bytes: return value.as_bytes();
        case ValueKind::Json: return value.as_json();
        case ValueKind::Embedding: put_floats(out, value.as_embedding()); break;
        case ValueKind::GeneratedEmbedding: put_floats(out, value.as_generated_embedding().vector); break;
        case ValueKind::Decimal: out.put_u128_be(static_cast<platform::uint128>(value.as_decimal())); break;
        case ValueKind::Interval: {
            const Interval& iv = value.as_interval();
            out.put_u64_be(static_cast<uint64_t>(iv.months));
            out.put_u32_be(static_cast<uint32_t>(iv.days));
            out.put_u64_be(static_cast<uint64_t>(iv.nanos));
            break;
        }
        case ValueKind::Uuid: out.put_raw(value.as_uuid()); break;
    }
    return out.take();
}

std::optional<std::vector<uint8_t>> encode_column_key(std::span<const uint16_t> column_ids, const ColumnMap& cells) {
    platform::BinaryWriter out;
    for (uint16_t column_id : column_ids) {
        auto cell = cells.find(column_id);
        if (cell == cells.end() || cell->second.is_null()) return std::nullopt;
        const std::vector<uint8_t> bytes = value_key_bytes(cell->second);
        if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
            platform::invariant_failed("key value exceeds the 4 GiB a composite key entry can hold");
        }
        out.put_u32_be(static_cast<uint32_t>(bytes.size()));
        out.put_raw(bytes);
    }
    return out.take();
}

}  // namespace rerazuder::core
