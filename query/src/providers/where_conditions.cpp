#include "query/src/providers/where_conditions.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/include/conditions.h"
#include "query/src/providers/condition_shapes.h"

namespace rerazuder::query::providers {

using core::QueryCondition;

namespace {

std::optional<std::int64_t> parse_i64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_f64(std::string_view text) {
    // from_chars takes no leading '+'; a second sign after it stays refused.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The column an operand names: an identifier, or the last part of a
// compound identifier.
const core::ColumnDef* named_column(const sql::Expr& expr, const core::Schema& schema) {
    if (const auto* ident = expr.as<sql::Identifier>()) return column_named(schema, ident->value);
    if (const auto* compound = expr.as<sql::CompoundIdentifier>()) {
        if (compound->parts.empty()) return nullptr;
        return column_named(schema, compound->parts.back().value);
    }
    return nullptr;
}

bool names_column(const sql::Expr& expr) {
    return expr.is<sql::Identifier>() || expr.is<sql::CompoundIdentifier>();
}

std::optional<CompareOp> compare_op(sql::BinaryOperator op) {
    switch (op) {
        case sql::BinaryOperator::Eq:
            return CompareOp::Eq;
        case sql::BinaryOperator::Lt:
            return CompareOp::Lt;
        case sql::BinaryOperator::LtEq:
            return CompareOp::LtEq;
        case sql::BinaryOperator::Gt:
            return CompareOp::Gt;
        case sql::BinaryOperator::GtEq:
            return CompareOp::GtEq;
        default:
            return std::nullopt;
    }
}

std::optional<QueryCondition> is_test(const sql::IsTest& test, const core::Schema& schema) {
    if (test.kind != sql::IsKind::Null) return std::nullopt;
    const core::ColumnDef* column = named_column(*test.expr, schema);
    if (column == nullptr) return std::nullopt;
    if (test.negated) return QueryCondition{QueryCondition::IsNotNull{column->id}};
    return QueryCondition{QueryCondition::IsNull{column->id}};
}

std::optional<QueryCondition> in_list(const sql::InList& in, const core::Schema& schema) {
    if (in.negated || in.list.empty()) return std::nullopt;
    const core::ColumnDef* column = named_column(*in.expr, schema);
    if (column == nullptr || !has_index(schema, column->id, core::IndexKind::Bitmap)) return std::nullopt;
    std::vector<core::KeyBytes> values;
    for (const sql::Expr& element : in.list) {
        auto value = literal_to_value(element);
        if (!value) return std::nullopt;
        values.push_back(core::value_key_bytes(*value));
    }
    return QueryCondition{QueryCondition::BitmapIn{column->id, std::move(values)}};
}

std::optional<QueryCondition> between(const sql::Between& range, const core::Schema& schema) {
    if (range.negated) return std::nullopt;
    const core::ColumnDef* column = named_column(*range.expr, schema);
    if (column == nullptr) return std::nullopt;
    auto low = literal_to_value(*range.low);
    auto high = literal_to_value(*range.high);
    if (!low || !high) return std::nullopt;
    if (is_integer_like_type(column->ty) && low->kind() == core::ValueKind::Int64 &&
        high->kind() == core::ValueKind::Int64) {
        return QueryCondition{QueryCondition::Range{column->id, low->as_int64(), high->as_int64()}};
    }
    if (is_float_type(column->ty) && low->kind() == core::ValueKind::Float64 &&
        high->kind() == core::ValueKind::Float64) {
        return QueryCondition{
            QueryCondition::RangeF64{column->id, low->as_float64(), high->as_float64(), true, true}};
    }
    return std::nullopt;
}

// Every leaf an equality of one bitmap-indexed column with a literal; the
// right operand of each OR is taken before its left.
std::optional<QueryCondition> or_chain(const sql::Expr& root, const core::Schema& schema) {
    std::vector<const sql::Expr*> stack{&root};
    const core::ColumnDef* column = nullptr;
    std::vector<core::KeyBytes> values;
    while (!stack.empty()) {
        const sql::Expr* expr = stack.back();
        stack.pop_back();
        const auto* binary = expr->as<sql::BinaryOp>();
        if (binary == nullptr) return std::nullopt;
        if (binary->op == sql::BinaryOperator::Or) {
            stack.push_back(&*binary->left);
            stack.push_back(&*binary->right);
            continue;
        }
        if (binary->op != sql::BinaryOperator::Eq) return std::nullopt;
        const sql::Expr* named = &*binary->left;
        const sql::Expr* literal = &*binary->right;
        if (!names_column(*named)) std::swap(named, literal);
        const core::ColumnDef* leaf_column = named_column(*named, schema);
        auto value = literal_to_value(*literal);
        if (leaf_column == nullptr || !value) return std::nullopt;
        if (column != nullptr && leaf_column->id != column->id) return std::nullopt;
        column = leaf_column;
        values.push_back(core::value_key_bytes(*value));
    }
    if (column == nullptr || !has_index(schema, column->id, core::IndexKind::Bitmap)) return std::nullopt;
    return QueryCondition{QueryCondition::BitmapIn{column->id, std::move(values)}};
}

std::optional<QueryCondition> comparison(const sql::BinaryOp& binary, const core::Schema& schema) {
    auto op = compare_op(binary.op);
    if (!op) return std::nullopt;
    const sql::Expr* named = &*binary.left;
    const sql::Expr* literal = &*binary.right;
    if (!names_column(*named)) {
        std::swap(named, literal);
        *op = mirrored(*op);
    }
    if (!names_column(*named)) return std::nullopt;
    const core::ColumnDef* column = named_column(*named, schema);
    auto value = literal_to_value(*literal);
    if (column == nullptr || !value) return std::nullopt;
    if (*op == CompareOp::Eq) return equality_condition(schema, *column, *value);
    if (is_integer_like_type(column->ty) && value->kind() == core::ValueKind::Int64) {
        auto range = int_range(column->id, *op, value->as_int64());
        if (range) return QueryCondition{*range};
    }
    if (is_float_type(column->ty) && value->kind() == core::ValueKind::Float64) {
        auto range = float_range(column->id, *op, value->as_float64());
        if (range) return QueryCondition{*range};
    }
    return std::nullopt;
}

std::optional<QueryCondition> one_condition(const sql::Expr& expr, const core::Schema& schema) {
    if (const auto* test = expr.as<sql::IsTest>()) return is_test(*test, schema);
    if (const auto* in = expr.as<sql::InList>()) return in_list(*in, schema);
    if (const auto* range = expr.as<sql::Between>()) return between(*range, schema);
    if (const auto* binary = expr.as<sql::BinaryOp>()) {
        if (binary->op == sql::BinaryOperator::Or) return or_chain(expr, schema);
        return comparison(*binary, schema);
    }
    return std::nullopt;
}

}  // namespace

std::optional<core::Value> literal_to_value(const sql::Expr& expr) {
    const auto* literal = expr.as<sql::Literal>();
    if (literal == nullptr) return std::nullopt;
    switch (literal->kind) {
        case sql::LiteralKind::Number:
            if (auto integer = parse_i64(literal->value)) return core::Value::int64(*integer);
            if (auto real = parse_f64(literal->value)) return core::Value::float64(*real);
            return std::nullopt;
        case sql::LiteralKind::SingleQuoted:
            return core::Value::bytes(std::vector<std::uint8_t>(literal->value.begin(), literal->value.end()));
        case sql::LiteralKind::Boolean:
            return core::Value::boolean(literal->boolean);
        default:
            return std::nullopt;
    }
}

std::optional<std::vector<QueryCondition>> where_to_conditions(const sql::Expr& where, const core::Schema& schema) {
    std::vector<const sql::Expr*> stack{&where};
    std::vector<QueryCondition> out;
    while (!stack.empty()) {
        const sql::Expr* expr = stack.back();
        stack.pop_back();
        if (const auto* binary = expr->as<sql::BinaryOp>(); binary != nullptr && binary->op == sql::BinaryOperator::And) {
            stack.push_back(&*binary->left);
            stack.push_back(&*binary->right);
            continue;
        }
        auto condition = one_condition(*expr, schema);
        if (!condition) return std::nullopt;
        out.push_back(std::move(*condition));
    }
    return out;
}

}  // namespace rerazuder::query::providers
