#pragma once

// The mathematical functions, acos to tanh: each reads its arguments as
// doubles (a value that is no number counts as NULL), applies one operation
// and gives Float64, or NULL where an argument is missing or the operation
// has no real answer (a NaN result). Infinities pass.

#include <optional>
#include <span>

#include "query/src/functions/argument_readers.h"
#include "query/src/functions/call.h"
#include "query/src/functions/extended_kind.h"

namespace rerazuder::query::functions {

// One row's value of the member `kind` (Acos .. Tanh); nullopt for NULL.
// Any other kind gives nullopt.
std::optional<double> math_row_value(ExtendedFunctionKind kind, const RowArguments& row);

template <ExtendedFunctionKind kind>
QueryResult<SqlValue> math_body(const CallContext& call, std::span<const SqlArg> args) {
    const auto value = math_row_value(kind, RowArguments{args, call.types});
    return value ? SqlValue::float64(*value) : SqlValue::null();
}

}  // namespace rerazuder::query::functions
