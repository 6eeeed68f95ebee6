#include "core/src/embedding/embedding_provider_registry.h"

#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace rerazuder::core {

namespace ee = embedding_error;

tl::expected<std::uint64_t, EmbeddingError> EmbeddingProviderRegistry::register_provider(
    std::shared_ptr<const EmbeddingProvider> provider) {
    std::string id = provider->provider_id();
    std::unique_lock guard(lock_);
    if (entries_.contains(id)) return tl::unexpected(EmbeddingError(ee::ProviderAlreadyRegistered{std::move(id)}));
    const std::uint64_t generation = next_generation_++;
    entries_.emplace(std::move(id), RegisteredProvider{std::move(provider), generation});
    return generation;
}

tl::expected<std::uint64_t, EmbeddingError> EmbeddingProviderRegistry::replace_provider(
    std::shared_ptr<const EmbeddingProvider> provider, std::uint64_t expected_generation) {
    std::string id = provider->provider_id();
    const EmbeddingProviderRef incoming = provider->identity();
    std::unique_lock guard(lock_);
    auto entry = entries_.find(id);
    if (entry == entries_.end()) return tl::unexpected(EmbeddingError(ee::ProviderNotRegistered{std::move(id)}));
    if (entry->second.generation != expected_generation) {
        return tl::unexpected(
            EmbeddingError(ee::ProviderGenerationMismatch{std::move(id), expected_generation, entry->second.generation}));
    }
    const EmbeddingProviderRef current = entry->second.provider->identity();
    const bool same_versions = current.provider_version == incoming.provider_version &&
                               current.model_id == incoming.model_id && current.model_version == incoming.model_version;
    if (same_versions && current.fingerprint() != incoming.fingerprint()) {
        return tl::unexpected(EmbeddingError(ee::VersionedReplacementChanged{
            std::move(id), incoming.provider_version, incoming.model_id, incoming.model_version}));
    }
    const std::uint64_t generation = next_generation_++;
    entry->second = RegisteredProvider{std::move(provider), generation};
    return generation;
}

tl::expected<void, EmbeddingError> EmbeddingProviderRegistry::unregister_provider(std::string_view provider_id,
                                                                                std::uint64_t expected_generation,
                                                                                std::uint64_t referencing_columns) {
    std::unique_lock guard(lock_);
    auto entry = entries_.find(provider_id);
    if (entry == entries_.end()) {
        return tl::unexpected(EmbeddingError(ee::ProviderNotRegistered{std::string(provider_id)}));
    }
    if (entry->second.generation != expected_generation) {
        return tl::unexpected(EmbeddingError(
            ee::ProviderGenerationMismatch{std::string(provider_id), expected_generation, entry->second.generation}));
    }
    if (referencing_columns != 0) {
        return tl::unexpected(EmbeddingError(ee::ProviderReferenced{std::string(provider_id), referencing_columns}));
    }
    entries_.erase(entry);
    return {};
}

tl::expected<RegisteredProvider, EmbeddingError> EmbeddingProviderRegistry::find(std::string_view provider_id) const {
    std::shared_lock guard(lock_);
    auto entry = entries_.find(provider_id);
    if (entry == entries_.end()) {
        return tl::unexpected(EmbeddingError(ee::ProviderNotRegistered{std::string(provider_id)}));
    }
    return entry->second;
}

tl::expected<RegisteredProvider, EmbeddingError> EmbeddingProviderRegistry::find_by_identity(
    const EmbeddingProviderRef& identity) const {
    {
        std::shared_lock guard(lock_);
        for (const auto& [id, entry] : entries_) {
            if (entry.provider->identity() == identity) return entry;
        }
    }
    return tl::unexpected(EmbeddingError(ee::ProviderNotRegistered{
        fmt::format("semantic identity provider_id={} model_id={} model_version={}", identity.provider_id,
                    identity.model_id, identity.model_version)}));
}

std::size_t EmbeddingProviderRegistry::size() const {
    std::shared_lock guard(lock_);
    return entries_.size();
}

}  // namespace rerazuder::core
