#pragma once

// The one guarded call around an embedding provider: the request limits, the
// provider the column's source names, the agreement between the two, the call
// itself and the checks of what comes back. Generated columns at commit and
// text retrieval both go through it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/src/embedding/embedding_error.h"
#include "core/src/embedding/embedding_provider.h"
#include "core/src/embedding/embedding_provider_registry.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/schema/embedding_source.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

// The registry entry `source` names: SuppliedByApplication for that source,
// ProviderNotRegistered for an id the registry does not hold.
tl::expected<RegisteredProvider, EmbeddingError> resolve_embedding_provider(const EmbeddingProviderRegistry& registry,
                                                                            const EmbeddingSource& source);

// Whether `provider` serves what `source` declares, first failure winning: a
// spec's normalization (OutputNotNormalized) and dimension
// (DimensionMismatch), then the provider id (ProviderIdentityMismatch), the
// model id for LocalModel, ConfiguredModel and specs (ModelIdentityMismatch),
// the model version for ConfiguredModel and specs (ModelVersionMismatch).
// "expected" is always the source's value, "got" the provider's.
tl::expected<void, EmbeddingError> check_provider_identity(const EmbeddingSource& source,
                                                           const EmbeddingProvider& provider);

// What a provider returned, checked in order: the count (OutputCountMismatch),
// the output bytes against the limit (RequestLimitExceeded "output bytes"),
// then per vector its length (DimensionMismatch), finiteness
// (OutputNotFinite) and, for an L2 provider, a norm within 1e-4 of 1 computed
// in double precision (OutputNotNormalized; an empty vector fails).
tl::expected<void, EmbeddingError> validate_embedding_output(EmbeddingNormalization normalization,
                                                             std::uint64_t expected_count, std::uint32_t dimension,
                                                             const EmbeddingLimits& limits,
                                                             const EmbeddingVectors& vectors);

// The vectors with the registry entry that produced them, so provenance names
// the handle actually used.
struct EmbeddedTexts {
    EmbeddingVectors vectors;
    RegisteredProvider used;
};

// The guarded call: the scope, the text count, the dimension, each text's
// bytes and their total against `limits`; the provider `source` names and its
// agreement with it; its availability ("provider unavailable") and
// dimension; the call; the scope again; the output check. A triggered scope
// is ExecutionCancelled with the engine error's text.
tl::expected<EmbeddedTexts, EmbeddingError> embed_texts(const EmbeddingProviderRegistry& registry,
                                                        const EmbeddingSource& source,
                                                        std::span<const std::string> texts, std::uint32_t dimension,
                                                        const CancellationScope& scope, std::string_view operation,
                                                        const EmbeddingLimits& limits);

}  // namespace rerazuder::core
