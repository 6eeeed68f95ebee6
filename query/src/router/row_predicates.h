#pragma once

// The WHERE clause of an UPDATE or DELETE, evaluated on the syntax tree
// against one row's cells, without the query engine. The logic is SQL's
// three-valued one, so a row is chosen exactly when a SELECT with the same
// WHERE would return it: a comparison with NULL is unknown, NOT of unknown
// is unknown, and only TRUE selects. Operands are value expressions of
// update_assignments.h; LIKE is the query LIKE's matcher (pattern_match.h),
// ESCAPE included, within "SQL LIKE matcher steps".

#include <cstdint>
#include <string_view>

#include "core/include/schema.h"
#include "core/include/values.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/router/update_assignments.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {

enum class Truth : std::uint8_t { False, True, Unknown };

// The expression inside any number of parentheses.
const sql::Expr& unparenthesized(const sql::Expr& e);

inline constexpr std::uint64_t kLikeMatcherStepLimit = 10'000'000;

// The WHERE's truth for the row; an absent WHERE is TRUE. Refusals:
// "unsupported predicate operator: {op}", "unsupported predicate
// expression: {expr}", "predicate literal must be boolean", and the value
// evaluation's errors.
QueryResult<Truth> eval_row_predicate(const sql::Expr* predicate, const core::Schema& schema, const CellMap& row,
                                      const RegisteredQuery& query);

// Whether the row is chosen: the WHERE is TRUE.
inline QueryResult<bool> row_selected(const sql::Expr* predicate, const core::Schema& schema, const CellMap& row,
                                      const RegisteredQuery& query) {
    auto truth = eval_row_predicate(predicate, schema, row, query);
    if (!truth) return fail(std::move(truth.error()));
    return *truth == Truth::True;
}

enum class CompareOp : std::uint8_t { Eq, NotEq, Lt, LtEq, Gt, GtEq };

// Unknown when either side is Null; False for pairs of kinds that do not
// compare (only Bool, Int64 with Float64, Bytes, Json, Decimal and Uuid
// order among themselves) and for a NaN.
Truth compare_sql_values(const core::Value& left, CompareOp op, const core::Value& right);

// The matcher over two texts as UTF-8 (invalid sequences as U+FFFD), with an
// optional one-character escape, checking the query every 256 steps.
QueryResult<bool> sql_like_match(std::string_view text, std::string_view pattern, std::optional<char32_t> escape,
                                 const RegisteredQuery& query);

}  // namespace rerazuder::query
