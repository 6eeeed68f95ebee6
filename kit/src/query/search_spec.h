#pragma once

// The kit's scored searches: the hybrid search specification a caller
// fills, its checks and its compiled engine request, the hits handed back,
// and the engine's scored reads behind one interface. Until the engine's
// scored search and text embedding are wired, the production reads fail
// with "hybrid search is not available" and "text retrieval is not
// available".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/include/values.h"
#include "core/include/schema.h"
#include "core/include/reads/retriever_candidates.h"
#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/table.h"
#include "platform/include/json.h"
#include "query/include/records/hybrid_condition.h"

namespace rerazuder::kit {

inline constexpr uint64_t kMaxSearchLimit = 10000;
inline constexpr uint64_t kMaxRetrieverK = 100000;
inline constexpr uint64_t kMaxRerankCandidates = 100000;
inline constexpr std::size_t kMaxRetrieverNameBytes = 128;
inline constexpr double kMaxSearchWeight = 1000000.0;

enum class RetrieverKind : uint8_t { Ann, Sparse, MinHash };

struct RetrieverSpec {
    RetrieverKind kind = RetrieverKind::Ann;
    std::string name;
    double weight = 1.0;
    uint64_t k = 0;
    std::string column;
    // The query of the kind: a vector, (token, weight) pairs or set members.
    std::vector<float> vector;
    std::vector<core::SparseEntry> sparse;
    std::vector<std::string> members;
};

struct RerankSpec {
    std::string embedding_column;
    std::vector<float> query;
    std::string metric;
    uint64_t candidate_limit = 0;
    double weight = 0;
};

struct SearchSpec {
    std::vector<RetrieverSpec> retrievers;
    std::vector<query::HybridCondition> must;
    uint32_t fusion_constant = 0;
    std::optional<RerankSpec> rerank;
    uint64_t limit = 0;
    std::optional<std::vector<std::string>> projection;
};

struct HybridNamedRetriever {
    std::string name;
    double weight = 0;
    core::HybridRetriever retriever;
};

struct HybridRerank {
    uint16_t column = 0;
    std::vector<float> query;
    uint64_t candidate_limit = 0;
    double weight = 0;
    std::string metric;
};

struct HybridSearchRequest {
    std::vector<query::HybridCondition> must;
    std::vector<HybridNamedRetriever> retrievers;
    uint32_t rrf_constant = 1;
    uint64_t limit = 0;
    std::optional<HybridRerank> rerank;
    std::optional<std::vector<uint16_t>> projection;
};

// The engine's raw score of one retriever for one row.
struct HammingDistance {
    uint32_t value = 0;
};
struct CosineDistance {
    float value = 0;
};
struct SparseDotProduct {
    double value = 0;
};
struct EstimatedJaccard {
    float value = 0;
};
using RawScore = std::variant<HammingDistance, CosineDistance, SparseDotProduct, EstimatedJaccard>;

struct EngineScoreComponent {
    std::string retriever_name;
    // The hit's 1-based place in this retriever's own candidate order.
    uint64_t rank = 0;
    RawScore score;
    double contribution = 0;
};

struct EngineSearchHit {
    uint64_t row_id = 0;
    core::ColumnMap cells;
    double fused_score = 0;
    double final_score = 0;
    uint64_t final_rank = 0;
    std::optional<float> exact_rerank_score;
    std::vector<EngineScoreComponent> components;
};

struct SemanticIdentity {
    std::string provider_id;
    std::string provider_version;
    std::string model_id;
    std::string model_version;
    uint32_t dimension = 0;
    std::string normalization;
};

// Where the query embedding came from.
struct EmbeddingProvenance {
    uint64_t registry_generation = 0;
    std::string query_source_fingerprint;
    SemanticIdentity identity;
};

struct EngineTextHit {
    uint64_t row_id = 0;
    uint64_t rank = 0;
    RawScore score;
};

struct EngineTextResult {
    std::vector<EngineTextHit> hits;
    EmbeddingProvenance provenance;
};

// The engine's scored reads at its own current read point.
class ScoredReads {
public:
    virtual ~ScoredReads() = default;
    [[nodiscard]] virtual KitResult<std::vector<EngineSearchHit>> hybrid_search(
        std::string_view table, const HybridSearchRequest& request) const = 0;
    [[nodiscard]] virtual KitResult<EngineTextResult> retrieve_text(std::string_view table, uint16_t column,
                                                                    std::string_view text, uint64_t k) const = 0;
};

// Fails every call "... is not available" (kind Unsupported).
const ScoredReads& unavailable_scored_reads();

struct SearchComponent {
    std::string retriever_name;
    uint64_t rank = 0;
    std::string raw_score_kind;
    double raw_score_value = 0;
    double contribution = 0;
};

struct SearchHit {
    uint64_t row_id = 0;
    platform::json::JsonObject values;
    double fused_score = 0;
    double final_score = 0;
    uint64_t final_rank = 0;
    std::optional<float> exact_rerank_score;
    std::vector<SearchComponent> components;
};

struct RetrieveTextHit {
    uint64_t row_id = 0;
    uint64_t rank = 0;
    std::string score_kind;
    double score_value = 0;
};

struct RetrieveTextResult {
    std::vector<RetrieveTextHit> hits;
    std::string embedding_column;
    EmbeddingProvenance provenance;
};

// "ann_hamming_distance", "ann_cosine_distance", "sparse_dot_product",
// "minhash_estimated_jaccard", and the score as a double.
std::pair<std::string, double> raw_score_parts(const RawScore& score);

[[nodiscard]] KitResult<void> check_retriever_limits(std::size_t name_bytes, double weight, uint64_t k);
[[nodiscard]] KitResult<uint16_t> resolve_column_id(const Table& table, std::string_view column);
[[nodiscard]] KitResult<HybridSearchRequest> compile_search_spec(const Table& table, const SearchSpec& spec);
// The search width (`ann_ef_search`) the kit schema gives the column's ANN
// index, so that a schema set on the open database reaches later searches;
// 0, the engine index's own, when the schema gives none.
uint64_t ann_search_width(const Table& table, std::string_view column);

}  // namespace rerazuder::kit
