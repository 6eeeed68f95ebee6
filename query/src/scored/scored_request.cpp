/*
 * Translates between scored function names and kinds, and works out the columns a scored call
 * returns. scored_output_schema puts the projected table columns first and appends what
 * score_fields yields, which depends on the alternative held by the search variant. For ANN
 * searches the distance column also follows the form that ann_form_of read from the table's
 * indexes. Nothing here keeps state, so equal inputs give equal schemas.
 */
#include "query/src/scored/scored_request.h"

#include <array>

#include "query/src/arrow/engine_to_arrow.h"

namespace rerazuder::query::scored {

namespace {

// Indexed by the numeric value of ScoredKind, so the order must follow the enumerators: value 3,
// MinHashSearch, gives "minhash_search_scored". A swapped pair would still compile and would
// misname both functions.
constexpr std::array<std::string_view, kScoredKindCount> kNames = {
    "ann_search_scored",     "ann_search_exact",      "sparse_search_scored",
    "minhash_search_scored", "set_similarity_scored", "hybrid_search_scored"};

arrow::Field score(std::string name, arrow::ArrowType type) { return arrow::Field{std::move(name), type, false}; }

// Just the Hamming name comes from the caller, because the two ANN functions name that column
// differently: "ann_distance" for the index search, "hamming_distance" for the exact one.
arrow::Field distance_field(AnnForm form, std::string_view hamming_name) {
    switch (form) {
        case AnnForm::Dense: return score("ann_cosine_distance", arrow::ArrowType::float32());
        case AnnForm::Product: return score("ann_distance", arrow::ArrowType::float32());
        case AnnForm::BinarySign: break;
    }
    return score(std::string(hamming_name), arrow::ArrowType::uint32());
}

}  // namespace

std::string_view scored_function_name(ScoredKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

// An exact, case-sensitive match; an unknown name gives nullopt rather than an error.
std::optional<ScoredKind> scored_kind_named(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) return static_cast<ScoredKind>(i);
    }
    return std::nullopt;
}

AnnForm ann_form_of(const core::Schema& schema, std::uint16_t column_id) {
    for (const core::IndexDef& index : schema.indexes) {
        if (index.column_id != column_id || index.kind != core::IndexKind::Ann) continue;
        if (!index.options.ann) return AnnForm::BinarySign;
        // The cast relies on the quantization kinds being numbered like AnnForm; renumbering
        // either one would change the distance column's name and type.
        return static_cast<AnnForm>(index.options.ann->quantization.kind);
    }
    return AnnForm::BinarySign;
}

std::vector<arrow::Field> score_fields(const ScoredSearch& search) {
    std::vector<arrow::Field> fields{score("search_rank", arrow::ArrowType::uint64())};
    std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, IndexSearch>) {
                switch (s.kind) {
                    case ScoredKind::SparseSearch:
                        fields.push_back(score("sparse_score", arrow::ArrowType::float32()));
                        break;
                    case ScoredKind::MinHashSearch:
                        fields.push_back(score("estimated_jaccard", arrow::ArrowType::float32()));
                        break;
                    // AnnSearch lands here, as would another kind placed in an IndexSearch.
                    default: fields.push_back(distance_field(s.form, "ann_distance")); break;
                }
            } else if constexpr (std::is_same_v<T, ExactAnnSearch>) {
                fields.push_back(distance_field(s.form, "hamming_distance"));
                fields.push_back(score("exact_score", arrow::ArrowType::float32()));
            } else if constexpr (std::is_same_v<T, core::SetSimilarityRequest>) {
                fields.push_back(score("estimated_jaccard", arrow::ArrowType::float32()));
                fields.push_back(score("exact_jaccard", arrow::ArrowType::float32()));
            } else {
                // Reached by HybridSpec, the one alternative left. A new alternative in the
                // variant would also fall in here without a compile error, so give it its own
                // branch.
                fields.push_back(score("fused_score", arrow::ArrowType::float64()));
                fields.push_back(score("components", arrow::ArrowType::utf8()));
            }
        },
        search);
    return fields;
}

arrow::SchemaRef scored_output_schema(const core::Schema& table_schema, std::span<const std::uint16_t> projection_ids,
                                      const ScoredSearch& search) {
    std::vector<core::ColumnDef> projected;
    projected.reserve(projection_ids.size());
    for (const std::uint16_t id : projection_ids) {
        // An id the schema doesn't know is skipped, so there can be fewer table fields than
        // projection ids. Ids {3, 3} with column 3 present give its field twice.
        if (const core::ColumnDef* column = table_schema.find_column(id)) projected.push_back(*column);
    }
    std::vector<arrow::Field> fields = arrow::arrow_schema_for_columns(projected)->fields();
    for (arrow::Field& field : score_fields(search)) fields.push_back(std::move(field));
    return arrow::make_schema(std::move(fields));
}

}  // namespace rerazuder::query::scored
