/*
 * Picks a call's result type by switching on its row's rule, looking only at argument types and
 * never at values. An empty argument list is accepted by every rule, with a fallback type where
 * one is needed.
 */
#include "query/src/functions/return_type.h"

#include "query/src/functions/checked_arithmetic.h"

namespace rerazuder::query::functions {

arrow::ArrowType declared_return_type(const FunctionRow& row, std::span<const arrow::ArrowType> arguments,
                                      const std::optional<arrow::ArrowType>& cast_target) {
    // Stands in as Null when there are no arguments, so the rules below can test it without
    // checking the list.
    const arrow::ArrowType first = arguments.empty() ? arrow::ArrowType::null() : arguments.front();
    switch (row.return_rule) {
        case ReturnRule::Fixed: return arrow_type_of(row.fixed_type);
        case ReturnRule::FirstArgument: return first;
        case ReturnRule::Sum:
            return first.is_integer() || first.is_null() ? arrow::ArrowType::int64() : arrow::ArrowType::float64();
        case ReturnRule::Arithmetic: {
            // A single argument is paired with itself, so its result type is that of two operands
            // of its type.
            const arrow::ArrowType second = arguments.size() > 1 ? arguments[1] : first;
            return arrow_type_of(arithmetic_result(type_code_of(first), type_code_of(second)));
        }
        case ReturnRule::CastTarget: return cast_target.value_or(arrow::ArrowType::null());
        case ReturnRule::Abs:
            // A type abs's value keeps; any other reads as a Float64.
            if (first.is_integer() || first.is_null() || first.code() == TypeCode::Float32 ||
                first.code() == TypeCode::Float64) {
                return first;
            }
            return arrow::ArrowType::float64();
        case ReturnRule::FirstNonNull:
            for (const arrow::ArrowType& type : arguments) {
                if (!type.is_null()) return type;
            }
            // Reached with no arguments or with only Null ones.
            return arrow::ArrowType::utf8();
        case ReturnRule::FirstOrUtf8: return arguments.empty() ? arrow::ArrowType::utf8() : first;
        case ReturnRule::IfNull:
            // Only the first argument's type is tested: (Null, Int64) gives Int64, and (Null,
            // Null) stays Null.
            if (!arguments.empty() && !first.is_null()) return first;
            return arguments.size() > 1 ? arguments[1] : arrow::ArrowType::utf8();
        case ReturnRule::SecondOrUtf8: return arguments.size() > 1 ? arguments[1] : arrow::ArrowType::utf8();
    }
    return arrow::ArrowType::null();
}

}  // namespace rerazuder::query::functions
