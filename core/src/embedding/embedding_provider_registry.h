#pragma once

// The providers of one open database by provider id. Created empty when the
// database opens and dropped when it closes; nothing in the engine registers
// a provider, so it stays empty unless the application adds one.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/src/embedding/embedding_error.h"
#include "core/src/embedding/embedding_provider.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

// A registry entry as a lookup hands it out: the provider (shared, so a
// replacement does not disturb a call that holds it) and the generation the
// entry had when it was looked up.
struct RegisteredProvider {
    std::shared_ptr<const EmbeddingProvider> provider;
    std::uint64_t generation = 0;
};

// Every registration and replacement takes a new generation from one counter
// starting at 1, so a generation names one entry for the registry's life.
// The read lock is held for a lookup only, never while a provider embeds.
class EmbeddingProviderRegistry {
public:
    // ProviderAlreadyRegistered when the provider's id is taken. Returns the
    // new entry's generation.
    tl::expected<std::uint64_t, EmbeddingError> register_provider(std::shared_ptr<const EmbeddingProvider> provider);

    // Replaces the entry of the provider's id, which must have
    // `expected_generation` (ProviderNotRegistered, else
    // ProviderGenerationMismatch). A replacement that keeps the provider
    // version, model id and model version must keep the fingerprint too
    // (VersionedReplacementChanged): vectors under one versioned identity
    // stay comparable. Returns the new generation.
    tl::expected<std::uint64_t, EmbeddingError> replace_provider(std::shared_ptr<const EmbeddingProvider> provider,
                                                                 std::uint64_t expected_generation);

    // Removes the entry of `provider_id` at `expected_generation`;
    // ProviderReferenced while `referencing_columns` (the schema columns
    // whose source names the id, counted by the caller) is not zero.
    tl::expected<void, EmbeddingError> unregister_provider(std::string_view provider_id,
                                                           std::uint64_t expected_generation,
                                                           std::uint64_t referencing_columns);

    // ProviderNotRegistered carrying `provider_id`.
    tl::expected<RegisteredProvider, EmbeddingError> find(std::string_view provider_id) const;

    // The first entry, in id order, whose provider reports an identity equal
    // to `identity` in all nine fields. ProviderNotRegistered with "semantic
    // identity provider_id={} model_id={} model_version={}" otherwise.
    tl::expected<RegisteredProvider, EmbeddingError> find_by_identity(const EmbeddingProviderRef& identity) const;

    std::size_t size() const;

private:
    mutable std::shared_mutex lock_;
    std::map<std::string, RegisteredProvider, std::less<>> entries_;
    std::uint64_t next_generation_ = 1;
};

}  // namespace rerazuder::core
