#pragma once

// A deterministic embedding provider for tests: no model, the vectors come
// from SHA-256 of the text and a counter, mapped to floats and L2-normalised.
// Its identity, dimension, normalization, availability and faults are set by
// the test, and may change between calls (thread-safe).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/src/embedding/embedding_provider.h"
#include "platform/include/hashing.h"

namespace rerazuder::core::testing {

enum class ProviderFault : uint8_t {
    None,
    // One vector more than texts.
    ExtraVector,
    // Vectors one component short.
    ShortVector,
    // A NaN in the first component.
    NaNComponent,
    // Vectors scaled to norm 1.001.
    NormOff,
    // embed fails with ProviderFailed "model crashed".
    Fails,
    // No vectors at all.
    NoVectors,
    // embed reports ExecutionCancelled "execution deadline exceeded".
    DeadlinePassed,
};

inline EmbeddingProviderRef test_identity(std::string provider_id = "test", uint32_t dimension = 4,
                                          EmbeddingNormalization normalization = EmbeddingNormalization::L2) {
    EmbeddingProviderRef identity;
    identity.provider_id = std::move(provider_id);
    identity.provider_version = "1";
    identity.model_id = "hash-model";
    identity.model_version = "7";
    identity.model_artifact_sha256.fill(0x11);
    identity.tokenizer_sha256.fill(0x22);
    identity.preprocessing_sha256.fill(0x33);
    identity.dimension = dimension;
    identity.normalization = normalization;
    return identity;
}

// The vector the provider gives `text` at `dimension`: component i from the
// bytes 4*(i%8) of SHA-256(text || counter i/8 as 4 little-endian bytes),
// read as an unsigned 32-bit integer and mapped to [-1, 1), then the whole
// vector L2-normalised.
inline std::vector<float> hash_vector(const std::string& text, uint32_t dimension) {
    std::vector<double> raw(dimension);
    for (uint32_t block = 0; block * 8 < dimension; ++block) {
        std::vector<uint8_t> input(text.begin(), text.end());
        for (int shift = 0; shift < 32; shift += 8) input.push_back(static_cast<uint8_t>(block >> shift));
        const platform::Sha256Digest digest = platform::sha256(input);
        for (uint32_t j = 0; j < 8 && block * 8 + j < dimension; ++j) {
            uint32_t word = 0;
            std::memcpy(&word, digest.data() + 4 * j, 4);
            raw[block * 8 + j] = static_cast<double>(word) / 2147483648.0 - 1.0;
        }
    }
    double norm = 0;
    for (double x : raw) norm += x * x;
    norm = std::sqrt(norm);
    std::vector<float> out(dimension);
    for (uint32_t i = 0; i < dimension; ++i) out[i] = static_cast<float>(norm == 0 ? 0 : raw[i] / norm);
    return out;
}

class TestEmbeddingProvider final : public EmbeddingProvider {
public:
    explicit TestEmbeddingProvider(EmbeddingProviderRef identity = test_identity()) : identity_(std::move(identity)) {}

    static std::shared_ptr<TestEmbeddingProvider> make(EmbeddingProviderRef identity = test_identity()) {
        return std::make_shared<TestEmbeddingProvider>(std::move(identity));
    }

    void set_identity(EmbeddingProviderRef identity) {
        std::lock_guard guard(mutex_);
        identity_ = std::move(identity);
    }
    void set_fault(ProviderFault fault) {
        std::lock_guard guard(mutex_);
        fault_ = fault;
    }
    void set_availability(ProviderAvailability availability) {
        std::lock_guard guard(mutex_);
        availability_ = availability;
    }
    // Runs inside embed, after the vectors are made (a test changes the
    // identity there, as a provider replaced mid-call would).
    void on_embed(std::function<void()> hook) {
        std::lock_guard guard(mutex_);
        hook_ = std::move(hook);
    }
    // The texts of every call, in order.
    std::vector<std::string> seen_texts() const {
        std::lock_guard guard(mutex_);
        return seen_;
    }
    std::vector<std::string> seen_operations() const {
        std::lock_guard guard(mutex_);
        return operations_;
    }

    std::string provider_id() const override { return current().provider_id; }
    std::string model_id() const override { return current().model_id; }
    std::string model_version() const override { return current().model_version; }
    uint32_t dimension() const override { return current().dimension; }
    EmbeddingNormalization normalization() const override { return current().normalization; }
    std::string preprocessing_version() const override { return "pre-1"; }
    EmbeddingProviderRef identity() const override { return current(); }
    ProviderAvailability availability() const override {
        std::lock_guard guard(mutex_);
        return availability_;
    }

    tl::expected<EmbeddingVectors, EmbeddingError> embed(const EmbeddingRequest& request) const override {
        EmbeddingProviderRef identity;
        ProviderFault fault;
        std::function<void()> hook;
        {
            std::lock_guard guard(mutex_);
            identity = identity_;
            fault = fault_;
            hook = hook_;
            for (const std::string& text : request.texts) seen_.push_back(text);
            operations_.emplace_back(request.operation);
        }
        if (fault == ProviderFault::Fails) {
            return tl::unexpected(EmbeddingError(embedding_error::ProviderFailed{identity.provider_id, "model crashed"}));
        }
        if (fault == ProviderFault::DeadlinePassed) {
            return tl::unexpected(EmbeddingError(embedding_error::ExecutionCancelled{"execution deadline exceeded"}));
        }
        EmbeddingVectors out;
        if (fault != ProviderFault::NoVectors) {
            for (const std::string& text : request.texts) out.push_back(hash_vector(text, identity.dimension));
        }
        if (fault == ProviderFault::ExtraVector) out.push_back(hash_vector("extra", identity.dimension));
        for (std::vector<float>& vector : out) {
            if (fault == ProviderFault::ShortVector && !vector.empty()) vector.pop_back();
            if (fault == ProviderFault::NaNComponent && !vector.empty()) {
                vector[0] = std::numeric_limits<float>::quiet_NaN();
            }
            if (fault == ProviderFault::NormOff) {
                for (float& x : vector) x *= 1.001f;
            }
        }
        if (hook) hook();
        return out;
    }

private:
    EmbeddingProviderRef current() const {
        std::lock_guard guard(mutex_);
        return identity_;
    }

    mutable std::mutex mutex_;
    EmbeddingProviderRef identity_;
    ProviderFault fault_ = ProviderFault::None;
    ProviderAvailability availability_ = ProviderAvailability::Available;
    std::function<void()> hook_;
    mutable std::vector<std::string> seen_;
    mutable std::vector<std::string> operations_;
};

}  // namespace rerazuder::core::testing
