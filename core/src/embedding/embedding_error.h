#pragma once

// The error of the embedding model: one variant per failure, in a fixed order
// (the variant index), each with its display text. Where an embedding
// operation returns to the engine, map_embedding_error turns it into the
// engine error, so callers see a kind they can act on.

#include <cstdint>
#include <string>
#include <variant>

#include "core/src/embedding_provider_ref.h"
#include "core/src/error.h"

namespace rerazuder::core {

namespace embedding_error {
struct ProviderNotRegistered {
    std::string provider;
};
struct ProviderAlreadyRegistered {
    std::string provider;
};
struct ProviderGenerationMismatch {
    std::string provider;
    std::uint64_t expected = 0;
    std::uint64_t got = 0;
};
struct ProviderReferenced {
    std::string provider;
    std::uint64_t columns = 0;
};
struct ProviderFailed {
    std::string provider;
    std::string message;
};
struct SuppliedByApplication {};
struct ProviderIdentityMismatch {
    std::string expected;
    std::string got;
};
struct ModelIdentityMismatch {
    std::string expected;
    std::string got;
};
struct ModelVersionMismatch {
    std::string expected;
    std::string got;
};
struct VersionedReplacementChanged {
    std::string provider;
    std::string provider_version;
    std::string model_id;
    std::string model_version;
};
// The two identities' fingerprints.
struct SemanticIdentityMismatch {
    std::uint16_t column_id = 0;
    Sha256Digest expected{};
    Sha256Digest got{};
};
struct OutputCountMismatch {
    std::uint64_t expected = 0;
    std::uint64_t got = 0;
};
struct DimensionMismatch {
    std::uint32_t expected = 0;
    std::uint32_t got = 0;
};
// `resource` is a fixed text ("text count", "dimension", "text bytes",
// "total input bytes", "output bytes"), never owned.
struct RequestLimitExceeded {
    const char* resource = "";
    std::uint64_t requested = 0;
    std::uint64_t limit = 0;
};
struct OutputNotFinite {};
struct OutputNotNormalized {};
// A cancelled or timed-out execution; `reason` says which.
struct ExecutionCancelled {
    std::string reason;
};
struct NoActiveSemanticIdentity {
    std::uint16_t column_id = 0;
};
}  // namespace embedding_error

using EmbeddingError =
    std::variant<embedding_error::ProviderNotRegistered, embedding_error::ProviderAlreadyRegistered,
                 embedding_error::ProviderGenerationMismatch, embedding_error::ProviderReferenced,
                 embedding_error::ProviderFailed, embedding_error::SuppliedByApplication,
                 embedding_error::ProviderIdentityMismatch, embedding_error::ModelIdentityMismatch,
                 embedding_error::ModelVersionMismatch, embedding_error::VersionedReplacementChanged,
                 embedding_error::SemanticIdentityMismatch, embedding_error::OutputCountMismatch,
                 embedding_error::DimensionMismatch, embedding_error::RequestLimitExceeded,
                 embedding_error::OutputNotFinite, embedding_error::OutputNotNormalized,
                 embedding_error::ExecutionCancelled, embedding_error::NoActiveSemanticIdentity>;

// The display text: "embedding provider {} is not registered", ... A
// fingerprint shows as its bytes in lowercase hexadecimal without leading
// zeros, bracketed and separated by ", ".
std::string embedding_error_text(const EmbeddingError& error);

// RequestLimitExceeded becomes ResourceLimitExceeded with the same resource,
// requested amount and limit; ExecutionCancelled becomes DeadlineExceeded
// when its reason contains "deadline" (case-sensitive), else Cancelled, the
// reason dropped; every other variant becomes Other with its display text.
Error map_embedding_error(EmbeddingError error);

}  // namespace rerazuder::core
