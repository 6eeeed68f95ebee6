#pragma once

// The arithmetic operators as the translator emits them: SQLite would turn
// an integer overflow into REAL and divide by zero into NULL, so integer
// + - * and unary - are checked ("integer overflow", also past the declared
// width of narrower integer operands), / and % truncate toward zero and fail
// "division by zero"; floats follow IEEE (a Float32 result is rounded to 32
// bits). Operand types come from the type constant; the binder has already
// converted mixed operands, so an integer meets an integer.

#include <span>

#include "query/src/functions/call.h"
#include "query/src/functions/sql_value.h"
#include "query/src/functions/type_constant.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::functions {

enum class ArithmeticOp : std::uint8_t { Add, Subtract, Multiply, Divide, Modulo };

// The result type code of `a op b` under the arithmetic rule (function_table.h).
TypeCode arithmetic_result(TypeCode a, TypeCode b);

// One operation on two values whose declared types are `a_type`, `b_type`.
// NULL operands give NULL.
QueryResult<SqlValue> arithmetic(ArithmeticOp op, TypeCode a_type, const SqlArg& a, TypeCode b_type,
                                 const SqlArg& b);
QueryResult<SqlValue> negate(TypeCode type, const SqlArg& a);

// Bodies: (a, b, …) folded from the left, and (a).
QueryResult<SqlValue> add_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> subtract_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> multiply_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> divide_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> modulo_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> negate_body(const CallContext& call, std::span<const SqlArg> args);

}  // namespace rerazuder::query::functions
