#pragma once

// The interface through which embedding providers plug in: objects outside
// the engine that turn texts into vectors of 32-bit floats. The engine ships
// none; an application registers its own in the database's registry.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/embedding/embedding_error.h"
#include "core/src/embedding_provider_ref.h"
#include "core/src/execution/cancellation_scope.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

enum class ProviderAvailability : uint8_t {
    Available,
    // Generation refuses the provider ("provider unavailable").
    Unavailable,
};

// One call: the texts, the caller's cancellation scope, and what the call is
// for ("retrieve-text" or "generated-column-write").
struct EmbeddingRequest {
    std::span<const std::string> texts;
    const CancellationScope& scope;
    std::string_view operation;
};

inline constexpr std::string_view kRetrieveTextOperation = "retrieve-text";
inline constexpr std::string_view kGeneratedColumnOperation = "generated-column-write";

// The bounds of one call, the same for every caller.
struct EmbeddingLimits {
    std::uint64_t max_texts = 256;
    std::uint64_t max_text_bytes = 65536;
    std::uint64_t max_total_input_bytes = 1048576;
    // Vectors x dimension x 4.
    std::uint64_t max_output_bytes = 16777216;
    std::uint32_t max_dimension = 65536;
};

using EmbeddingVectors = std::vector<std::vector<float>>;

// One shared object per provider, serving calls from any thread at once.
class EmbeddingProvider {
public:
    virtual ~EmbeddingProvider() = default;

    virtual std::string provider_id() const = 0;
    virtual std::string model_id() const = 0;
    virtual std::string model_version() const = 0;
    virtual std::uint32_t dimension() const = 0;
    virtual EmbeddingNormalization normalization() const = 0;
    virtual std::string preprocessing_version() const = 0;
    // The full semantic identity of the vectors it returns.
    virtual EmbeddingProviderRef identity() const = 0;
    virtual ProviderAvailability availability() const = 0;
    // One vector per input text, in input order.
    virtual tl::expected<EmbeddingVectors, EmbeddingError> embed(const EmbeddingRequest& request) const = 0;
};

}  // namespace rerazuder::core
