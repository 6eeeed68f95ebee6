#include "core/src/routines/trigger_evaluation.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/src/unicode_text.h"
#include "core/src/value.h"

namespace rerazuder::core {

namespace {

const std::vector<float>* vector_of(const Value& value) {
    if (value.kind() == ValueKind::Embedding) return &value.as_embedding();
    if (value.kind() == ValueKind::GeneratedEmbedding) return &value.as_generated_embedding().vector;
    return nullptr;
}

// The IEEE 754 total order as a signed integer key: negative values (and
// negative NaNs) below -0.0, below +0.0, below positive values and NaNs.
int64_t total_order_key(double value) {
    const auto bits = std::bit_cast<int64_t>(value);
    return bits < 0 ? bits ^ INT64_MAX : bits;
}

TriggerOrder compare_keys(auto left, auto right) {
    if (left < right) return TriggerOrder::Less;
    if (right < left) return TriggerOrder::Greater;
    return TriggerOrder::Equal;
}

bool compare_holds(TriggerOrder order, bool want_less, bool want_equal, bool want_greater) {
    switch (order) {
    case TriggerOrder::Less:
        return want_less;
    case TriggerOrder::Equal:
        return want_equal;
    case TriggerOrder::Greater:
        return want_greater;
    case TriggerOrder::Incomparable:
        return false;
    }
    return false;
}

// The comparisons WHEN and the row conditions share; `kind_index` counts
// from Eq: eq, not_eq, lt, lte, gt, gte.
bool compare(int kind_index, const Value& left, const Value& right) {
    if (kind_index == 0) return same_value(left, right);
    if (kind_index == 1) return !same_value(left, right);
    const TriggerOrder order = order_values(left, right);
    switch (kind_index) {
    case 2:
        return compare_holds(order, true, false, false);
    case 3:
        return compare_holds(order, true, true, false);
    case 4:
        return compare_holds(order, false, false, true);
    default:
        return compare_holds(order, false, true, true);
    }
}

Result<Value> column_of(const TriggerRow* row, uint16_t column_id, const char* which) {
    if (row != nullptr) {
        if (auto found = row->find(column_id); found != row->end()) return found->second;
    }
    return fail(Error::invalid_argument(fmt::format("{} column is not available", which)));
}

Value cell_or_null(const TriggerRow& row, uint16_t column_id) {
    auto found = row.find(column_id);
    return found == row.end() ? Value::null() : found->second;
}

std::string double_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::array<char, 400> buffer{};
    auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    return std::string(buffer.data(), written.ptr);
}

std::string float_text(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::array<char, 64> buffer{};
    auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), written.ptr);
}

