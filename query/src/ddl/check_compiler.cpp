/*
 * Translates a parsed CHECK expression into the engine's own expression tree, with column names
 * resolved to ids through the table's schema. The compiler walks the SQL tree recursively, and
 * forms without a direct counterpart, such as BETWEEN, IN and unary minus, are built from simpler
 * nodes. The first part that cannot be translated ends the whole compilation with an error.
 * Appending a constraint runs this translation, validates the result and only then changes the
 * schema.
 */
#include "query/src/ddl/check_compiler.h"

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/include/codec.h"
#include "query/src/parser/printer.h"
#include "query/src/router/sql_values.h"

namespace rerazuder::query::ddl {

namespace {

using core::CheckExpr;
using core::CheckExprKind;
using Op = sql::BinaryOperator;

QueryResult<CheckExpr> refuse(std::string text) { return fail(QueryError::schema(std::move(text))); }

struct RegexForm {
    bool negated = false;
    bool case_insensitive = false;
};

// Splits the four regex operators into two independent flags; any other operator gives an empty
// result, which tells binary_form to try the ordinary operators.
std::optional<RegexForm> regex_form(Op op) {
    switch (op) {
        case Op::RegexMatch: return RegexForm{false, false};
        case Op::RegexIMatch: return RegexForm{false, true};
        case Op::RegexNotMatch: return RegexForm{true, false};
        case Op::RegexNotIMatch: return RegexForm{true, true};
        default: return std::nullopt;
    }
}

// An operator that is missing from this table is refused by binary_form, so supporting a new one
// starts here.
std::optional<CheckExprKind> binary_kind(Op op) {
    switch (op) {
        case Op::Plus: return CheckExprKind::Add;
        case Op::Minus: return CheckExprKind::Sub;
        case Op::Multiply: return CheckExprKind::Mul;
        case Op::Divide: return CheckExprKind::Div;
        case Op::Modulo: return CheckExprKind::Mod;
        case Op::Gt: return CheckExprKind::Gt;
        case Op::Lt: return CheckExprKind::Lt;
        case Op::GtEq: return CheckExprKind::Ge;
        case Op::LtEq: return CheckExprKind::Le;
        case Op::Eq: return CheckExprKind::Eq;
        case Op::NotEq: return CheckExprKind::Ne;
        case Op::And: return CheckExprKind::And;
        case Op::Or: return CheckExprKind::Or;
        default: return std::nullopt;
    }
}

// Keeps a reference to the schema, which must outlive the compiler; the functions below use it as
// a temporary within one call.
class CheckCompiler {
public:
    explicit CheckCompiler(const core::Schema& schema) : schema_(schema) {}

    // Tries each supported syntax form in turn and recurses into operands. Whatever matches none
    // of them falls through to the refusal at the end, so an unknown form is reported and not
    // dropped from the constraint.
    QueryResult<CheckExpr> compile(const sql::Expr& e) {
        if (const auto* name = e.as<sql::Identifier>()) return column(name->value);
        if (const auto* compound = e.as<sql::CompoundIdentifier>()) {
            // The qualifier is ignored: only the last part names the column.
            if (compound->parts.empty()) return refuse("empty CHECK column reference");
            return column(compound->parts.back().value);
        }
        if (e.is<sql::Literal>()) return constant(e);
        // Parentheses leave no node behind, since the shape of the tree already carries the
        // grouping.
        if (const auto* nested = e.as<sql::Nested>()) return compile(*nested->expr);
        if (const auto* cast = e.as<sql::Cast>()) return compile(*cast->expr);
        if (const auto* unary = e.as<sql::UnaryOp>()) return unary_form(e, *unary);
        // Only the NULL test is taken here; other IS tests fall through to the refusal at the end.
        // The operand must come out as a plain column, because the null nodes hold a column id and
        // not an expression.
        if (const auto* test = e.as<sql::IsTest>(); test && test->kind == sql::IsKind::Null) {
            auto id = check_column_operand(*test->expr, schema_);
            if (!id) return fail(std::move(id.error()));
            return test->negated ? CheckExpr::is_not_null(*id) : CheckExpr::is_null(*id);
        }
        if (const auto* between = e.as<sql::Between>()) return between_form(*between);
        if (const auto* in = e.as<sql::InList>()) return in_form(*in);
        if (const auto* binary = e.as<sql::BinaryOp>()) return binary_form(*binary);
        // Of the LIKE family only the REGEXP form without an ESCAPE is accepted. It shares the
        // path of the regex operators, case-sensitive.
        if (const auto* like = e.as<sql::Like>(); like && like->kind == sql::LikeKind::Regexp && !like->escape) {
            auto node = regex(*like->expr, *like->pattern, RegexForm{});
            // Passes on an error or a plain match as it is. A negated match gets a negation node
            // around it, whereas the regex operators record negation inside the regex node.
            if (!node || !like->negated) return node;
            return CheckExpr::negate(std::move(*node));
        }
        return refuse("unsupported CHECK expression: " + sql::to_sql(e));
    }

