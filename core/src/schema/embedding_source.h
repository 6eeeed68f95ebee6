#pragma once

// Where an embedding column gets its vectors, and the specification of a
// generated-embedding column.

#include <cstdint>
#include <string>
#include <vector>

#include "core/src/embedding/embedding_provider_ref.h"

namespace rerazuder::core {

enum class EmbeddingFailurePolicy : uint8_t { AbortWrite };

struct GeneratedEmbeddingSpec {
    std::string provider_id;
    std::string model_id;
    std::string model_version;
    std::vector<uint16_t> source_columns;
    std::string input_template;
    uint32_t dimension = 0;
    EmbeddingNormalization normalization = EmbeddingNormalization::None;
    EmbeddingFailurePolicy failure_policy = EmbeddingFailurePolicy::AbortWrite;

    friend bool operator==(const GeneratedEmbeddingSpec&, const GeneratedEmbeddingSpec&) = default;
    std::string debug() const;
};

enum class EmbeddingSourceKind : uint8_t {
    SuppliedByApplication,
    LocalModel,
    GeneratedColumn,
    ConfiguredModel,
    GeneratedColumnSpec,
};

// One record for the five variants; only the fields of the variant are used.
struct EmbeddingSource {
    EmbeddingSourceKind kind = EmbeddingSourceKind::SuppliedByApplication;
    std::string model_id;       // LocalModel, ConfiguredModel
    std::string provider;       // GeneratedColumn
    std::string provider_id;    // ConfiguredModel
    std::string model_version;  // ConfiguredModel
    GeneratedEmbeddingSpec spec;  // GeneratedColumnSpec

    static EmbeddingSource supplied_by_application() { return {}; }
    static EmbeddingSource local_model(std::string model_id);
    static EmbeddingSource generated_column(std::string provider);
    static EmbeddingSource configured_model(std::string provider_id, std::string model_id,
                                            std::string model_version);
    static EmbeddingSource generated_column_spec(GeneratedEmbeddingSpec spec);

    friend bool operator==(const EmbeddingSource&, const EmbeddingSource&) = default;
    std::string debug() const;
};

}  // namespace rerazuder::core
