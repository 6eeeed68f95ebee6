#pragma once

// The worker of one scored read. Already cancelled or past its deadline, the
// statement fails with no permit taken. Otherwise a deadline of now plus the
// session's time-out is set, a permit of the session's pool is taken (a
// cancellable wait in arrival order), and the read runs on the process task
// pool with a budget whose scope carries that deadline, while the statement
// waits cancellably. On a cancellation or the deadline the read gets 100 ms
// to stop; past them one line goes to the sink and the statement fails,
// while the read goes on detached, its permit held until it stops at its
// next cancellation check.

#include <functional>
#include <string_view>

#include "core/include/execution.h"
#include "core/include/scored_reads.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/records/query_error.h"
#include "query/src/runtime/task_pool.h"
#include "query/src/scored/scored_limits.h"

namespace rerazuder::query::scored {

inline constexpr std::string_view kGraceLine = "scored SQL worker exceeded cancellation grace";

using ScoredReadCallback = std::function<QueryResult<arrow::RecordBatch>(const core::AiQueryBudget& budget)>;

QueryResult<arrow::RecordBatch> run_scored_worker(const ScoredSqlLimits& limits, QueryControl& query,
                                                  const ScoredReadCallback& read,
                                                  const LineSink& sink = stderr_line_sink());

}  // namespace rerazuder::query::scored
