#pragma once

// The conditional functions: coalesce, ifnull, iif (if), nullif, likely,
// unlikely, likelihood, and the scalar forms of max and min (the function
// rewrite turns max(a, b, ...) and min(a, b, ...) into
// __rerazuder_scalar_max/min). Each row's result is one of its arguments,
// unchanged and in that argument's own type, or NULL; an argument that
// does not hold its declared type counts as NULL. Nothing here fails.

#include <span>

#include "query/src/functions/call.h"

namespace rerazuder::query::functions {

// The first argument that is not NULL; NULL when there is none.
QueryResult<SqlValue> coalesce_body(const CallContext& call, std::span<const SqlArg> args);
// NULL as soon as an argument is NULL. Pairs compare numerically when both
// read as numbers (text included), else by their text forms byte by byte;
// of equal values the earliest wins, and a NaN never replaces nor is
// replaced.
QueryResult<SqlValue> scalar_max_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> scalar_min_body(const CallContext& call, std::span<const SqlArg> args);
// The first argument unless NULL, else the second (NULL with one).
QueryResult<SqlValue> ifnull_body(const CallContext& call, std::span<const SqlArg> args);
// The second argument when the first is true (a Boolean, or a number that
// is not zero; NaN counts as true), else the third; NULL when absent.
QueryResult<SqlValue> iif_body(const CallContext& call, std::span<const SqlArg> args);
// NULL when both arguments are present and their text forms are equal,
// else the first.
QueryResult<SqlValue> nullif_body(const CallContext& call, std::span<const SqlArg> args);
// The first argument; likely, unlikely and likelihood alike (the second
// argument of likelihood is not read).
QueryResult<SqlValue> likelihood_body(const CallContext& call, std::span<const SqlArg> args);

}  // namespace rerazuder::query::functions
