#include "core/src/schema/check_eval.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "platform/include/codec.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

const Value* column_value(const CheckRow& row, uint16_t column) {
    auto found = row.find(column);
    if (found == row.end() || found->second.is_null()) return nullptr;
    return &found->second;
}

CheckTruth truth_of(bool holds) { return holds ? CheckTruth::True : CheckTruth::False; }

CheckArithOp arith_op(CheckExprKind kind) {
    switch (kind) {
        case CheckExprKind::Add: return CheckArithOp::Add;
        case CheckExprKind::Sub: return CheckArithOp::Sub;
        case CheckExprKind::Mul: return CheckArithOp::Mul;
        case CheckExprKind::Div: return CheckArithOp::Div;
        case CheckExprKind::Mod: return CheckArithOp::Mod;
        default: throw platform::InvariantFailure("check expression kind is not arithmetic");
    }
}

bool is_arith(CheckExprKind kind) {
    return kind >= CheckExprKind::Add && kind <= CheckExprKind::Mod;
}

Value int_arith(int64_t left, int64_t right, CheckArithOp op) {
    int64_t out = 0;
    switch (op) {
        case CheckArithOp::Add:
            if (__builtin_add_overflow(left, right, &out)) return Value::null();
            return Value::int64(out);
        case CheckArithOp::Sub:
            if (__builtin_sub_overflow(left, right, &out)) return Value::null();
            return Value::int64(out);
        case CheckArithOp::Mul:
            if (__builtin_mul_overflow(left, right, &out)) return Value::null();
            return Value::int64(out);
        case CheckArithOp::Div:
        case CheckArithOp::Mod:
            if (right == 0 || (left == std::numeric_limits<int64_t>::min() && right == -1)) {
                return Value::null();
            }
            // C++ division truncates toward zero; the remainder takes the
            // left value's sign.
            return Value::int64(op == CheckArithOp::Div ? left / right : left % right);
    }
    return Value::null();
}

Value float_arith(double left, double right, CheckArithOp op) {
    double out = 0;
    switch (op) {
        case CheckArithOp::Add: out = left + right; break;
        case CheckArithOp::Sub: out = left - right; break;
        case CheckArithOp::Mul: out = left * right; break;
        case CheckArithOp::Div:
        case CheckArithOp::Mod:
            // -0.0 == 0.0; a NaN divisor is not zero and yields NaN below.
            if (right == 0.0) return Value::null();
            out = op == CheckArithOp::Div ? left / right : std::fmod(left, right);
            break;
    }
    if (!std::isfinite(out)) return Value::null();
    return Value::float64(out);
}

// Int64 widens to the nearest double; other kinds take no arithmetic.
bool as_number(const Value& value, double& out) {
    if (value.kind() == ValueKind::Float64) {
        out = value.as_float64();
        return true;
    }
    if (value.kind() == ValueKind::Int64) {
        out = static_cast<double>(value.as_int64());
        return true;
    }
    return false;
}

const std::vector<float>* float_vector(const Value& value) {
    if (value.kind() == ValueKind::Embedding) return &value.as_embedding();
    if (value.kind() == ValueKind::GeneratedEmbedding) return &value.as_generated_embedding().vector;
    return nullptr;
}

std::partial_ordering compare_vectors(const std::vector<float>& left, const std::vector<float>& right) {
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        const std::partial_ordering order = left[i] <=> right[i];
        if (order != std::partial_ordering::equivalent) return order;
    }
    return left.size() <=> right.size();
}

CheckTruth compare_truth(CheckExprKind kind, std::partial_ordering order) {
    if (order == std::partial_ordering::unordered) return CheckTruth::Unknown;
    switch (kind) {
        case CheckExprKind::Eq: return truth_of(order == 0);
        case CheckExprKind::Ne: return truth_of(order != 0);
        case CheckExprKind::Lt: return truth_of(order < 0);
        case CheckExprKind::Le: return truth_of(order <= 0);
        case CheckExprKind::Gt: return truth_of(order > 0);
        case CheckExprKind::Ge: return truth_of(order >= 0);
        default: throw platform::InvariantFailure("check expression kind is not a comparison");
    }
}

CheckTruth evaluate_regex(const CheckExpr& expr, const CheckRow& row) {
    const Value* value = column_value(row, expr.column);
    if (value == nullptr || value->kind() != ValueKind::Bytes) return CheckTruth::Unknown;
    const RegexPattern& compiled = cached_check_regex(expr);
    const std::vector<uint8_t>& bytes = value->as_bytes();
    // Bytes that are not UTF-8 are searched as the empty text.
    std::string_view text;
    if (!platform::describe_invalid_utf8(bytes)) {
        text = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return truth_of(compiled.search(text) != expr.negated);
}

CheckTruth value_truth(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Null: return CheckTruth::Unknown;
        case ValueKind::Bool: return truth_of(value.as_bool());
        case ValueKind::Int64: return truth_of(value.as_int64() != 0);
        // NaN is not 0.0, so it is True; -0.0 is.
        case ValueKind::Float64: return truth_of(value.as_float64() != 0.0);
        case ValueKind::Bytes: return truth_of(!value.as_bytes().empty());
        case ValueKind::Embedding: return truth_of(!value.as_embedding().empty());
        case ValueKind::Decimal: return truth_of(value.as_decimal() != 0);
        case ValueKind::GeneratedEmbedding: return truth_of(!value.as_generated_embedding().vector.empty());
        case ValueKind::Interval:
        case ValueKind::Uuid:
        case ValueKind::Json: return CheckTruth::Unknown;
    }
    return CheckTruth::Unknown;
}

}  // namespace

