/*
 * Translates a row of the function table into the binder's own FunctionInfo, so that a call can be
 * checked without knowing the table's enums. lookup_function finds the row by the name as written
 * and passes its kind and return rule through two switch helpers. A name without a row gives an
 * empty result, which the caller has to turn into an error.
 */
#include "query/src/binder/function_lookup.h"

#include "query/src/functions/function_table.h"
#include "query/src/translate/function_spelling.h"

namespace rerazuder::query::binder {

namespace {

plan::FunctionKind kind_of(functions::FunctionKind kind) {
    switch (kind) {
        case functions::FunctionKind::Scalar: return plan::FunctionKind::Scalar;
        case functions::FunctionKind::Aggregate: return plan::FunctionKind::Aggregate;
        case functions::FunctionKind::Window: return plan::FunctionKind::Window;
        case functions::FunctionKind::Table: return plan::FunctionKind::Table;
        case functions::FunctionKind::Scored: return plan::FunctionKind::Scored;
        case functions::FunctionKind::Marker: return plan::FunctionKind::Marker;
    }
    // Reached only by a value outside the enumerators above; the switch has no default, so
    // compilers can warn when a new kind lacks a case.
    return plan::FunctionKind::Scalar;
}

ReturnRule rule_of(functions::ReturnRule rule) {
    switch (rule) {
        case functions::ReturnRule::Fixed: return ReturnRule::Fixed;
        case functions::ReturnRule::FirstArgument: return ReturnRule::FirstArgument;
        case functions::ReturnRule::Sum: return ReturnRule::Sum;
        case functions::ReturnRule::Arithmetic: return ReturnRule::Arithmetic;
        case functions::ReturnRule::CastTarget: return ReturnRule::CastTarget;
        // These five rules collapse into Extended, so the binder cannot tell them apart by
        // return_rule; code that needs the exact rule has to read it from info.row.
        case functions::ReturnRule::Abs:
        case functions::ReturnRule::FirstNonNull:
        case functions::ReturnRule::FirstOrUtf8:
        case functions::ReturnRule::IfNull:
        case functions::ReturnRule::SecondOrUtf8: return ReturnRule::Extended;
    }
    return ReturnRule::Fixed;
}

}  // namespace

std::optional<FunctionInfo> lookup_function(std::string_view written) {
    const functions::FunctionRow* row = functions::find_function(written);
    if (!row) return std::nullopt;
    FunctionInfo info;
    info.name = std::string(row->name);
    info.internal = std::string(row->internal_name);
    info.kind = kind_of(row->kind);
    info.ours = row->executor == functions::Executor::Ours;
    info.min_args = row->arity.min;
    // The two sides have separate markers for no maximum, so the table's is mapped to
    // FunctionInfo's; a maximum of 3 stays 3.
    info.max_args = row->arity.max == functions::Arity::kUnbounded ? FunctionInfo::kUnbounded : row->arity.max;
    // Built from the spelling in the query, whereas info.name holds the table's.
    info.arity_refusal = functions::arity_refusal_text(*row, written);
    info.return_rule = rule_of(row->return_rule);
    info.fixed_type = arrow::arrow_type_of(row->fixed_type);
    info.volatility =
        row->volatility == functions::Volatility::Volatile ? plan::Volatility::Volatile : plan::Volatility::Immutable;
    info.literal_only = row->literal_only;
    info.ordered_input = row->ordered_input;
    info.numeric_arguments = row->numeric_arguments;
    // A borrowed pointer to the row that find_function returned; FunctionInfo does not own it.
    info.row = row;
    return info;
}

bool internal_function_exists(std::string_view internal_name) {
    return functions::find_internal(internal_name) != nullptr;
}

}  // namespace rerazuder::query::binder
