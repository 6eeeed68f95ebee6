#include "core/src/embedding/ann_admission.h"

#include <cmath>

#include <fmt/format.h>

namespace rerazuder::core {

namespace ee = embedding_error;

tl::expected<bool, EmbeddingError> bind_provider_identity(std::optional<EmbeddingProviderRef>& active,
                                                          const EmbeddingProviderRef& identity) {
    if (!active) {
        active = identity;
        return true;
    }
    if (*active == identity) return false;
    return tl::unexpected(EmbeddingError(ee::SemanticIdentityMismatch{0, active->fingerprint(), identity.fingerprint()}));
}

std::optional<std::span<const float>> admit_ann_cell(std::optional<EmbeddingProviderRef>& active,
                                                     std::uint64_t dimension, const Value& cell,
                                                     AnnOmissionCounts& omissions) {
    std::span<const float> vector;
    if (cell.kind() == ValueKind::Embedding) {
        vector = cell.as_embedding();
    } else if (cell.kind() == ValueKind::GeneratedEmbedding) {
        const GeneratedEmbeddingValue& generated = cell.as_generated_embedding();
        if (generated.metadata.status != EmbeddingGenerationStatus::Ready) {
            ++omissions.not_ready;
            return std::nullopt;
        }
        if (!bind_provider_identity(active, generated.metadata.semantic_identity)) {
            ++omissions.identity_mismatch;
            return std::nullopt;
        }
        vector = generated.vector;
    } else {
        return std::nullopt;
    }
    if (vector.size() != dimension) {
        ++omissions.wrong_length;
        return std::nullopt;
    }
    for (float component : vector) {
        if (!std::isfinite(component)) {
            ++omissions.not_finite;
            return std::nullopt;
        }
    }
    return vector;
}

std::optional<std::string> ann_omission_warning(std::uint16_t column_id, const AnnOmissionCounts& omissions) {
    if (omissions.total() == 0) return std::nullopt;
    return fmt::format(
        "ANN index of column {} left out {} vectors (not ready {}, identity mismatch {}, wrong length {}, not "
        "finite {}); their rows are never returned by its searches",
        column_id, omissions.total(), omissions.not_ready, omissions.identity_mismatch, omissions.wrong_length,
        omissions.not_finite);
}

}  // namespace rerazuder::core
