#pragma once

// The provenance kept beside a generated embedding vector: who produced it,
// from which input, whether it is usable, and how its last attempt failed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/embedding_provider_ref.h"
#include "core/src/error_category.h"
#include "core/src/record_forms.h"
#include "platform/include/codec.h"
#include "platform/include/json.h"

namespace rerazuder::core {

enum class EmbeddingGenerationStatus : uint8_t {
    Ready,
    Pending,
    Failed,
};

// A string naming the status, or {"name": null}; buffered content also
// takes {"name": {}} and the number 0 to 2.
platform::json::ReadResult<EmbeddingGenerationStatus> read_embedding_generation_status(
    platform::json::Node node);

struct GeneratedEmbeddingMetadata {
    std::string provider_id;
    std::string model_id;
    std::string model_version;
    std::string preprocessing_version;
    // SHA-256 of the exact input text that was embedded.
    Sha256Digest source_fingerprint{};
    EmbeddingGenerationStatus status = EmbeddingGenerationStatus::Ready;
    std::optional<ErrorCategory> last_error_category;
    uint32_t attempt_count = 0;
    EmbeddingProviderRef semantic_identity;
    uint64_t provider_registry_generation = 0;

    bool operator==(const GeneratedEmbeddingMetadata&) const = default;

    // Binary record form: the ten fields in order.
    void encode(platform::BinaryWriter& out) const;
    void encode(platform::BinarySizer& out) const;
    std::size_t encoded_len() const;
    static platform::CodecResult<GeneratedEmbeddingMetadata> decode(platform::BinaryReader& in);
};

// Written as an object with the ten keys in field order.
const MeasuredRecordForms<GeneratedEmbeddingMetadata>& record_forms(const GeneratedEmbeddingMetadata*);

// Every field required but last_error_category, which is none when absent.
platform::json::ReadResult<GeneratedEmbeddingMetadata> read_generated_embedding_metadata(
    platform::json::Node node);

// A generated vector with its provenance.
struct GeneratedEmbeddingValue {
    std::vector<float> vector;
    GeneratedEmbeddingMetadata metadata;

    // Vectors compare element by element as IEEE numbers, then the metadata.
    friend bool operator==(const GeneratedEmbeddingValue&, const GeneratedEmbeddingValue&) =
        default;

    // Binary form: u64 count, the floats, then the metadata.
    void encode(platform::BinaryWriter& out) const;
    void encode(platform::BinarySizer& out) const;
    std::size_t encoded_len() const;
    static platform::CodecResult<GeneratedEmbeddingValue> decode(platform::BinaryReader& in);
};

// Written {"vector": [...], "metadata": {...}}. The tree keeps each component
// as the double exactly equal to it; non-finite ones become null.
const MeasuredRecordForms<GeneratedEmbeddingValue>& record_forms(const GeneratedEmbeddingValue*);

platform::json::ReadResult<GeneratedEmbeddingValue> read_generated_embedding_value(platform::json::Node node);

}  // namespace rerazuder::core
