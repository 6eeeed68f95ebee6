#pragma once

// A fully populated metadata record for tests: every field non-default so a
// field lost on a round trip shows.

#include "core/src/generated_embedding_metadata.h"

namespace rerazuder::core::testing {

inline Sha256Digest digest_filled(uint8_t start) {
    Sha256Digest d{};
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(start + i);
    return d;
}

inline GeneratedEmbeddingMetadata sample_metadata() {
    GeneratedEmbeddingMetadata m;
    m.provider_id = "local";
    m.model_id = "mini";
    m.model_version = "2";
    m.preprocessing_version = "p1";
    m.source_fingerprint = digest_filled(1);
    m.status = EmbeddingGenerationStatus::Failed;
    m.last_error_category = ErrorCategory::Cancelled;
    m.attempt_count = 3;
    m.semantic_identity.provider_id = "local";
    m.semantic_identity.provider_version = "1.0";
    m.semantic_identity.model_id = "mini";
    m.semantic_identity.model_version = "2";
    m.semantic_identity.model_artifact_sha256 = digest_filled(100);
    m.semantic_identity.tokenizer_sha256 = digest_filled(150);
    m.semantic_identity.preprocessing_sha256 = digest_filled(200);
    m.semantic_identity.dimension = 3;
    m.semantic_identity.normalization = EmbeddingNormalization::L2;
    m.provider_registry_generation = 77;
    return m;
}

}  // namespace rerazuder::core::testing
