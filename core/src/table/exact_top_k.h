#pragma once

// Exact top-k over approximate candidates: the ANN index (or the MinHash
// index) proposes candidates through the retriever, their stored vectors
// (or sets) are read at the read point and scored exactly, and the best
// `limit` are returned. Snapshot, allow set and row security apply through
// the candidate retrieval.

#include <cstdint>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/ai_query_budget.h"
#include "core/src/sorted_run/search/set_member.h"
#include "core/src/table/exact_vector_score.h"
#include "core/src/table/retriever_candidates.h"

namespace rerazuder::core {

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
