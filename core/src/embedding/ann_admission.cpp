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

tl::expected<bool, EmbeddingError> bind_provider_identity(index::AnnIndex& index,
                                                          const EmbeddingProviderRef& identity) {
    std::optional<EmbeddingProviderRef> active = index.semantic_identity();
    auto bound = bind_provider_identity(active, identity);
    if (bound && *bound) index.set_semantic_identity(std::move(*active));
    return bound;
}

void bind_cell_identity(index::AnnIndex& index, const Value& cell) {
    if (cell.kind() != ValueKind::GeneratedEmbedding) return;
    const GeneratedEmbeddingValue& generated = cell.as_generated_embedding();
    if (generated.metadata.status != EmbeddingGenerationStatus::Ready) return;
    (void)bind_provider_identity(index, generated.metadata.semantic_identity);
}

std::optional<std::string> ann_omission_warning(std::uint16_t column_id, std::uint64_t omitted) {
    if (omitted == 0) return std::nullopt;
    return fmt::format(
        "ANN index of column {} left out {} vectors (not ready, of another identity or length, or not finite); their "
        "rows are never returned by its searches",
        column_id, omitted);
}

}  // namespace rerazuder::core
