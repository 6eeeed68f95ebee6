#include "core/src/embedding_calls/embedding_generation.h"

#include <cmath>
#include <limits>
#include <utility>

namespace rerazuder::core {

namespace ee = embedding_error;

namespace {

tl::unexpected<EmbeddingError> refuse(EmbeddingError error) { return tl::unexpected(std::move(error)); }

tl::expected<void, EmbeddingError> check_scope(const CancellationScope& scope) {
    if (auto live = check_cancellation(scope); !live) return refuse(ee::ExecutionCancelled{live.error().message()});
    return {};
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

bool is_unit_length(const std::vector<float>& vector) {
    if (vector.empty()) return false;
    double sum = 0;
    for (float component : vector) sum += static_cast<double>(component) * static_cast<double>(component);
    return std::abs(std::sqrt(sum) - 1.0) <= 1e-4;
}

// The registry key a source names: LocalModel its model id, GeneratedColumn
// its provider, ConfiguredModel its provider id, a generated-column spec the
// spec's provider id; none for SuppliedByApplication.
std::optional<std::string_view> embedding_source_provider_id(const EmbeddingSource& source) {
    switch (source.kind) {
        case EmbeddingSourceKind::SuppliedByApplication: return std::nullopt;
        case EmbeddingSourceKind::LocalModel: return source.model_id;
        case EmbeddingSourceKind::GeneratedColumn: return source.provider;
        case EmbeddingSourceKind::ConfiguredModel: return source.provider_id;
        case EmbeddingSourceKind::GeneratedColumnSpec: return source.spec.provider_id;
    }
    return std::nullopt;
}

}  // namespace

tl::expected<RegisteredProvider, EmbeddingError> resolve_embedding_provider(const EmbeddingProviderRegistry& registry,
                                                                            const EmbeddingSource& source) {
    const std::optional<std::string_view> id = embedding_source_provider_id(source);
    if (!id) return refuse(ee::SuppliedByApplication{});
    return registry.find(*id);
}

tl::expected<void, EmbeddingError> check_provider_identity(const EmbeddingSource& source,
                                                           const EmbeddingProvider& provider) {
    if (source.kind == EmbeddingSourceKind::SuppliedByApplication) return {};
    if (source.kind == EmbeddingSourceKind::GeneratedColumnSpec) {
        if (provider.normalization() != source.spec.normalization) return refuse(ee::OutputNotNormalized{});
        if (provider.dimension() != source.spec.dimension) {
            return refuse(ee::DimensionMismatch{source.spec.dimension, provider.dimension()});
        }
    }
    const std::string_view expected_id = *embedding_source_provider_id(source);
    if (std::string got = provider.provider_id(); got != expected_id) {
        return refuse(ee::ProviderIdentityMismatch{std::string(expected_id), std::move(got)});
    }
    if (source.kind == EmbeddingSourceKind::GeneratedColumn) return {};
    const std::string& expected_model =
        source.kind == EmbeddingSourceKind::GeneratedColumnSpec ? source.spec.model_id : source.model_id;
    if (std::string got = provider.model_id(); got != expected_model) {
        return refuse(ee::ModelIdentityMismatch{expected_model, std::move(got)});
    }
    if (source.kind == EmbeddingSourceKind::LocalModel) return {};
    const std::string& expected_version =
        source.kind == EmbeddingSourceKind::GeneratedColumnSpec ? source.spec.model_version : source.model_version;
    if (std::string got = provider.model_version(); got != expected_version) {
        return refuse(ee::ModelVersionMismatch{expected_version, std::move(got)});
    }
    return {};
}

tl::expected<void, EmbeddingError> validate_embedding_output(EmbeddingNormalization normalization,
                                                             std::uint64_t expected_count, std::uint32_t dimension,
                                                             const EmbeddingLimits& limits,
                                                             const EmbeddingVectors& vectors) {
    if (vectors.size() != expected_count) return refuse(ee::OutputCountMismatch{expected_count, vectors.size()});
    const std::uint64_t output_bytes = saturating_mul(saturating_mul(vectors.size(), dimension), 4);
    if (output_bytes > limits.max_output_bytes) {
        return refuse(ee::RequestLimitExceeded{"output bytes", output_bytes, limits.max_output_bytes});
    }
    for (const std::vector<float>& vector : vectors) {
        if (vector.size() != dimension) {
            return refuse(ee::DimensionMismatch{dimension, static_cast<std::uint32_t>(vector.size())});
        }
        for (float component : vector) {
            if (!std::isfinite(component)) return refuse(ee::OutputNotFinite{});
        }
        if (normalization == EmbeddingNormalization::L2 && !is_unit_length(vector)) {
            return refuse(ee::OutputNotNormalized{});
        }
    }
    return {};
}

tl::expected<EmbeddedTexts, EmbeddingError> embed_texts(const EmbeddingProviderRegistry& registry,
                                                        const EmbeddingSource& source,
                                                        std::span<const std::string> texts, std::uint32_t dimension,
                                                        const CancellationScope& scope, std::string_view operation,
                                                        const EmbeddingLimits& limits) {
    if (auto live = check_scope(scope); !live) return tl::unexpected(std::move(live.error()));
    if (texts.size() > limits.max_texts) {
        return refuse(ee::RequestLimitExceeded{"text count", texts.size(), limits.max_texts});
    }
    if (dimension > limits.max_dimension) {
        return refuse(ee::RequestLimitExceeded{"dimension", dimension, limits.max_dimension});
    }
    if (!texts.empty()) {
        std::uint64_t total = 0;
        for (const std::string& text : texts) {
            if (text.size() > limits.max_text_bytes) {
                return refuse(ee::RequestLimitExceeded{"text bytes", text.size(), limits.max_text_bytes});
            }
            total = total > std::numeric_limits<std::uint64_t>::max() - text.size()
                        ? std::numeric_limits<std::uint64_t>::max()
                        : total + text.size();
        }
        if (total > limits.max_total_input_bytes) {
            return refuse(ee::RequestLimitExceeded{"total input bytes", total, limits.max_total_input_bytes});
        }
    }
    auto resolved = resolve_embedding_provider(registry, source);
    if (!resolved) return tl::unexpected(std::move(resolved.error()));
    const EmbeddingProvider& provider = *resolved->provider;
    if (auto agreed = check_provider_identity(source, provider); !agreed) return tl::unexpected(std::move(agreed.error()));
    if (provider.availability() == ProviderAvailability::Unavailable) {
        return refuse(ee::ProviderFailed{provider.provider_id(), "provider unavailable"});
    }
    if (provider.dimension() != dimension) return refuse(ee::DimensionMismatch{dimension, provider.dimension()});
    auto vectors = provider.embed(EmbeddingRequest{texts, scope, operation});
    if (!vectors) return tl::unexpected(std::move(vectors.error()));
    if (auto live = check_scope(scope); !live) return tl::unexpected(std::move(live.error()));
    if (auto checked = validate_embedding_output(provider.normalization(), texts.size(), dimension, limits, *vectors);
        !checked) {
        return tl::unexpected(std::move(checked.error()));
    }
    return EmbeddedTexts{std::move(*vectors), std::move(*resolved)};
}

}  // namespace rerazuder::core