std::string int128_text(Int128 value) {
    if (value == 0) return "0";
    const bool negative = value < 0;
    // The magnitude of the smallest value does not fit the signed type.
    auto magnitude = negative ? platform::uint128(0) - static_cast<platform::uint128>(value)
                              : static_cast<platform::uint128>(value);
    std::string digits;
    while (magnitude != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    }
    if (negative) digits.push_back('-');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::string text_of_bytes(const std::vector<uint8_t>& bytes) {
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

Result<Value> resolve_trigger_value(const TriggerValue& value, const TriggerOperands& rows) {
    switch (value.kind) {
    case TriggerValueKind::Literal:
        return value.literal;
    case TriggerValueKind::NewColumn:
        return column_of(rows.new_row, value.column_id, "NEW");
    case TriggerValueKind::OldColumn:
        return column_of(rows.old_row, value.column_id, "OLD");
    case TriggerValueKind::SelectedColumn:
        return column_of(rows.selected, value.column_id, "SELECTED");
    }
    return fail(Error::invalid_argument("unknown trigger value"));
}

Result<bool> evaluate_trigger_expr(const TriggerExpr& expr, const TriggerOperands& rows) {
    switch (expr.kind) {
    case TriggerExprKind::Value: {
        RZ_TRY(value, resolve_trigger_value(expr.value, rows));
        if (value.is_null()) return false;
        if (value.kind() == ValueKind::Bool) return value.as_bool();
        return fail(Error::invalid_argument(
            fmt::format("trigger WHEN value must be boolean, got {}", value_debug(value))));
    }
    case TriggerExprKind::IsNull:
    case TriggerExprKind::IsNotNull: {
        RZ_TRY(value, resolve_trigger_value(expr.value, rows));
        return value.is_null() == (expr.kind == TriggerExprKind::IsNull);
    }
    case TriggerExprKind::And:
    case TriggerExprKind::Or: {
        if (expr.operands.size() != 2) return fail(Error::invalid_argument("trigger WHEN junction needs two operands"));
        auto left = evaluate_trigger_expr(expr.operands[0], rows);
        if (!left) return left;
        if (expr.kind == TriggerExprKind::And ? !*left : *left) return *left;
        return evaluate_trigger_expr(expr.operands[1], rows);
    }
    case TriggerExprKind::Not: {
        if (expr.operands.size() != 1) return fail(Error::invalid_argument("trigger WHEN negation needs one operand"));
        auto inner = evaluate_trigger_expr(expr.operands[0], rows);
        if (!inner) return inner;
        return !*inner;
    }
    default: {
        RZ_TRY(left, resolve_trigger_value(expr.left, rows));
        RZ_TRY(right, resolve_trigger_value(expr.right, rows));
        return compare(static_cast<int>(expr.kind) - static_cast<int>(TriggerExprKind::Eq), left, right);
    }
    }
}

Result<bool> evaluate_trigger_condition(const TriggerCondition& condition, const TriggerRow& candidate,
                                        const std::vector<ColumnDef>& columns, const TriggerOperands& rows) {
    TriggerOperands inner = rows;
    inner.selected = &candidate;
    switch (condition.kind) {
    case TriggerConditionKind::Pk: {
        const auto key = std::find_if(columns.begin(), columns.end(),
                                      [](const ColumnDef& column) { return column.flags.primary_key(); });
        if (key == columns.end()) {
            return fail(Error::invalid_argument("trigger condition Pk references a table without a primary key"));
        }
        RZ_TRY(value, resolve_trigger_value(condition.value, inner));
        return same_value(cell_or_null(candidate, key->id), value);
    }
    case TriggerConditionKind::IsNull:
        return cell_or_null(candidate, condition.column_id).is_null();
    case TriggerConditionKind::IsNotNull:
        return !cell_or_null(candidate, condition.column_id).is_null();
    case TriggerConditionKind::And:
    case TriggerConditionKind::Or: {
        if (condition.operands.size() != 2) {
            return fail(Error::invalid_argument("trigger condition junction needs two operands"));
        }
        auto left = evaluate_trigger_condition(condition.operands[0], candidate, columns, rows);
        if (!left) return left;
        if (condition.kind == TriggerConditionKind::And ? !*left : *left) return *left;
        return evaluate_trigger_condition(condition.operands[1], candidate, columns, rows);
    }
    case TriggerConditionKind::Not: {
        if (condition.operands.size() != 1) {
            return fail(Error::invalid_argument("trigger condition negation needs one operand"));
        }
        auto negated = evaluate_trigger_condition(condition.operands[0], candidate, columns, rows);
        if (!negated) return negated;
        return !*negated;
    }
    default: {
        RZ_TRY(value, resolve_trigger_value(condition.value, inner));
        return compare(static_cast<int>(condition.kind) - static_cast<int>(TriggerConditionKind::Eq),
                       cell_or_null(candidate, condition.column_id), value);
    }
    }
}

Result<std::vector<bool>> evaluate_trigger_conditions(const std::vector<TriggerCondition>& conditions,
                                                      const TriggerRow& candidate,
                                                      const std::vector<ColumnDef>& columns,
                                                      const TriggerOperands& rows) {
    std::vector<bool> out;
    out.reserve(conditions.size());
    for (const TriggerCondition& condition : conditions) {
        RZ_TRY(holds, evaluate_trigger_condition(condition, candidate, columns, rows));
        out.push_back(holds);
    }
    return out;
}

bool same_value(const Value& left, const Value& right) {
    const std::vector<float>* left_vector = vector_of(left);
    const std::vector<float>* right_vector = vector_of(right);
    if (left_vector != nullptr || right_vector != nullptr) {
        if (left_vector == nullptr || right_vector == nullptr || left_vector->size() != right_vector->size()) {
            return false;
        }
        return std::equal(left_vector->begin(), left_vector->end(), right_vector->begin(), [](float a, float b) {
            return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
        });
    }
    if (left.kind() != right.kind()) return false;
    switch (left.kind()) {
    case ValueKind::Null:
        return true;
    case ValueKind::Bool:
        return left.as_bool() == right.as_bool();
    case ValueKind::Int64:
        return left.as_int64() == right.as_int64();
    case ValueKind::Float64:
        return std::bit_cast<uint64_t>(left.as_float64()) == std::bit_cast<uint64_t>(right.as_float64());
    case ValueKind::Bytes:
        return left.as_bytes() == right.as_bytes();
    case ValueKind::Decimal:
        // Both sides carry one column's scale: a literal is converted to the
        // column's type when the condition is compiled.
        return left.as_decimal() == right.as_decimal();
    case ValueKind::Interval:
        return left.as_interval() == right.as_interval();
    case ValueKind::Uuid:
        return left.as_uuid() == right.as_uuid();
    case ValueKind::Json:
        return left.as_json() == right.as_json();
    default:
        return false;
    }
}

TriggerOrder order_values(const Value& left, const Value& right) {
    const ValueKind a = left.kind();
    const ValueKind b = right.kind();
    if (a == ValueKind::Bool && b == ValueKind::Bool) return compare_keys(left.as_bool(), right.as_bool());
    if (a == ValueKind::Int64 && b == ValueKind::Int64) return compare_keys(left.as_int64(), right.as_int64());
    const bool numeric_left = a == ValueKind::Int64 || a == ValueKind::Float64;
    const bool numeric_right = b == ValueKind::Int64 || b == ValueKind::Float64;
    if (numeric_left && numeric_right) {
        const auto as_double = [](const Value& v) {
            return v.kind() == ValueKind::Int64 ? static_cast<double>(v.as_int64()) : v.as_float64();
        };
        return compare_keys(total_order_key(as_double(left)), total_order_key(as_double(right)));
    }
    if (a == ValueKind::Bytes && b == ValueKind::Bytes) {
        const auto& x = left.as_bytes();
        const auto& y = right.as_bytes();
        if (std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end())) return TriggerOrder::Less;
        if (std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end())) return TriggerOrder::Greater;
        return TriggerOrder::Equal;
    }
    return TriggerOrder::Incomparable;
}

