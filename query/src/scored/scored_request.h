#pragma once

// The six scored table functions, the request a call of one builds when the
// statement is planned, and its output schema: the projected columns, then
// the function's score columns (all non-nullable).
//
// The distance column of the two ANN functions follows the quantization of
// the first ANN index on the searched column: BinarySign (or no options, or
// no index) a UInt32 Hamming distance, Dense `ann_cosine_distance`, Product
// `ann_distance` (Float32).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/include/database/database.h"
#include "core/include/database/table_handle.h"
#include "core/include/schema.h"
#include "core/include/scored_reads.h"
#include "core/include/security/principal.h"
#include "query/src/arrow/schema.h"

namespace rerazuder::query::scored {

enum class ScoredKind : std::uint8_t { AnnSearch, AnnExact, SparseSearch, MinHashSearch, SetSimilarity, Hybrid };

inline constexpr std::size_t kScoredKindCount = 6;

// "ann_search_scored", "ann_search_exact", "sparse_search_scored",
// "minhash_search_scored", "set_similarity_scored", "hybrid_search_scored".
std::string_view scored_function_name(ScoredKind kind);
std::optional<ScoredKind> scored_kind_named(std::string_view name);

// 0 BinarySign, 1 Dense, 2 Product.
enum class AnnForm : std::uint8_t { BinarySign, Dense, Product };
AnnForm ann_form_of(const core::Schema& schema, std::uint16_t column_id);

struct IndexSearch {
    ScoredKind kind = ScoredKind::AnnSearch;
    core::HybridRetriever retriever;
    AnnForm form = AnnForm::BinarySign;
};

struct ExactAnnSearch {
    core::ExactAnnRequest request;
    AnnForm form = AnnForm::BinarySign;
};

using ScoredSearch = std::variant<IndexSearch, ExactAnnSearch, core::SetSimilarityRequest, core::HybridSpec>;

struct ScoredRequest {
    std::string table_name;
    core::TableHandle table;
    core::Schema table_schema;
    std::vector<std::uint16_t> projection_ids;
    std::vector<std::uint16_t> read_columns;
    std::optional<core::Principal> principal;
    std::shared_ptr<core::Database> database;
    bool reresolve_principal = false;
    arrow::SchemaRef output_schema;
    ScoredSearch search;
    // For tests: sees the fetched hit rows before masking and may drop some,
    // as a row gone from view between the search and the fetch would be.
    std::function<void(std::vector<core::Row>&)> fetched_rows_hook;
};

// The score fields of a search, in output order.
std::vector<arrow::Field> score_fields(const ScoredSearch& search);

// The projected columns' fields (duplicates repeated) then the score fields.
arrow::SchemaRef scored_output_schema(const core::Schema& table_schema, std::span<const std::uint16_t> projection_ids,
                                      const ScoredSearch& search);

}  // namespace rerazuder::query::scored
