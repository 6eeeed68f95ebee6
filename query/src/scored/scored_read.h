#pragma once

// One scored read: the request's search at the current snapshot under the
// principal's rights, row security and masks, retried when the security
// rules change meanwhile (at most three attempts), then the hit rows and
// their score columns as one record batch in the request's output schema.
//
// The search's hits are fetched by row id, the fetch charged (ids x schema
// columns) to the budget first; a hit whose row is not visible leaves a gap
// in the ranks. ann_search_exact and hybrid_search_scored rows come in rank
// order, the others in fetch order. A score handed over as a 32-bit float
// must be finite ("{} exceeds finite f32 range" and the like).

#include "core/include/execution.h"
#include "core/include/scored_reads.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/records/query_error.h"
#include "query/src/scored/scored_request.h"

namespace rerazuder::query::scored {

// A request without a database is an invariant failure: it reads nothing
// ("scored read without a database").
QueryResult<arrow::RecordBatch> run_scored_read(const ScoredRequest& request, const core::AiQueryBudget& budget);

// The rank and score columns of an index search's hits taken in `order`
// (positions in `hits`); the first score that fails its check ends it.
QueryResult<std::vector<arrow::ArrayRef>> index_scores(const IndexSearch& search,
                                                       const std::vector<core::RetrieverCandidate>& hits,
                                                       const std::vector<std::size_t>& order);

}  // namespace rerazuder::query::scored
