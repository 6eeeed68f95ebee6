#pragma once

// coalesce and the scalar forms of max and min (the function rewrite turns
// max(a, b, ...) and min(a, b, ...) into __rerazuder_scalar_max/min).

#include <span>

#include "query/src/functions/call.h"

namespace rerazuder::query::functions {

// The first argument that is not NULL; NULL when there is none.
QueryResult<SqlValue> coalesce_body(const CallContext& call, std::span<const SqlArg> args);
// NULL as soon as an argument is NULL. Pairs compare numerically when both
// read as numbers (text included), else by their text forms byte by byte;
// of equal values the earliest wins.
QueryResult<SqlValue> scalar_max_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> scalar_min_body(const CallContext& call, std::span<const SqlArg> args);

}  // namespace rerazuder::query::functions
