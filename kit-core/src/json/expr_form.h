#pragma once

// The filter expressions of the kit's query model and what they hold, read
// from the text: the expression tree, literal values, sort terms with their
// direction, and the sub-select. The readers call each other for nested
// expressions; each level of the tree opens at least one JSON object, so the
// document's nesting limit also bounds how deep they recurse.

#include <vector>

#include "kit-core/src/schema/query_expr.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

// {"eq": [{"column": "a"}, {"literal": {"int": 1}}]}: one key, the variant.
platform::json::ReadResult<Expr> read_expr(platform::json::JsonTextReader& in);
// "null", or {"int": 1}, {"text": "x"}, {"json": any}, ...
platform::json::ReadResult<Literal> read_literal(platform::json::JsonTextReader& in);
// "asc" or "desc", or {"desc": null}.
platform::json::ReadResult<OrderDirection> read_order_direction(platform::json::JsonTextReader& in);
// {"expr": ..., "direction": "asc"} or [expr, direction].
platform::json::ReadResult<OrderBy> read_order_by(platform::json::JsonTextReader& in);
platform::json::ReadResult<std::vector<OrderBy>> read_order_by_list(platform::json::JsonTextReader& in);
// {"table": "t", "columns": [...], "filter": ..., "order_by": [...], "limit": n, "offset": n}.
platform::json::ReadResult<Select> read_select(platform::json::JsonTextReader& in);

}  // namespace rerazuder::kit
