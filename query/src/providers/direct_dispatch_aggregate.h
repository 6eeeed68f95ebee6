#pragma once

// The direct aggregate answer: a planned query that is one row of plain
// aggregates (count(*), count, sum, min and max of Int64 columns) over the
// whole of one of the session's engine tables, answered by the table
// engine's folds instead of SQLite stepping over every row.
// It reads the very table the plan's one scan reads, at a read point of its
// own as the plan's execution would take one, and answers only where its
// result is the one the plan gives, value for value: a sum that could
// overflow anywhere along the way (SQLite's fails there) or any shape,
// type or table it is not sure of makes it answer nothing, so the plan
// runs. It never runs under access control, in an open SQL transaction or
// over a table with a time-to-live rule.

#include <optional>

#include "query/src/records/query_error.h"
#include "query/src/session/query_control.h"
#include "query/src/session/query_finishing.h"

namespace rerazuder::query {
struct SqlSession;
class PlannedQuery;
}  // namespace rerazuder::query

namespace rerazuder::query::providers {

// One batch of one row, or nothing when the plan is not one this answer
// takes; errors only for a failed query checkpoint or an engine error while
// folding.
QueryResult<std::optional<RecordBatches>> direct_dispatch_aggregate(SqlSession& session, const PlannedQuery& planned,
                                                                    QueryControl& control);

}  // namespace rerazuder::query::providers
