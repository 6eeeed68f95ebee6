#include "core/src/table/row_visitors/row_byte_estimates.h"

#include "core/src/saturating.h"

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

}  // namespace rerazuder::core
