#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/include/expected.h"
#include "query/src/parser/ast.h"
#include "query/src/parser/dialect.h"
#include "query/src/parser/parse_error.h"
#include "query/src/runtime/stack_budget.h"

namespace rerazuder::query::sql {

// Parse limits: recursion (parentheses, subqueries, nested statements) and the
// depth of the resulting tree (long operator chains). Beyond either the parse
// fails instead of risking the stack of whoever walks the tree. The
// recursion also stops, with a message saying so, once it has used
// kMaxParseStackBytes of stack or comes near the end of its thread's stack
// (stack_budget.h); statement threads have room well past kMaxNestingDepth.
inline constexpr std::size_t kMaxNestingDepth = 100;
inline constexpr std::size_t kMaxTreeDepth = 1000;

// How many texts parse_sql has parsed in this process (tests count the
// parses one statement costs).
std::uint64_t parse_sql_calls();

// Parses every statement of `sql`. Statements are separated by semicolons;
// empty statements are skipped.
tl::expected<std::vector<Statement>, SqlParseError> parse_sql(std::string_view sql,
                                                                Dialect dialect = Dialect::Generic);

// Parses one expression that must make up the whole text.
tl::expected<Expr, SqlParseError> parse_expression(std::string_view sql, Dialect dialect = Dialect::Generic);

// Parses statement by statement; after a failed statement, skips to the next
// semicolon outside parentheses and goes on. A tokenizer error ends the list.
std::vector<tl::expected<Statement, SqlParseError>> parse_sql_each(std::string_view sql,
                                                                   Dialect dialect = Dialect::Generic);

}  // namespace rerazuder::query::sql
