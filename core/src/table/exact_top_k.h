#pragma once

// Exact scoring of approximate candidates: the exact score of a stored vector
// against a query, the rows a scored query reads for its candidates (paid for
// first), and the exact top-k over the candidates the ANN or MinHash index
// proposes through the retriever: their stored vectors (or sets) are read at
// the read point and scored exactly, and the best limit are returned.
// Snapshot, allow set and row security apply through the candidate retrieval.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/ai_query_budget.h"
#include "core/src/row.h"
#include "core/src/sorted_run/search/set_member.h"
#include "core/src/table/retriever_candidates.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_reads.h"
#include "core/src/value.h"

// The exact score of a stored vector against a query, as the rerank of a
// hybrid search and the exact ANN top-k compute it: in 64-bit floats over
// the first min(query, vector) components, the vector's cosine norm over
// all of its own components, the work charged in units of 64 components.

namespace rerazuder::core {

enum class RerankMetric : uint8_t { Cosine = 0, Dot = 1, L2 = 2 };

class ExactVectorScorer {
public:
    // For Cosine, charges the query's units and computes its norm. The
    // scorer reads `query` where it lies: it must outlive the scorer.
    static Result<ExactVectorScorer> make(std::span<const float> query, RerankMetric metric,
                                          const AiQueryBudget* budget);

    // The vector a cell supplies: an Embedding, or a GeneratedEmbedding whose
    // generation is Ready; none for anything else (null included).
    static const std::vector<float>* vector_of(const Value& value);

    // Cosine similarity (0 when either norm is 0), dot product or Euclidean
    // distance; charges 2 units (Cosine) or 1 unit per 64 query components.
    Result<double> score(std::span<const float> vector) const;

    RerankMetric metric() const { return metric_; }
    // L2 ranks ascending; the others descending.
    bool ascending() const { return metric_ == RerankMetric::L2; }

private:
    ExactVectorScorer(std::span<const float> query, RerankMetric metric, const AiQueryBudget* budget)
        : query_(query), metric_(metric), budget_(budget) {}

    std::span<const float> query_;
    RerankMetric metric_;
    const AiQueryBudget* budget_;
    uint64_t units_ = 1;
    double query_norm_ = 0;
};

// The rows a scored query reads for its candidates, paid for first: each row
// costs one unit per column of the table's schema, whatever the caller keeps.

// Row count times schema column count, saturating at the largest u64.
uint64_t work_units_of(uint64_t row_count, uint64_t column_count);

// Charges work_units_of(ids, schema columns) as charge_work_budget does (its
// refusals, nothing fetched), then the live rows among `row_ids` at `at`,
// not expired at the budget's start, in request order, each keeping only
// `columns` (every cell when absent).
Result<std::vector<Row>> charge_work_units(const TableEngine& table, const std::vector<uint64_t>& row_ids,
                                           const std::optional<std::vector<uint16_t>>& columns,
                                           const SnapshotStamp& at, const AiQueryBudget& budget);

inline constexpr uint64_t kMaxExactCandidates = 100000;
inline constexpr uint64_t kMaxExactLimit = 10000;

struct ExactAnnRequest {
    std::vector<float> query;
    uint64_t candidate_k = 0;
    uint64_t limit = 0;
    uint16_t column = 0;
    RerankMetric metric = RerankMetric::Cosine;
};

struct ExactAnnHit {
    CandidateScore approximate_score = CandidateScore::ann_hamming_distance(0);
    uint64_t row_id = 0;
    float exact_score = 0;
};

// L2 ascending, Cosine and Dot descending, ties by ascending row id. A
// candidate whose cell holds no usable vector (null, a pending generated
// embedding) is left out; an exact score that is not finite as a 32-bit
// float fails with "exact ANN score must be finite".
Result<std::vector<ExactAnnHit>> exact_ann_top_k(const TableEngine& table, const ExactAnnRequest& request,
                                                 const SnapshotStamp& at, const AllowSet* allow_set,
                                                 const RowSecurityContext* row_security, const AiQueryBudget* budget);
Result<std::vector<ExactAnnHit>> scored_exact_ann_search(const TableEngine& table, const ExactAnnRequest& request,
                                                         const SnapshotStamp& at,
                                                         const RowSecurityContext* row_security,
                                                         const AiQueryBudget* budget);

struct SetSimilarityRequest {
    std::vector<SetMember> members;
    uint64_t candidate_k = 0;
    uint64_t limit = 0;
    float min_jaccard = 0;
    uint16_t column = 0;
};

struct SetSimilarityHit {
    uint64_t row_id = 0;
    float estimated_jaccard = 0;  // 0 when the candidate carried no estimate
    float exact_jaccard = 0;
};

// Exact Jaccard of each candidate's set (a JSON array in a bytes cell; its
// text, number and boolean elements, distinct, kinds kept) with the query's
// distinct members, rows below `min_jaccard` dropped, descending, ties by
// ascending row id. A cell that is not a JSON array is left out.
Result<std::vector<SetSimilarityHit>> set_similarity_top_k(const TableEngine& table,
                                                           const SetSimilarityRequest& request,
                                                           const SnapshotStamp& at, const AllowSet* allow_set,
                                                           const RowSecurityContext* row_security,
                                                           const AiQueryBudget* budget);
Result<std::vector<SetSimilarityHit>> scored_set_similarity(const TableEngine& table,
                                                            const SetSimilarityRequest& request,
                                                            const SnapshotStamp& at,
                                                            const RowSecurityContext* row_security,
                                                            const AiQueryBudget* budget);

}  // namespace rerazuder::core
