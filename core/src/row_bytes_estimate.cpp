#include "core/src/row_bytes_estimate.h"

#include <string>

namespace rerazuder::core {

namespace {

std::uint64_t multiply_saturating(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

}  // namespace

std::uint64_t estimate_value_bytes(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Null:
        case ValueKind::Bool:
            return 1;
        case ValueKind::Int64:
        case ValueKind::Float64:
            return 8;
        case ValueKind::Decimal:
        case ValueKind::Uuid:
            return 16;
        case ValueKind::Interval:
            return 20;
        case ValueKind::Bytes:
            return saturating_add_u64(16, value.as_bytes().size());
        case ValueKind::Json:
            return saturating_add_u64(16, value.as_json().size());
        case ValueKind::Embedding:
            return saturating_add_u64(16, multiply_saturating(4, value.as_embedding().size()));
        case ValueKind::GeneratedEmbedding: {
            const GeneratedEmbeddingValue& generated = value.as_generated_embedding();
            const GeneratedEmbeddingMetadata& meta = generated.metadata;
            std::uint64_t bytes = saturating_add_u64(64, multiply_saturating(4, generated.vector.size()));
            for (const std::string* text : {&meta.provider_id, &meta.model_id, &meta.model_version,
                                            &meta.preprocessing_version}) {
                bytes = saturating_add_u64(bytes, text->size());
            }
            return bytes;
        }
    }
    return 1;
}

}  // namespace rerazuder::core
