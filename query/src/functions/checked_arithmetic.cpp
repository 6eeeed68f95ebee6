#include "query/src/functions/checked_arithmetic.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace rerazuder::query::functions {

namespace {

int integer_width(TypeCode code) {
    switch (code) {
        case TypeCode::Int8: return 8;
        case TypeCode::Int16: return 16;
        case TypeCode::Int32: return 32;
        default: return 64;
    }
}

QueryError overflow() { return QueryError::query_engine("integer overflow"); }
QueryError division_by_zero() { return QueryError::query_engine("division by zero"); }

QueryError bad_operand(SqlKind kind) {
    return QueryError::query_engine(fmt::format("arithmetic operand of storage class {}", storage_class_name(kind)));
}

// The value if it fits the result type's width, else the overflow.
QueryResult<SqlValue> fitted(TypeCode result, std::int64_t value) {
    const int width = integer_width(result);
    if (width < 64) {
        const std::int64_t max = (std::int64_t{1} << (width - 1)) - 1;
        if (value > max || value < -max - 1) return fail(overflow());
    }
    return SqlValue::int64(value);
}

SqlValue float_result(TypeCode result, double value) {
    if (result == TypeCode::Float32) value = static_cast<double>(static_cast<float>(value));
    return SqlValue::float64(value);
}

double as_double(const SqlArg& v) {
    return v.kind() == SqlKind::Int64 ? static_cast<double>(v.int64()) : v.float64();
}

bool numeric(const SqlArg& v) { return v.kind() == SqlKind::Int64 || v.kind() == SqlKind::Float64; }

QueryResult<SqlValue> integer_op(ArithmeticOp op, TypeCode result, std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    switch (op) {
        case ArithmeticOp::Add:
            if (__builtin_add_overflow(a, b, &out)) return fail(overflow());
            break;
        case ArithmeticOp::Subtract:
            if (__builtin_sub_overflow(a, b, &out)) return fail(overflow());
            break;
        case ArithmeticOp::Multiply:
            if (__builtin_mul_overflow(a, b, &out)) return fail(overflow());
            break;
        case ArithmeticOp::Divide:
            if (b == 0) return fail(division_by_zero());
            if (a == std::numeric_limits<std::int64_t>::min() && b == -1) return fail(overflow());
            out = a / b;
            break;
        case ArithmeticOp::Modulo:
            if (b == 0) return fail(division_by_zero());
            // The one quotient that overflows has remainder 0.
            out = b == -1 ? 0 : a % b;
            break;
    }
    return fitted(result, out);
}

double float_op(ArithmeticOp op, double a, double b) {
    switch (op) {
        case ArithmeticOp::Add: return a + b;
        case ArithmeticOp::Subtract: return a - b;
        case ArithmeticOp::Multiply: return a * b;
        case ArithmeticOp::Divide: return a / b;
        case ArithmeticOp::Modulo: return std::fmod(a, b);
    }
    return 0.0;
}

// Two operands, or more: the translator prints a left-deep chain of one
// operator as one call, folded here from the left with each step typed as the
// nested call would type it, so overflow, NULL and the first failing step are
// those of the nested form.
QueryResult<SqlValue> binary_body(ArithmeticOp op, const CallContext& call, std::span<const SqlArg> args) {
    const SqlArg a = args.size() > 0 ? args[0] : SqlArg::null();
    const SqlArg b = args.size() > 1 ? args[1] : SqlArg::null();
    auto acc = arithmetic(op, call.types.code(0), a, call.types.code(1), b);
    TypeCode acc_type = arithmetic_result(call.types.code(0), call.types.code(1));
    for (std::size_t i = 2; i < args.size() && acc; ++i) {
        const SqlValue left = std::move(*acc);
        acc = arithmetic(op, acc_type, left.view(), call.types.code(i), args[i]);
        acc_type = arithmetic_result(acc_type, call.types.code(i));
    }
    return acc;
}

}  // namespace

TypeCode arithmetic_result(TypeCode a, TypeCode b) {
    if (a == TypeCode::Null) return b == TypeCode::Null ? TypeCode::Null : arithmetic_result(b, b);
    if (b == TypeCode::Null) return arithmetic_result(a, a);
    if (is_integer(a) && is_integer(b)) {
        if (is_unsigned_integer(a) || is_unsigned_integer(b)) return TypeCode::Int64;
        return integer_width(a) >= integer_width(b) ? a : b;
    }
    if (a == TypeCode::Float32 && b == TypeCode::Float32) return TypeCode::Float32;
    return TypeCode::Float64;
}

QueryResult<SqlValue> arithmetic(ArithmeticOp op, TypeCode a_type, const SqlArg& a, TypeCode b_type,
                                 const SqlArg& b) {
    if (a.is_null() || b.is_null()) return SqlValue::null();
    if (!numeric(a)) return fail(bad_operand(a.kind()));
    if (!numeric(b)) return fail(bad_operand(b.kind()));
    const TypeCode result = arithmetic_result(a_type, b_type);
    if (a.kind() == SqlKind::Int64 && b.kind() == SqlKind::Int64 && !is_float(result)) {
        return integer_op(op, result, a.int64(), b.int64());
    }
    return float_result(is_float(result) ? result : TypeCode::Float64, float_op(op, as_double(a), as_double(b)));
}

QueryResult<SqlValue> negate(TypeCode type, const SqlArg& a) {
    if (a.is_null()) return SqlValue::null();
    if (!numeric(a)) return fail(bad_operand(a.kind()));
    const TypeCode result = arithmetic_result(type, type);
    if (a.kind() == SqlKind::Int64 && !is_float(result)) {
        if (a.int64() == std::numeric_limits<std::int64_t>::min()) return fail(overflow());
        return fitted(result, -a.int64());
    }
    return float_result(is_float(result) ? result : TypeCode::Float64, -as_double(a));
}

QueryResult<SqlValue> add_body(const CallContext& call, std::span<const SqlArg> args) {
    return binary_body(ArithmeticOp::Add, call, args);
}
QueryResult<SqlValue> subtract_body(const CallContext& call, std::span<const SqlArg> args) {
    return binary_body(ArithmeticOp::Subtract, call, args);
}
QueryResult<SqlValue> multiply_body(const CallContext& call, std::span<const SqlArg> args) {
    return binary_body(ArithmeticOp::Multiply, call, args);
}
QueryResult<SqlValue> divide_body(const CallContext& call, std::span<const SqlArg> args) {
    return binary_body(ArithmeticOp::Divide, call, args);
}
QueryResult<SqlValue> modulo_body(const CallContext& call, std::span<const SqlArg> args) {
    return binary_body(ArithmeticOp::Modulo, call, args);
}
QueryResult<SqlValue> negate_body(const CallContext& call, std::span<const SqlArg> args) {
    return negate(call.types.code(0), args.empty() ? SqlArg::null() : args[0]);
}

}  // namespace rerazuder::query::functions
