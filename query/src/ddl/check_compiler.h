#pragma once

// CHECK expressions of the SQL syntax tree compiled to the engine's stored
// form against a table schema: column names become column ids, literals
// cell values, and the comparison, arithmetic, logical, null-test, range,
// list and regular-expression forms engine nodes. Every other shape is
// refused before anything is stored. Operand types are not judged here:
// the engine's evaluation decides.

#include <cstdint>

#include "core/include/schema.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::ddl {

// The first error ends the compilation; errors of operands pass unchanged.
QueryResult<core::CheckExpr> compile_check_constraint(const sql::Expr& expression, const core::Schema& schema);

// The expression compiled against `schema` and appended to its checks with
// id n + 1 (n the checks it has), under `name` or the prefix and n + 1.
// "NOT ENFORCED CHECK constraints are not supported" for `enforced` false;
// the compilation's and the pattern check's errors.
QueryResult<void> append_check_constraint(core::Schema& schema, const sql::Expr& expression,
                                          std::optional<bool> enforced, const std::optional<std::string>& name,
                                          const std::string& unnamed_prefix);

// An operand that must compile to a plain column reference: its id, else
// "IS NULL in CHECK requires a column reference".
QueryResult<std::uint16_t> check_column_operand(const sql::Expr& expression, const core::Schema& schema);

}  // namespace rerazuder::query::ddl
