#include "core/src/embedding/embedding_error.h"

#include <fmt/format.h>

namespace rerazuder::core {

namespace {

namespace ee = embedding_error;

struct DisplayText {
    std::string operator()(const ee::ProviderNotRegistered& e) const {
        return fmt::format("embedding provider {} is not registered", e.provider);
    }
    std::string operator()(const ee::ProviderAlreadyRegistered& e) const {
        return fmt::format("embedding provider {} is already registered", e.provider);
    }
    std::string operator()(const ee::ProviderGenerationMismatch& e) const {
        return fmt::format("embedding provider {} generation mismatch: expected {}, got {}", e.provider, e.expected,
                           e.got);
    }
    std::string operator()(const ee::ProviderReferenced& e) const {
        return fmt::format("embedding provider {} is referenced by {} schema columns", e.provider, e.columns);
    }
    std::string operator()(const ee::ProviderFailed& e) const {
        return fmt::format("embedding provider {}: {}", e.provider, e.message);
    }
    std::string operator()(const ee::SuppliedByApplication&) const {
        return "embedding source is SuppliedByApplication";
    }
    std::string operator()(const ee::ProviderIdentityMismatch& e) const {
        return fmt::format("embedding provider identity mismatch: expected {}, got {}", e.expected, e.got);
    }
    std::string operator()(const ee::ModelIdentityMismatch& e) const {
        return fmt::format("embedding model identity mismatch: expected {}, got {}", e.expected, e.got);
    }
    std::string operator()(const ee::ModelVersionMismatch& e) const {
        return fmt::format("embedding model version mismatch: expected {}, got {}", e.expected, e.got);
    }
    std::string operator()(const ee::VersionedReplacementChanged& e) const {
        return fmt::format(
            "embedding provider {} replacement under versioned identity (provider_version={}, model_id={}, "
            "model_version={}) changed cryptographic semantic fingerprints; bump provider/model version for a new "
            "semantic space",
            e.provider, e.provider_version, e.model_id, e.model_version);
    }
    std::string operator()(const ee::SemanticIdentityMismatch& e) const {
        return fmt::format("ANN generation semantic identity mismatch for column {}: expected fingerprint {}, got {}",
                           e.column_id, fingerprint_display(e.expected), fingerprint_display(e.got));
    }
    std::string operator()(const ee::OutputCountMismatch& e) const {
        return fmt::format("embedding output count mismatch: expected {}, got {}", e.expected, e.got);
    }
    std::string operator()(const ee::DimensionMismatch& e) const {
        return fmt::format("embedding dimension mismatch: expected {}, got {}", e.expected, e.got);
    }
    std::string operator()(const ee::RequestLimitExceeded& e) const {
        return fmt::format("embedding request exceeds {}: requested {}, limit {}", e.resource, e.requested, e.limit);
    }
    std::string operator()(const ee::OutputNotFinite&) const { return "embedding output is not finite"; }
    std::string operator()(const ee::OutputNotNormalized&) const { return "embedding output is not L2 normalized"; }
    std::string operator()(const ee::ExecutionCancelled& e) const {
        return fmt::format("embedding execution cancelled or timed out: {}", e.reason);
    }
    std::string operator()(const ee::NoActiveSemanticIdentity& e) const {
        return fmt::format("no active ANN semantic identity for embedding column {}", e.column_id);
    }
};

}  // namespace

std::string embedding_error_text(const EmbeddingError& error) { return std::visit(DisplayText{}, error); }

Error map_embedding_error(EmbeddingError error) {
    if (const auto* limit = std::get_if<ee::RequestLimitExceeded>(&error)) {
        return Error::resource_limit_exceeded(limit->resource, limit->requested, limit->limit);
    }
    if (const auto* cancelled = std::get_if<ee::ExecutionCancelled>(&error)) {
        if (cancelled->reason.find("deadline") != std::string::npos) return Error::deadline_exceeded();
        return Error::cancelled();
    }
    return Error::other(embedding_error_text(error));
}

}  // namespace rerazuder::core
