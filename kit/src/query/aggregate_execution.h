#pragma once

// Count, sum, min, max and average over one table's rows in the kit,
// optionally filtered, grouped and filtered again after grouping. Groups
// are kept in the order their first row appeared; rows fall into one group
// exactly when their group values have the same compact JSON text.

#include <optional>
#include <string>
#include <vector>

#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/query_expr.h"
#include "kit/src/query/query_context.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

struct AggregateQuery {
    std::string table;
    std::vector<Aggregate> aggregates;
    std::optional<Expr> filter;
    std::vector<std::string> group_by;
    std::optional<Expr> having;
};

[[nodiscard]] KitResult<std::vector<platform::json::JsonObject>> execute_aggregate(const QueryContext& context,
                                                                                   const AggregateQuery& query);

// "Count", "Sum", "Min", "Max", "Avg".
std::string_view aggregate_func_message_name(AggregateFunc func);

}  // namespace rerazuder::kit
