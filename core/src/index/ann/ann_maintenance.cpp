#include "core/src/index/ann/ann_maintenance.h"

#include "core/src/generated_embedding_metadata.h"
#include "core/src/index/vector_math.h"
#include "core/src/schema/schema_validation.h"

namespace rerazuder::core::index {
namespace {

// What make_backend and the segments rely on of the options: the checks of
// an index definition, and a product quantizer's subvectors dividing the
// dimension.
bool segments_can_take(const IndexDef& definition, const AnnOptions& options, uint64_t dimension) {
    IndexDef checked = definition;
    checked.options.ann = options;
    if (!validate_index_options(checked)) return false;
    if (options.quantization.kind != AnnQuantizationKind::Product) return true;
    const uint64_t subvectors = options.quantization.num_subvectors;
    return dimension > 0 && subvectors > 0 && dimension % subvectors == 0;
}

}  // namespace

AnnOptions ann_options_of(const IndexDef& definition) {
    return definition.options.ann.value_or(AnnOptions{});
}

uint64_t ann_dimension_of(const Schema& schema, uint16_t column_id) {
    const ColumnDef* column = schema.find_column(column_id);
    return column != nullptr && column->ty.kind() == TypeKind::Embedding ? column->ty.dim() : 0;
}

std::map<uint16_t, AnnIndex> make_ann_indexes(const Schema& schema) {
    std::map<uint16_t, AnnIndex> indexes;
    for (const IndexDef& definition : schema.indexes) {
        if (definition.kind != IndexKind::Ann || indexes.contains(definition.column_id)) continue;
        const AnnOptions options = ann_options_of(definition);
        const uint64_t dimension = ann_dimension_of(schema, definition.column_id);
        if (!segments_can_take(definition, options, dimension)) continue;
        indexes.emplace(definition.column_id,
                        AnnIndex(dimension, options.m, options.ef_construction, options.ef_search, options));
    }
    return indexes;
}

bool ann_indexes_fit_schema(const std::map<uint16_t, AnnIndex>& indexes, const Schema& schema) {
    std::map<uint16_t, const IndexDef*> wanted;
    for (const IndexDef& definition : schema.indexes) {
        if (definition.kind != IndexKind::Ann || wanted.contains(definition.column_id)) continue;
        const uint64_t dimension = ann_dimension_of(schema, definition.column_id);
        if (segments_can_take(definition, ann_options_of(definition), dimension)) {
            wanted.emplace(definition.column_id, &definition);
        }
    }
    if (wanted.size() != indexes.size()) return false;
    for (const auto& [column_id, index] : indexes) {
        auto it = wanted.find(column_id);
        if (it == wanted.end() ||
            !index.matches_options(ann_dimension_of(schema, column_id), ann_options_of(*it->second))) {
            return false;
        }
    }
    return true;
}

tl::expected<std::span<const float>, AnnOmission> ann_accepted_vector(const AnnIndex& index, const Value& value) {
    std::span<const float> vector;
    if (value.kind() == ValueKind::Embedding) {
        vector = value.as_embedding();
    } else if (value.kind() == ValueKind::GeneratedEmbedding) {
        const GeneratedEmbeddingValue& generated = value.as_generated_embedding();
        if (generated.metadata.status != EmbeddingGenerationStatus::Ready) {
            return tl::make_unexpected(AnnOmission::NotReady);
        }
        // Binding the first identity to an index is the embedding model's
        // step, run before this one; a bound identity admits only its own.
        const auto& bound = index.semantic_identity();
        if (bound && *bound != generated.metadata.semantic_identity) {
            return tl::make_unexpected(AnnOmission::OtherIdentity);
        }
        vector = generated.vector;
    } else {
        return tl::make_unexpected(AnnOmission::NotAVector);
    }
    if (vector.size() != index.dimension()) return tl::make_unexpected(AnnOmission::WrongLength);
    if (!all_finite(vector)) return tl::make_unexpected(AnnOmission::NotFinite);
    return vector;
}

void ann_index_cell(AnnIndex& index, const Value& value, uint64_t row_id) {
    if (value.is_null()) return;
    // Binding a Ready generated value's identity to an index that has none
    // is the caller's step, taken before this one; an index left without an
    // identity admits generated values of any identity.
    auto vector = ann_accepted_vector(index, value);
    if (!vector) {
        index.note_omission();
        return;
    }
    index.insert(*vector, row_id);
}

}  // namespace rerazuder::core::index