Value apply_check_arith(const Value& left, const Value& right, CheckArithOp op) {
    if (left.kind() == ValueKind::Int64 && right.kind() == ValueKind::Int64) {
        return int_arith(left.as_int64(), right.as_int64(), op);
    }
    double l = 0;
    double r = 0;
    if (as_number(left, l) && as_number(right, r)) return float_arith(l, r, op);
    return Value::null();
}

namespace {

// Bool, numbers (Int64 and Float64 across kinds), byte strings and float
// vectors order; NaN and every other pairing are unordered.
std::partial_ordering compare_check_values(const Value& left, const Value& right) {
    if (left.kind() == ValueKind::Bool && right.kind() == ValueKind::Bool) {
        return left.as_bool() <=> right.as_bool();
    }
    if (left.kind() == ValueKind::Int64 && right.kind() == ValueKind::Int64) {
        return left.as_int64() <=> right.as_int64();
    }
    double l = 0;
    double r = 0;
    if (as_number(left, l) && as_number(right, r)) return l <=> r;
    if (left.kind() == ValueKind::Bytes && right.kind() == ValueKind::Bytes) {
        const std::vector<uint8_t>& a = left.as_bytes();
        const std::vector<uint8_t>& b = right.as_bytes();
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    }
    const std::vector<float>* a = float_vector(left);
    const std::vector<float>* b = float_vector(right);
    if (a != nullptr && b != nullptr) return compare_vectors(*a, *b);
    return std::partial_ordering::unordered;
}

}  // namespace

const RegexPattern& cached_check_regex(const CheckExpr& regex) {
    return regex.cached.get_or_build([&regex] {
        auto compiled = RegexPattern::compile(regex.pattern, regex.case_insensitive);
        if (compiled) return std::move(*compiled);
        // Patterns are checked before a schema is accepted; one that slipped
        // past that check matches only the empty text instead of failing.
        auto substitute = RegexPattern::compile("$^", regex.case_insensitive);
        if (!substitute) throw platform::InvariantFailure("the substitute pattern does not compile");
        return std::move(*substitute);
    });
}

CheckTruth evaluate_check(const CheckExpr& expr, const CheckRow& row) {
    switch (expr.kind) {
        case CheckExprKind::True: return CheckTruth::True;
        case CheckExprKind::Col: {
            const Value* value = column_value(row, expr.column);
            return value == nullptr ? CheckTruth::Unknown : value_truth(*value);
        }
        case CheckExprKind::Lit: return value_truth(expr.literal);
        case CheckExprKind::Add:
        case CheckExprKind::Sub:
        case CheckExprKind::Mul:
        case CheckExprKind::Div:
        case CheckExprKind::Mod: return value_truth(evaluate_check_value(expr, row));
        case CheckExprKind::IsNull: return truth_of(column_value(row, expr.column) == nullptr);
        case CheckExprKind::IsNotNull: return truth_of(column_value(row, expr.column) != nullptr);
        case CheckExprKind::Eq:
        case CheckExprKind::Ne:
        case CheckExprKind::Lt:
        case CheckExprKind::Le:
        case CheckExprKind::Gt:
        case CheckExprKind::Ge: {
            const Value left = evaluate_check_value(expr.operands.at(0), row);
            const Value right = evaluate_check_value(expr.operands.at(1), row);
            if (left.is_null() || right.is_null()) return CheckTruth::Unknown;
            return compare_truth(expr.kind, compare_check_values(left, right));
        }
        case CheckExprKind::And:
        case CheckExprKind::Or: {
            // Both sides are always evaluated, left first.
            const CheckTruth left = evaluate_check(expr.operands.at(0), row);
            const CheckTruth right = evaluate_check(expr.operands.at(1), row);
            const CheckTruth decisive = expr.kind == CheckExprKind::And ? CheckTruth::False : CheckTruth::True;
            if (left == decisive || right == decisive) return decisive;
            if (left == CheckTruth::Unknown || right == CheckTruth::Unknown) return CheckTruth::Unknown;
            return left;
        }
        case CheckExprKind::Not:
            switch (evaluate_check(expr.operands.at(0), row)) {
                case CheckTruth::True: return CheckTruth::False;
                case CheckTruth::False: return CheckTruth::True;
                case CheckTruth::Unknown: return CheckTruth::Unknown;
            }
            return CheckTruth::Unknown;
        case CheckExprKind::Regex: return evaluate_regex(expr, row);
    }
    return CheckTruth::Unknown;
}

Value evaluate_check_value(const CheckExpr& expr, const CheckRow& row) {
    if (expr.kind == CheckExprKind::Col) {
        const Value* value = column_value(row, expr.column);
        return value == nullptr ? Value::null() : *value;
    }
    if (expr.kind == CheckExprKind::Lit) return expr.literal;
    if (is_arith(expr.kind)) {
        const Value left = evaluate_check_value(expr.operands.at(0), row);
        const Value right = evaluate_check_value(expr.operands.at(1), row);
        return apply_check_arith(left, right, arith_op(expr.kind));
    }
    // A predicate as an operand: only True has a value.
    return evaluate_check(expr, row) == CheckTruth::True ? Value::int64(1) : Value::null();
}

Result<void> enforce_check_constraints(const std::vector<CheckConstraint>& checks, const CheckRow& row) {
    for (const CheckConstraint& check : checks) {
        if (evaluate_check(check.expr, row) == CheckTruth::False) {
            return fail(Error::invalid_argument(fmt::format("CHECK constraint '{}' failed", check.name)));
        }
    }
    return {};
}

}  // namespace rerazuder::core
