#pragma once

// A call's declared result type from its row's rule and its arguments'
// Arrow types: what the binder types the call as and the batch builder
// converts its results to.

#include <optional>
#include <span>

#include "query/src/arrow/arrow_type.h"
#include "query/src/functions/function_table.h"

namespace rerazuder::query::functions {

// `cast_target` is read by the CAST rows only (their target is no argument).
// Never fails: argument types a rule cannot take (a Decimal sum, text
// arithmetic) are refused by the binder before it asks.
arrow::ArrowType declared_return_type(const FunctionRow& row, std::span<const arrow::ArrowType> arguments,
                                      const std::optional<arrow::ArrowType>& cast_target = std::nullopt);

}  // namespace rerazuder::query::functions
