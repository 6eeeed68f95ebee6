#pragma once

// The kit schema's own record of where an embedding column's vectors come
// from. It shares names with the engine's record but not its variant order,
// its local-model fields or the width of its column ids.

#include <cstdint>
#include <string>
#include <vector>

#include "core/include/values.h"
#include "core/include/schema.h"

namespace rerazuder::kit {

using core::EmbeddingFailurePolicy;
using core::EmbeddingNormalization;

struct GeneratedEmbeddingSpec {
    std::string provider_id;
    std::string model_id;
    std::string model_version;
    // Ids of columns of the same table.
    std::vector<uint32_t> source_columns;
    std::string input_template;
    uint32_t dimension = 0;
    EmbeddingNormalization normalization = EmbeddingNormalization::None;
    EmbeddingFailurePolicy failure_policy = EmbeddingFailurePolicy::AbortWrite;

    friend bool operator==(const GeneratedEmbeddingSpec&, const GeneratedEmbeddingSpec&) = default;
};

enum class EmbeddingSourceKind : uint8_t {
    SuppliedByApplication,
    LocalModel,
    ConfiguredModel,
    GeneratedColumn,
    GeneratedColumnSpec,
};

// One record for the five variants; only the fields of the variant are used.
struct EmbeddingSource {
    EmbeddingSourceKind kind = EmbeddingSourceKind::SuppliedByApplication;
    std::string model_path;     // LocalModel
    std::string model_id;       // LocalModel, ConfiguredModel
    std::string provider_id;    // ConfiguredModel
    std::string model_version;  // ConfiguredModel
    std::string provider;       // GeneratedColumn
    GeneratedEmbeddingSpec spec;  // GeneratedColumnSpec

    friend bool operator==(const EmbeddingSource&, const EmbeddingSource&) = default;
};

}  // namespace rerazuder::kit