    QueryResult<std::uint16_t> column_operand(const sql::Expr& e) {
        auto node = compile(e);
        if (!node) return fail(std::move(node.error()));
        // The test is on the compiled node, not the syntax, so a column in parentheses is accepted
        // while price + 1, which compiles to an addition, is refused.
        if (node->kind != CheckExprKind::Col) {
            return fail(QueryError::schema("IS NULL in CHECK requires a column reference"));
        }
        return node->column;
    }

private:
    QueryResult<CheckExpr> column(const std::string& name) {
        const core::ColumnDef* found = core::find_column(schema_, name);
        if (found == nullptr) return refuse("CHECK references unknown column " + name);
        return CheckExpr::col(found->id);
    }

    static QueryResult<CheckExpr> constant(const sql::Expr& e) {
        auto value = sql_constant_to_value(e);
        if (!value) return fail(std::move(value.error()));
        return CheckExpr::lit(std::move(*value));
    }

    QueryResult<CheckExpr> unary_form(const sql::Expr& whole, const sql::UnaryOp& unary) {
        switch (unary.op) {
            case sql::UnaryOperator::Plus: return compile(*unary.expr);
            case sql::UnaryOperator::Minus: {
                auto operand = compile(*unary.expr);
                if (!operand) return operand;
                // Negation is written as a subtraction from zero: -price becomes 0 - price, and -5
                // becomes 0 - 5.
                return CheckExpr::binary(CheckExprKind::Sub, CheckExpr::lit(core::Value::int64(0)),
                                         std::move(*operand));
            }
            case sql::UnaryOperator::Not: {
                auto operand = compile(*unary.expr);
                if (!operand) return operand;
                return CheckExpr::negate(std::move(*operand));
            }
            default: return refuse("unsupported CHECK expression: " + sql::to_sql(whole));
        }
    }

    // Compiles left before right, so when both sides are bad the error of the left one is
    // reported.
    QueryResult<CheckExpr> pair(CheckExprKind kind, const sql::Expr& left, const sql::Expr& right) {
        auto l = compile(left);
        if (!l) return l;
        auto r = compile(right);
        if (!r) return r;
        return CheckExpr::binary(kind, std::move(*l), std::move(*r));
    }

    // x BETWEEN 1 AND 5 becomes x >= 1 AND x <= 5, with both ends included. The tested expression
    // is compiled twice because each comparison owns its operand, and NOT BETWEEN negates the
    // whole conjunction.
    QueryResult<CheckExpr> between_form(const sql::Between& between) {
        auto low = pair(CheckExprKind::Ge, *between.expr, *between.low);
        if (!low) return low;
        auto high = pair(CheckExprKind::Le, *between.expr, *between.high);
        if (!high) return high;
        CheckExpr both = CheckExpr::binary(CheckExprKind::And, std::move(*low), std::move(*high));
        return between.negated ? CheckExpr::negate(std::move(both)) : std::move(both);
    }

