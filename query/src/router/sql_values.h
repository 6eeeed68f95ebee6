#pragma once

// SQL expressions as engine cell values, without the query engine: the
// constants an INSERT ... VALUES row may hold, and the one rule by which
// every SQL write fits a value to its column's type.

#include "core/include/values.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query {

// A number is Float64 when the column is Float64 or its digits hold ".",
// "e" or "E", else Int64; every quoted string kind is Bytes of its text as
// written between the quotes (hex digits are not decoded); TRUE/FALSE are
// Bool, NULL is Null. Dollar-quoted strings and placeholders are refused.
QueryResult<core::Value> sql_literal_to_value(const sql::Literal& literal, const core::TypeId& type);

// The value functions rerazuder_set and rerazuder_sparse_vector (one JSON
// string argument each); every other name is refused.
QueryResult<core::Value> evaluate_value_function(const sql::Function& function);

// One expression of a VALUES row for a column of `type`: a literal, a unary
// minus over one (nested), or a value function, then coerced. Anything else:
// "INSERT values must be literals, got {expression}".
QueryResult<core::Value> evaluate_insert_value(const sql::Expr& expression, const core::TypeId& type);

// Fits `value` to `type` or refuses: "value {value} cannot be stored in
// {type}" in their debug forms, "'{text}' is not a valid ENUM variant
// (allowed: [...])", or the embedding text's UTF-8 or JSON error.
QueryResult<core::Value> coerce_value_to_column(core::Value value, const core::TypeId& type);

// A constant of a DDL clause (a DEFAULT, a CHECK operand): a literal read
// without a column hint, or a unary minus over a numeric one. Anything else:
// "unsupported constant expression: {expression}".
QueryResult<core::Value> sql_constant_to_value(const sql::Expr& expression);

}  // namespace rerazuder::query
