#pragma once

// Nearest-neighbour search over a table's ANN index on one embedding column,
// as a reader at a read point sees the table. The index never forgets a
// vector (an updated row keeps its older vectors, a deleted row keeps all of
// them), so its candidates are checked against the rows live at the read
// point, and the search widens its request until it has k live rows or the
// index has nothing more to give.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/ai_query_budget.h"
#include "core/src/index/ann/ann_index.h"
#include "core/src/index/scored_hits.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_reads.h"

namespace rerazuder::core {

// The most candidates one search asks of an index.
inline constexpr uint64_t kMaxAnnCandidates = 250000;

struct AnnTableQuery {
    uint16_t column_id = 0;
    std::vector<float> vector;
    uint64_t k = 0;
};

// The column's ANN index in the table's state; none when the schema declares
// no ANN index on it. Its `semantic_identity` is the provider identity the
// stored vectors were bound to, when one is recorded.
const index::AnnIndex* table_ann_index(const TableEngine& table, uint16_t column_id);

// Up to k hits, nearest first, ties by row id, each with the index's raw
// distance (a Hamming count for a binary-sign index, a cosine or squared
// Euclidean distance otherwise): every hit names a row live at `at` (expiry
// judged at `now`) and, when `allow` is given, one of its ids.
//
// Refusals, in this order: InvalidArgument "column {} has no ANN index";
// Other "ANN index of column {} is not loaded" when the table's indexes are
// not loaded; InvalidArgument "embedding dimension must be {}, got {}" and
// "embedding values must be finite" for the query vector; the budget's
// errors. k = 0 and an empty index give nothing.
Result<std::vector<index::ScoredHit>> ann_table_search(const TableEngine& table, const AnnTableQuery& query,
                                                       const SnapshotStamp& at, int64_t now,
                                                       const std::unordered_set<uint64_t>* allow,
                                                       const AiQueryBudget* budget);

// The hits' row ids in hit order, for the searches that score candidates
// again on their stored vectors.
std::vector<uint64_t> candidate_row_ids(const std::vector<index::ScoredHit>& hits);

}  // namespace rerazuder::core
