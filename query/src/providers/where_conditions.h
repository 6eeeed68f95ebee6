#pragma once

// A WHERE clause, as the parser gives it, turned into table engine
// conditions whose conjunction is exactly the clause, for the statement
// paths that reason on the syntax tree (EXPLAIN QUERY PLAN detail, the rows
// SELECT ... FOR UPDATE locks). Any part that cannot be expressed makes the
// whole answer none; nothing is read and nothing fails.

#include <optional>
#include <vector>

#include "core/include/schema.h"
#include "core/include/conditions.h"
#include "core/include/values.h"
#include "query/src/parser/ast_expr.h"

namespace rerazuder::query::providers {

// Only a literal node counts: a number as Int64 (optional sign, digits, no
// overflow), else as Float64 (fraction, exponent, inf, infinity, nan in any
// case), else none; a single-quoted string as Bytes; a boolean as Bool.
std::optional<core::Value> literal_to_value(const sql::Expr& expr);

// The conditions in the order taken: conjuncts from the rightmost to the
// leftmost. Column names compare byte for byte; t.a names a.
std::optional<std::vector<core::QueryCondition>> where_to_conditions(const sql::Expr& where,
                                                                     const core::Schema& schema);

}  // namespace rerazuder::query::providers
