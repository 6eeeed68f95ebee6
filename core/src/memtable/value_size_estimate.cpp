#include "core/src/memtable/value_size_estimate.h"

namespace rerazuder::core {
namespace {

uint64_t metadata_string_bytes(const GeneratedEmbeddingMetadata& m) {
    const EmbeddingProviderRef& id = m.semantic_identity;
    return m.provider_id.size() + m.model_id.size() + m.model_version.size() + m.preprocessing_version.size() +
           id.provider_id.size() + id.provider_version.size() + id.model_id.size() + id.model_version.size();
}

}  // namespace

uint64_t estimate_value_bytes(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Null:
        case ValueKind::Bool: return 1;
        case ValueKind::Int64:
        case ValueKind::Float64: return 8;
        case ValueKind::Bytes: return value.as_bytes().size() + 16;
        case ValueKind::Json: return value.as_json().size() + 16;
        case ValueKind::Embedding: return 4 * value.as_embedding().size() + 16;
        case ValueKind::Decimal:
        case ValueKind::Uuid: return 16;
        case ValueKind::Interval: return 20;
        case ValueKind::GeneratedEmbedding: {
            const GeneratedEmbeddingValue& g = value.as_generated_embedding();
            return 4 * g.vector.size() + metadata_string_bytes(g.metadata) + 64;
        }
    }
    return 1;
}

}  // namespace rerazuder::core
