#pragma once

// The join query and the aggregate terms, read from the text.

#include <vector>

#include "kit-core/src/schema/query_expr.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

// {"table": "t", "alias": ..., "joins": [...], "filter": ..., "order_by":
// [...], "limit": n, "offset": n}, or an array of those from the table on.
platform::json::ReadResult<JoinQuery> read_join_query(platform::json::JsonTextReader& in);
platform::json::ReadResult<Join> read_join(platform::json::JsonTextReader& in);
// [{"func": "count", "alias": "n"}, ...].
platform::json::ReadResult<std::vector<Aggregate>> read_aggregate_list(platform::json::JsonTextReader& in);
platform::json::ReadResult<Aggregate> read_aggregate(platform::json::JsonTextReader& in);

// "inner", "left", "cross", or {"left": null}.
platform::json::ReadResult<JoinKind> read_join_kind(platform::json::JsonTextReader& in);
// "count", "sum", "min", "max", "avg", or {"sum": null}.
platform::json::ReadResult<AggregateFunc> read_aggregate_func(platform::json::JsonTextReader& in);

}  // namespace rerazuder::kit
