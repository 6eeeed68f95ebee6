#pragma once

// WITH RECURSIVE, evaluated here rather than by SQLite (which would iterate
// without a bound and by its own UNION): the anchor runs once, the
// recursive member once per iteration over the rows the last iteration
// found, both as ordinary queries over a statement-scoped batch relation
// that the CTE's name reaches through a plain WITH, so a table of that name
// is hidden only inside the statement. UNION keeps the distinct rows (our
// DISTINCT over everything found so far), UNION ALL appends. The outer
// query runs over the accumulated rows, also when there are none. At most
// 10,000 recursive runs; the accumulated rows count against the statement's
// collected-bytes limit.

#include <optional>
#include <string_view>

#include "query/src/records/query_error.h"
#include "query/src/router/parsed_statement.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {

struct SqlSession;

inline constexpr std::uint64_t kRecursiveCteIterationLimit = 10'000;
// The observer event of every 256th iteration.
inline constexpr std::uint8_t kEventRecursiveIteration = 5;

// For a text whose lowered form begins "with recursive ": the statement's
// batches or its error; nothing when the statement is no query.
std::optional<QueryResult<RecordBatches>> run_recursive_cte(SqlSession& session, const ParsedStatement& statement,
                                                            const RegisteredQuery& query);

// The outer query of a recursive CTE text: what follows the parenthesis
// closing the first " as (" (any case), trimmed, trailing semicolons cut.
QueryResult<std::string> extract_outer_query(std::string_view text);

}  // namespace rerazuder::query
