#pragma once

// Nested-loop joins of a base table with further tables, in list order:
// single-side conjuncts of the filter are applied while that side is read
// (and reach the engine as index conditions where they translate), and an
// equality join on an indexed column reads only the right rows whose join
// value occurs on the left.

#include <vector>

#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/query_expr.h"
#include "kit/src/query/query_context.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

// Joined rows: qualifier (alias, else table name) to that side's row, or
// null for the missing side of a left join.
[[nodiscard]] KitResult<std::vector<platform::json::JsonObject>> execute_join(const QueryContext& context,
                                                                              const JoinQuery& query);

}  // namespace rerazuder::kit
