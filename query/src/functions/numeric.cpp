#include "query/src/functions/numeric.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace rerazuder::query::functions {

namespace {

RowArguments row_of(const CallContext& call, std::span<const SqlArg> args) { return RowArguments{args, call.types}; }

// The smallest value of a signed integer type, which has no absolute value
// in that type.
std::int64_t signed_minimum(TypeCode code) {
    switch (code) {
        case TypeCode::Int8: return std::numeric_limits<std::int8_t>::min();
        case TypeCode::Int16: return std::numeric_limits<std::int16_t>::min();
        case TypeCode::Int32: return std::numeric_limits<std::int32_t>::min();
        default: return std::numeric_limits<std::int64_t>::min();
    }
}

}  // namespace

SqlValue abs_row_value(const RowArguments& row) {
    if (row.values.empty()) return SqlValue::null();
    const TypeCode code = row.types.code(0);
    const SqlArg& value = row.values[0];
    if (value.is_null()) return SqlValue::null();
    if (code == TypeCode::Float32 || code == TypeCode::Float64) {
        if (value.kind() != SqlKind::Float64) return SqlValue::null();
        return SqlValue::float64(std::fabs(value.float64()));
    }
    if (is_integer(code)) {
        if (value.kind() != SqlKind::Int64) return SqlValue::null();
        const std::int64_t v = value.int64();
        if (is_unsigned_integer(code) || v >= 0) return SqlValue::int64(v);
        // Negating the minimum would overflow: it has no absolute value.
        if (v <= signed_minimum(code)) return SqlValue::null();
        return SqlValue::int64(-v);
    }
    // Any other type: its number when it reads as one, else 0.0.
    const auto number = arg_as_f64(row, 0);
    return SqlValue::float64(number ? std::fabs(*number) : 0.0);
}

QueryResult<SqlValue> abs_body(const CallContext& call, std::span<const SqlArg> args) {
    return abs_row_value(row_of(call, args));
}

QueryResult<SqlValue> mod_body(const CallContext& call, std::span<const SqlArg> args) {
    const RowArguments row = row_of(call, args);
    const auto a = arg_as_f64(row, 0);
    const auto b = arg_as_f64(row, 1);
    if (!a || !b || *b == 0.0) return SqlValue::null();
    return SqlValue::float64(std::fmod(*a, *b));
}

QueryResult<SqlValue> pow_body(const CallContext& call, std::span<const SqlArg> args) {
    const RowArguments row = row_of(call, args);
    const auto a = arg_as_f64(row, 0);
    const auto b = arg_as_f64(row, 1);
    if (!a || !b) return SqlValue::null();
    return SqlValue::float64(std::pow(*a, *b));
}

QueryResult<SqlValue> pi_body(const CallContext&, std::span<const SqlArg>) {
    return SqlValue::float64(3.141592653589793);
}

QueryResult<SqlValue> round_body(const CallContext& call, std::span<const SqlArg> args) {
    const RowArguments row = row_of(call, args);
    const auto a = arg_as_f64(row, 0);
    if (!a) return SqlValue::null();
    double factor = 1.0;
    if (const auto n = arg_as_i64(row, 1)) {
        // The count keeps its low 32 bits, as a signed 32-bit number: no
        // narrowing of an out-of-range value.
        const std::int64_t digits = *n > 0 ? *n : 0;
        const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(digits)));
        factor = std::pow(10.0, static_cast<double>(low));
    }
    return SqlValue::float64(std::round(*a * factor) / factor);
}

QueryResult<SqlValue> sign_body(const CallContext& call, std::span<const SqlArg> args) {
    const auto a = arg_as_f64(row_of(call, args), 0);
    if (!a) return SqlValue::null();
    return SqlValue::int64(*a > 0.0 ? 1 : *a < 0.0 ? -1 : 0);
}

}  // namespace rerazuder::query::functions
