#pragma once

// Where an embedding column gets its vectors, and the specification of a
// generated-embedding column.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/embedding_provider_ref.h"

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

// The "kind" texts of embedding sources. The engine's record and the kit's
// list the same five kinds in different orders; both spell them with these.
namespace embedding_source_kind {
inline constexpr std::string_view supplied_by_application = "supplied_by_application";
inline constexpr std::string_view local_model = "local_model";
inline constexpr std::string_view generated_column = "generated_column";
inline constexpr std::string_view configured_model = "configured_model";
inline constexpr std::string_view generated_column_spec = "generated_column_spec";
}  // namespace embedding_source_kind

// The engine record's kinds in declaration order.
inline constexpr std::array<std::string_view, 5> kEmbeddingSourceKindNames = {
    embedding_source_kind::supplied_by_application, embedding_source_kind::local_model,
    embedding_source_kind::generated_column, embedding_source_kind::configured_model,
    embedding_source_kind::generated_column_spec};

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
