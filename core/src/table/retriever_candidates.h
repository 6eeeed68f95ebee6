#pragma once

// Ranked queries of a search request and the rows they may hand on: a ranked
// query (an ANN, sparse or MinHash retriever) and the checks it and every
// filter condition pass before any index is touched, then the query turned
// into the rows a caller may actually receive: in its must set and allow set,
// visible at its read point and admitted by its row security. An index ranks
// rows without knowing any of those filters, so the index is asked again with
// a doubled k until enough eligible rows come back or it has no more to give;
// each row's eligibility and visibility are decided once, however often the
// index returns it.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/ai_query_budget.h"
#include "core/src/index/scored_hits.h"
#include "core/src/index/sparse/sparse_index.h"
#include "core/src/row_id_set/row_id_set.h"
#include "core/src/schema/sparse_vector.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/sorted_run/search/set_member.h"
#include "core/src/table/conditions.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_reads.h"

// One ranked query of a search request: nearest neighbours of a vector, a
// weighted-term (sparse) query, or a set-similarity query, each on one
// column and asking for its best `k` rows.

namespace rerazuder::core {

struct HybridRetriever {
    enum class Kind : uint8_t { Ann = 0, Sparse = 1, MinHash = 2 };

    uint16_t column = 0;
    uint64_t k = 0;
    // The query decides the kind, in the order of `Kind`.
    std::variant<std::vector<float>, std::vector<SparseEntry>, std::vector<SetMember>> query;
    // An ANN query's search width; 0 leaves the index's own.
    uint64_t ef_search = 0;

    Kind kind() const { return static_cast<Kind>(query.index()); }
};

// The checks every ranked query and filter condition passes before any index
// is touched: the column has the index its kind needs, and the request stays
// within the fixed size limits. Both read only the table's schema, where the
// indexes and the embedding dimension are declared.

inline constexpr uint64_t kMaxRetrieverK = 100000;
inline constexpr uint64_t kMaxSparseQueryTerms = 65536;
inline constexpr uint64_t kMaxMinHashMembers = 65536;
inline constexpr uint64_t kMaxMinHashMemberBytes = 1048576;
inline constexpr uint64_t kMaxMinHashInputBytes = 16777216;
inline constexpr uint64_t kMaxBitmapInValues = 65536;
inline constexpr uint64_t kMaxFmPatterns = 256;

// Whether the schema declares an index of `kind` on the column.
bool has_declared_index(const Schema& schema, uint16_t column_id, IndexKind kind);

// Whether the column has an index of the kind that answers conditions of
// `condition`'s sort.
bool has_answering_index(const Schema& schema, uint16_t column_id, const QueryCondition& condition);

// InvalidArgument with the first limit the retriever breaks.
Result<void> check_retriever(const TableEngine& table, const HybridRetriever& retriever);

// InvalidArgument with the first limit the condition breaks; the ranked
// kinds go through the retriever check (MinHashSimilar has its own limits).
Result<void> check_condition(const TableEngine& table, const QueryCondition& condition);

// The raw score an index gives a row; a candidate carries its 1-based rank
// in the retriever's own list.
using CandidateScore = index::RawScore;
using RetrieverCandidate = index::RankedHit;

// The ceiling on rows an ANN retriever looks at and on the rows the sparse
// accumulator scores, whatever the budget asks.
inline constexpr uint64_t kMaxRetrievalRows = 250000;

// Who reads, for the row-security part of the visibility filter; none: the
// reader's rows are not filtered by policies.
using RowSecurityContext = CandidateReadSecurity;

struct CandidateFilters {
    const RowIdSet* must = nullptr;
    const AllowSet* allow = nullptr;  // an empty allow set admits nothing
    const RowSecurityContext* row_security = nullptr;
};

// The candidates, best first in the index's order, ranked 1, 2, 3 ... A
// column without an index of the retriever's kind gives none; the retriever
// has passed check_retriever. Errors of the index, the visibility filter,
// a work charge or a cancellation check end the call with nothing partial.
// Adds its counts to the innermost trace frame's search record.
Result<std::vector<RetrieverCandidate>> retriever_candidates(const TableEngine& table,
                                                             const HybridRetriever& retriever,
                                                             const SnapshotStamp& at, const CandidateFilters& filters,
                                                             const AiQueryBudget* budget);

// The MinHash retrieval for members already hashed as the index hashes
// them (a MinHashSimilar condition's query).
Result<std::vector<RetrieverCandidate>> minhash_hash_candidates(const TableEngine& table, uint16_t column_id,
                                                                const std::vector<uint64_t>& member_hashes,
                                                                uint64_t k, const SnapshotStamp& at,
                                                                const CandidateFilters& filters,
                                                                const AiQueryBudget* budget);

// The entry of the scored SQL table functions: the table's read hook (when
// set), the retriever check, then the candidates with no must or allow set.
Result<std::vector<RetrieverCandidate>> scored_retriever_search(const TableEngine& table,
                                                                const HybridRetriever& retriever,
                                                                const SnapshotStamp& at,
                                                                const RowSecurityContext* row_security,
                                                                const AiQueryBudget* budget);

// The best k rows of the column's sparse index for the query: per row the
// sum of posting weight times query weight in 64-bit floats, best first
// (IEEE total order, ties by ascending row id). WorkBudgetExceeded when a
// 250001st distinct row would be scored; the budget is polled per term and
// charged per chunk of postings and per scored row.
Result<std::vector<index::ScoredHit>> sparse_index_search(const SparseIndex& index,
                                                          const std::vector<SparseEntry>& query, uint64_t k,
                                                          const AiQueryBudget* budget);

// The read hook's refusal of the table, when one is set.
Result<void> check_table_read_hook(const TableEngine& table);

// The time expiry is judged at for a budgeted search: the budget's start,
// else now.
int64_t query_time_of(const AiQueryBudget* budget);

}  // namespace rerazuder::core
