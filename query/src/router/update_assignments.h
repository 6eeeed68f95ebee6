#pragma once

// The values an UPDATE's SET items and an upsert's DO UPDATE write, without
// the query engine: a literal, a unary minus, a value function, a column of
// the row being changed, or excluded.column (the row an INSERT proposed).
// Anything else is refused ("unsupported value expression: {}").

#include <cstdint>

#include "core/include/schema.h"
#include "core/include/values.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {

struct SqlSession;

// A row being written: cells by column id; a missing one reads as Null.
using CellMap = core::ColumnMap;

inline constexpr std::uint8_t kEventAssignment = 13;

// One SET item into `row`: the target column (one unqualified name of the
// schema) takes the expression's value, coerced to its type. Later items
// read what earlier ones wrote.
QueryResult<void> evaluate_update_assignments(SqlSession& session, const core::Schema& schema, CellMap& row,
                                              const sql::Assignment& assignment, const CellMap* excluded,
                                              const RegisteredQuery& query);

QueryResult<core::Value> evaluate_row_expression(const sql::Expr& expression, const core::Schema& schema,
                                                 const CellMap& row, const CellMap* excluded,
                                                 const RegisteredQuery& query);

}  // namespace rerazuder::query
