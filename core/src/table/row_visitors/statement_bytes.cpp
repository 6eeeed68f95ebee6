#include "core/src/table/row_visitors/statement_bytes.h"

#include "core/src/saturating.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

uint64_t value_payload_bytes(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Null: return 0;
        case ValueKind::Bool: return 1;
        case ValueKind::Int64:
        case ValueKind::Float64: return 8;
        case ValueKind::Bytes: return value.as_bytes().size();
        case ValueKind::Json: return value.as_json().size();
        case ValueKind::Embedding: return 4 * static_cast<uint64_t>(value.as_embedding().size());
        case ValueKind::GeneratedEmbedding:
            return 4 * static_cast<uint64_t>(value.as_generated_embedding().vector.size());
        case ValueKind::Decimal:
        case ValueKind::Uuid: return 16;
        case ValueKind::Interval: return 20;
    }
    return 0;
}

uint64_t row_set_byte_estimate(const Row& row) {
    uint64_t total = 96;
    for (const auto& [column, value] : row.columns) {
        total = saturating_add_u64(total, 64);
        total = saturating_add_u64(total, value_payload_bytes(value));
    }
    return total;
}

QueryResult<std::optional<ByteKey>> encode_fk_composite_key(const Row& row, std::span<const uint16_t> columns) {
    uint64_t total = 0;
    for (uint16_t column : columns) {
        auto cell = row.columns.find(column);
        if (cell == row.columns.end() || cell->second.is_null()) return std::nullopt;
        total = saturating_add_u64(total, saturating_add_u64(value_payload_bytes(cell->second), 4));
        if (total > kFkCompositeKeyByteLimit) {
            return fail(QueryError::core(Error::resource_limit_exceeded("foreign key check composite key bytes", total,
                                                                        kFkCompositeKeyByteLimit)));
        }
    }
    // Every part is now known to fit the limit, so its length fits 32 bits.
    platform::BinaryWriter out;
    for (uint16_t column : columns) {
        const std::vector<uint8_t> part = value_key_bytes(row.columns.at(column));
        out.put_u32_be(static_cast<uint32_t>(part.size()));
        out.put_raw(part);
    }
    return out.take();
}

}  // namespace rerazuder::core