    // Builds a chain of equalities from the left: x IN (1, 2, 3) becomes (x = 1 OR x = 2) OR x =
    // 3. The tested expression is compiled anew for each entry.
    QueryResult<CheckExpr> in_form(const sql::InList& in) {
        std::optional<CheckExpr> chain;
        for (const sql::Expr& entry : in.list) {
            auto equal = pair(CheckExprKind::Eq, *in.expr, entry);
            if (!equal) return equal;
            chain = chain ? CheckExpr::binary(CheckExprKind::Or, std::move(*chain), std::move(*equal))
                          : std::move(*equal);
        }
        // An empty list leaves no chain, and IN over nothing is false, expressed here as the
        // negation of true. NOT IN then negates that once more and holds for every row.
        CheckExpr whole = chain ? std::move(*chain) : CheckExpr::negate(CheckExpr::always_true());
        return in.negated ? CheckExpr::negate(std::move(whole)) : std::move(whole);
    }

    QueryResult<CheckExpr> binary_form(const sql::BinaryOp& binary) {
        // Regex operators are taken out first because their node needs a column id and a pattern
        // text, not two compiled operands.
        if (const auto form = regex_form(binary.op)) return regex(*binary.left, *binary.right, *form);
        const auto kind = binary_kind(binary.op);
        if (!kind) return refuse("unsupported CHECK operator " + sql::to_sql(binary.op));
        return pair(*kind, *binary.left, *binary.right);
    }

    QueryResult<CheckExpr> regex(const sql::Expr& left, const sql::Expr& right, RegexForm form) {
        auto id = column_operand(left);
        if (!id) return fail(std::move(id.error()));
        auto pattern = compile(right);
        if (!pattern) return pattern;
        // The pattern must be known when the constraint is compiled, so a column or a computed
        // value is refused, and so is a literal that is not a byte string, such as a number.
        if (pattern->kind != CheckExprKind::Lit || pattern->literal.kind() != core::ValueKind::Bytes) {
            return refuse("CHECK regex requires a string literal pattern");
        }
        const auto& bytes = pattern->literal.as_bytes();
        // Literals are held as raw bytes; this check comes before they are copied into the pattern
        // as text.
        if (auto invalid = platform::describe_invalid_utf8(std::span<const std::uint8_t>(bytes.data(), bytes.size()))) {
            return refuse("CHECK regex pattern is not UTF-8: " + *invalid);
        }
        return CheckExpr::regex(*id, std::string(bytes.begin(), bytes.end()), form.negated, form.case_insensitive);
    }

    const core::Schema& schema_;
};

}  // namespace

// Entry point for callers that need a bare column id; the compiler's own NULL test uses it too.
QueryResult<std::uint16_t> check_column_operand(const sql::Expr& expression, const core::Schema& schema) {
    return CheckCompiler(schema).column_operand(expression);
}

QueryResult<CheckExpr> compile_check_constraint(const sql::Expr& expression, const core::Schema& schema) {
    return CheckCompiler(schema).compile(expression);
}

QueryResult<void> append_check_constraint(core::Schema& schema, const sql::Expr& expression,
                                          std::optional<bool> enforced, const std::optional<std::string>& name,
                                          const std::string& unnamed_prefix) {
    // Repeated here so that the rule holds for every caller, whether or not it tested the flag
    // itself.
    if (enforced && !*enforced) return fail(QueryError::schema("NOT ENFORCED CHECK constraints are not supported"));
    auto compiled = compile_check_constraint(expression, schema);
    if (!compiled) return fail(std::move(compiled.error()));
    // Runs before the schema is touched: on any error in this function the caller's schema is left
    // as it was.
    if (auto valid = core::validate_check_patterns(*compiled); !valid) {
        return fail(QueryError::core(std::move(valid.error())));
    }
    auto& checks = schema.constraints.checks;
    // The position in the list, counted from one, serves as the id and completes a default name.
    // With two checks present and the prefix check_, the new one gets id 3 and the name check_3; a
    // given name replaces only the name.
    const auto number = static_cast<std::uint16_t>(checks.size() + 1);
    core::CheckConstraint check;
    check.id = number;
    check.name = name ? *name : unnamed_prefix + std::to_string(number);
    check.expr = std::move(*compiled);
    checks.push_back(std::move(check));
    return {};
}

}  // namespace rerazuder::query::ddl
