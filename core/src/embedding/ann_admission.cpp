#include "core/src/embedding/ann_admission.h"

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

const EmbeddingProviderRef* identity_to_bind(const std::optional<EmbeddingProviderRef>& active, const Value& cell) {
    if (active || cell.kind() != ValueKind::GeneratedEmbedding) return nullptr;
    const GeneratedEmbeddingValue& generated = cell.as_generated_embedding();
    if (generated.metadata.status != EmbeddingGenerationStatus::Ready) return nullptr;
    return &generated.metadata.semantic_identity;
}

std::optional<std::string> ann_omission_warning(std::uint16_t column_id, std::uint64_t omitted) {
    if (omitted == 0) return std::nullopt;
    return fmt::format(
        "ANN index of column {} left out {} vectors (not ready, of another identity or length, or not finite); their "
        "rows are never returned by its searches",
        column_id, omitted);
}

}  // namespace rerazuder::core