std::string trigger_value_text(const Value& value) {
    switch (value.kind()) {
    case ValueKind::Null:
        return "NULL";
    case ValueKind::Bool:
        return value.as_bool() ? "true" : "false";
    case ValueKind::Int64:
        return std::to_string(value.as_int64());
    case ValueKind::Float64:
        return double_text(value.as_float64());
    case ValueKind::Decimal:
        return int128_text(value.as_decimal());
    case ValueKind::Bytes:
        return text_of_bytes(value.as_bytes());
    case ValueKind::Json:
        return text_of_bytes(value.as_json());
    case ValueKind::Embedding:
    case ValueKind::GeneratedEmbedding: {
        std::string out = "[";
        const std::vector<float>& vector = *vector_of(value);
        for (std::size_t i = 0; i < vector.size(); ++i) {
            if (i > 0) out += ", ";
            out += float_text(vector[i]);
        }
        return out + "]";
    }
    case ValueKind::Interval: {
        const Interval& interval = value.as_interval();
        return fmt::format("{}m {}d {}ns", interval.months, interval.days, interval.nanos);
    }
    case ValueKind::Uuid: {
        std::string out;
        for (uint8_t byte : value.as_uuid()) out += fmt::format("{:02x}", byte);
        return out;
    }
    }
    return {};
}

}  // namespace rerazuder::core
