/*
 * Compiles a WHEN expression by recursion: parentheses are stripped, then the shape of what
 * remains picks a NULL test, an equality, a NOT or a bare truth value. Operands go through
 * compile_trigger_value, which resolves NEW and OLD against the target's columns. No NOT node is
 * built here; the operand is compiled first and the finished condition is then inverted, so
 * whatever cannot be inverted is refused when the trigger is created.
 */
#include "query/src/commands/trigger_when.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "query/src/parser/printer.h"

namespace rerazuder::query::commands {

namespace {

using core::TriggerExpr;
using core::TriggerExprKind;
using core::TriggerValue;
using core::TriggerValueKind;

// Unwraps any depth, so ((x)) gives x. The result refers into the caller's tree and lives only as
// long as that tree does.
const sql::Expr& without_parentheses(const sql::Expr& expression) {
    const sql::Expr* inner = &expression;
    while (const auto* nested = inner->as<sql::Nested>()) inner = &*nested->expr;
    return *inner;
}

// Text for the error message of a refused NOT, for example NewColumn(3) for a NEW operand whose
// column id is 3.
std::string trigger_value_debug(const TriggerValue& value) {
    switch (value.kind) {
        case TriggerValueKind::Literal: return "Literal(" + core::value_debug(value.literal) + ")";
        case TriggerValueKind::NewColumn: return fmt::format("NewColumn({})", value.column_id);
        case TriggerValueKind::OldColumn: return fmt::format("OldColumn({})", value.column_id);
        case TriggerValueKind::SelectedColumn: return fmt::format("SelectedColumn({})", value.column_id);
    }
    return {};
}

// The target column a compiled NEW/OLD operand reads, or null.
const core::ColumnDef* operand_column(const TriggerValue& value, const TriggerTargetContext& target) {
    if (value.kind != TriggerValueKind::NewColumn && value.kind != TriggerValueKind::OldColumn) return nullptr;
    // Null here also means "has no type to convert to". An untyped view column is reported that
    // way on purpose, which makes compile_equality keep the literal as it was first read.
    if (std::find(target.untyped.begin(), target.untyped.end(), value.column_id) != target.untyped.end()) {
        return nullptr;
    }
    for (const core::ColumnDef& column : target.columns) {
        if (column.id == value.column_id) return &column;
    }
    return nullptr;
}

// Both sides of = or <>, a literal facing a column converted to the
// column's type (or refused) so that the comparison is by that type.
QueryResult<TriggerExpr> compile_equality(TriggerExprKind kind, const sql::Expr& whole,
                                          const TriggerTargetContext& target) {
    // The dereference relies on the caller passing a binary operation with its outer parentheses
    // already removed; the whole expression is kept for the error text.
    const sql::BinaryOp& operation = *whole.as<sql::BinaryOp>();
    // The first pass gives no type hint, because which side is a column and which a literal is
    // known only once both are compiled.
    auto left = compile_trigger_value(*operation.left, target, std::nullopt);
    if (!left) return fail(std::move(left.error()));
    auto right = compile_trigger_value(*operation.right, target, std::nullopt);
    if (!right) return fail(std::move(right.error()));
    const core::ColumnDef* left_column = operand_column(*left, target);
    const core::ColumnDef* right_column = operand_column(*right, target);
    // The literal is compiled again from its syntax with the column's type as the hint, rather
    // than converting the first result. For NEW.id = 5 the first pass yields a column and a
    // literal, and the second reads 5 as the type of id. Two literals, as in 1 = 1, stay as first
    // read.
    if (left_column != nullptr && right->kind == TriggerValueKind::Literal) {
        right = compile_trigger_value(*operation.right, target, left_column->ty);
        if (!right) return fail(std::move(right.error()));
    } else if (right_column != nullptr && left->kind == TriggerValueKind::Literal) {
        left = compile_trigger_value(*operation.left, target, right_column->ty);
        if (!left) return fail(std::move(left.error()));
    } else if (left_column != nullptr && right_column != nullptr &&
               left_column->ty.kind() == core::TypeKind::Decimal128 &&
               right_column->ty.kind() == core::TypeKind::Decimal128 &&
               left_column->ty.scale() != right_column->ty.scale()) {
        // Decimal cells carry no scale of their own: the values of two
        // scales cannot be compared when the trigger runs.
        return fail(QueryError::schema(fmt::format("trigger WHEN compares decimals of different scales: {}",
                                                   sql::to_sql(whole))));
    }
    return TriggerExpr::compare(kind, std::move(*left), std::move(*right));
}

}  // namespace

QueryResult<TriggerExpr> compile_when_condition(const sql::Expr& expression, const TriggerTargetContext& target) {
    const sql::Expr& inner = without_parentheses(expression);
    // Other IS tests do not match here and go on to the plain value compile at the end.
    if (const auto* test = inner.as<sql::IsTest>(); test && test->kind == sql::IsKind::Null) {
        auto value = compile_trigger_value(*test->expr, target, std::nullopt);
        if (!value) return fail(std::move(value.error()));
        return test->negated ? TriggerExpr::is_not_null(std::move(*value)) : TriggerExpr::is_null(std::move(*value));
    }
    if (const auto* operation = inner.as<sql::BinaryOp>()) {
        switch (operation->op) {
            case sql::BinaryOperator::Eq: return compile_equality(TriggerExprKind::Eq, inner, target);
            case sql::BinaryOperator::NotEq: return compile_equality(TriggerExprKind::NotEq, inner, target);
            // AND, OR and the ordering comparisons land here too, so a WHEN clause holds at most
            // one comparison.
            default:
                return fail(QueryError::schema("unsupported trigger WHEN operator " + sql::to_sql(operation->op)));
        }
    }
    // NOT (NEW.a = 1) is compiled as NEW.a = 1 and then turned into NEW.a <> 1. A doubled NOT
    // inverts twice and gives back the first form.
    if (const auto* unary = inner.as<sql::UnaryOp>(); unary && unary->op == sql::UnaryOperator::Not) {
        auto operand = compile_when_condition(*unary->expr, target);
        if (!operand) return fail(std::move(operand.error()));
        return negate_when_condition(std::move(*operand));
    }
    // The Bool hint makes a bare literal be read as a truth value.
    auto value = compile_trigger_value(inner, target, core::TypeId(core::TypeKind::Bool));
    if (!value) return fail(std::move(value.error()));
    return TriggerExpr::of(std::move(*value));
}

// Takes the condition by value and, for comparisons and NULL tests, changes just its kind, so the
// operands keep their order and are not compiled again.
QueryResult<TriggerExpr> negate_when_condition(TriggerExpr condition) {
    auto flipped = [&](TriggerExprKind kind) {
        condition.kind = kind;
        return QueryResult<TriggerExpr>(std::move(condition));
    };
    switch (condition.kind) {
        case TriggerExprKind::Eq: return flipped(TriggerExprKind::NotEq);
        case TriggerExprKind::NotEq: return flipped(TriggerExprKind::Eq);
        case TriggerExprKind::Lt: return flipped(TriggerExprKind::Gte);
        case TriggerExprKind::Lte: return flipped(TriggerExprKind::Gt);
        case TriggerExprKind::Gt: return flipped(TriggerExprKind::Lte);
        case TriggerExprKind::Gte: return flipped(TriggerExprKind::Lt);
        case TriggerExprKind::IsNull: return flipped(TriggerExprKind::IsNotNull);
        case TriggerExprKind::IsNotNull: return flipped(TriggerExprKind::IsNull);
        // Inverting a junction inverts both sides and swaps the connective: a = 1 AND b IS NULL
        // becomes a <> 1 OR b IS NOT NULL. If either side cannot be inverted, the whole condition
        // is refused.
        case TriggerExprKind::And:
        case TriggerExprKind::Or: {
            auto left = negate_when_condition(std::move(condition.operands[0]));
            if (!left) return left;
            auto right = negate_when_condition(std::move(condition.operands[1]));
            if (!right) return right;
            return TriggerExpr::junction(
                condition.kind == TriggerExprKind::And ? TriggerExprKind::Or : TriggerExprKind::And,
                std::move(*left), std::move(*right));
        }
        // Two negations cancel, so the operand is returned as it stands.
        case TriggerExprKind::Not: return std::move(condition.operands[0]);
        case TriggerExprKind::Value:
            // NOT TRUE is stored as the literal FALSE. A bare column, as in NOT NEW.flag, has no
            // inverted form here and is refused with its debug text.
            if (condition.value.kind == TriggerValueKind::Literal &&
                condition.value.literal.kind() == core::ValueKind::Bool) {
                return TriggerExpr::of(TriggerValue::literal_of(core::Value::boolean(!condition.value.literal.as_bool())));
            }
            return fail(QueryError::schema(
                "trigger WHEN NOT only supports comparisons, IS NULL, IS NOT NULL, or boolean literals; got " +
                trigger_value_debug(condition.value)));
    }
    return fail(QueryError::schema("unsupported trigger WHEN condition"));
}

}  // namespace rerazuder::query::commands
