#pragma once

// The typing rules of the binder: the common type of mixed operands,
// arithmetic result types, CAST targets, and literal values converted to the
// type they meet, in the form SQLite receives them.

#include <optional>
#include <string>
#include <string_view>

#include "query/src/parser/ast_expr.h"
#include "query/src/plan/data_type.h"
#include "query/src/plan/ir.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::binder {

using plan::integer_bits;
using plan::is_float;
using plan::is_integer;
using plan::is_numeric;
using plan::is_signed_integer;
using plan::is_unsigned_integer;

// How a value of the type is stored while it crosses SQLite.
enum class StorageClass { Null, Integer, Real, Text, Blob };
StorageClass storage_class(const plan::DataType& type);

// The mixed-operand rule: integers widen (unsigned with signed to Int64),
// integer with float to Float64, Utf8 with a number to the number's type,
// Decimals to the larger scale; Boolean, Binary and temporal types only with
// themselves; Null with anything. None: no common type.
std::optional<plan::DataType> common_type(const plan::DataType& a, const plan::DataType& b);

// + - * / % over the two operand types (after the mixed rule); none: refused.
std::optional<plan::DataType> arithmetic_type(const plan::DataType& a, const plan::DataType& b);

// CAST's target: the named type, or "unsupported CAST target {}".
QueryResult<plan::DataType> cast_target(const sql::DataType& type);

// A literal of type `from` converted to `to` at bind time; none when the
// value has no exact form in `to` (text that is no number, 1.5 to an
// integer, out of range).
std::optional<plan::Value> convert_literal(const plan::Value& value, const plan::DataType& from,
                                           const plan::DataType& to);

// Number literal text: Int64 when it is digits that fit (the sign folded in
// by the caller), else Float64.
plan::Expr number_literal(std::string_view digits, bool negative);

// Typed strings: DATE '...' (days since 1970-01-01), TIMESTAMP '...' (ns).
std::optional<std::int64_t> parse_date_days(std::string_view text);
std::optional<std::int64_t> parse_timestamp_nanos(std::string_view text);

// Decimal text ("12.5", "-3") as Decimal128(p, s) bytes; none when it does
// not fit.
std::optional<plan::Value> decimal_value(std::string_view text, std::uint8_t precision, std::int8_t scale);

plan::Expr literal_expr(plan::Value value, plan::DataType type);

}  // namespace rerazuder::query::binder
