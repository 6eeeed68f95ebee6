#pragma once

// One ranked query over one table: the hard filters narrow the table to a
// must set, up to 32 named, weighted retrievers each return their eligible
// candidates, the lists are fused by weighted reciprocal rank, the best
// fused rows are optionally re-scored exactly against an embedding column,
// and the best `limit` rows are read with their projected cells and every
// component of their score. Every stage is bounded and charged to the
// query's budget.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/ai_query_budget.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/table/exact_top_k.h"
#include "core/src/table/retriever_candidates.h"
#include "core/src/value.h"

namespace rerazuder::core {

inline constexpr uint64_t kMaxSearchLimit = 10000;
inline constexpr std::size_t kMaxSearchRetrievers = 32;
inline constexpr std::size_t kMaxSearchMustConditions = 256;
inline constexpr std::size_t kMaxRetrieverNameBytes = 128;
inline constexpr double kMaxSearchWeight = 1000000.0;
inline constexpr std::size_t kMaxSearchProjection = 4096;
inline constexpr uint64_t kMaxRerankCandidates = 100000;

struct HybridNamedRetriever {
    std::string name;
    HybridRetriever retriever;
    double weight = 0;
};

struct HybridRerank {
    uint16_t column = 0;
    std::vector<float> query;
    RerankMetric metric = RerankMetric::Cosine;
    uint64_t candidate_limit = 0;
    double weight = 0;
};

struct HybridSpec {
    std::vector<QueryCondition> must;
    std::vector<HybridNamedRetriever> retrievers;
    std::optional<HybridRerank> rerank;
    // None: every schema column in schema order.
    std::optional<std::vector<uint16_t>> projection;
    uint64_t limit = 0;
    uint32_t rrf_constant = 60;
};

// Where the previous page ended.
struct SearchAfter {
    double score = 0;
    uint64_t row_id = 0;
    uint64_t rank = 0;
};

struct ScoreComponent {
    std::shared_ptr<const std::string> retriever_name;
    CandidateScore score = CandidateScore::ann_hamming_distance(0);
    uint64_t rank = 0;
    double contribution = 0;
};

struct HybridHit {
    std::vector<std::pair<uint16_t, Value>> cells;  // projection order
    std::vector<ScoreComponent> components;         // by retriever name
    uint64_t row_id = 0;
    std::optional<float> exact_rerank_score;
    double fused_score = 0;
    double final_score = 0;
    uint64_t search_rank = 0;
};

// InvalidArgument with the first request check that fails, ColumnNotFound
// for a projected or rerank column the schema lacks, WorkBudgetExceeded
// when the budget or the fused-candidate limit runs out, Cancelled or
// DeadlineExceeded from the budget's scope; nothing partial on any error.
Result<std::vector<HybridHit>> hybrid_search(const TableEngine& table, const HybridSpec& spec,
                                             const SnapshotStamp& at, const AllowSet* allow_set,
                                             const RowSecurityContext* row_security, const AiQueryBudget* budget,
                                             const std::optional<SearchAfter>& search_after);

// The scored SQL layer's entry: no allow set, no cursor.
Result<std::vector<HybridHit>> scored_hybrid_search(const TableEngine& table, const HybridSpec& spec,
                                                    const SnapshotStamp& at, const RowSecurityContext* row_security,
                                                    const AiQueryBudget* budget);

// Every check of the request, in order, before anything is searched.
Result<void> check_hybrid_spec(const TableEngine& table, const HybridSpec& spec,
                               const std::optional<SearchAfter>& search_after);

}  // namespace rerazuder::core
