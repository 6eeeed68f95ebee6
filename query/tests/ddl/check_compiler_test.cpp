/*
 * Parses CHECK expressions from text, compiles them against a fixed three-column schema and
 * compares the resulting engine tree, or the refusal, as text. One helper reduces a result to its
 * root node kind, for the operator table; the other prints the whole tree, for shapes and errors.
 * Both render a failure as its message, so a case that wrongly fails shows why.
 */
#include "query/src/ddl/check_compiler.h"

#include <gtest/gtest.h>

#include "query/tests/ddl/ddl_test_support.h"

namespace rerazuder::query::ddl {
namespace {

// Columns a (1), b (2), email (3).
core::Schema three_columns() {
    // Ids are assigned from 1 in list order, and compiled trees refer to columns by id. The
    // literal ids in the expected trees below therefore depend on this order: 1 is a, 2 is b, 3 is
    // email.
    core::Schema schema;
    std::uint16_t id = 0;
    for (const char* name : {"a", "b", "email"}) {
        core::ColumnDef column;
        column.id = ++id;
        column.name = name;
        column.ty = core::TypeId(core::TypeKind::Int64);
        schema.columns.push_back(column);
    }
    return schema;
}

std::string compiled(const std::string& text) {
    auto check = compile_check_constraint(test::expression(text), three_columns());
    return check ? check->debug() : to_string(check.error());
}

// Looks at the root only, so "a > 0 AND b > 0" gives And whatever its operands became.
std::string node(const std::string& text) {
    auto check = compile_check_constraint(test::expression(text), three_columns());
    return check ? std::string(core::check_expr_kind_name(check->kind)) : to_string(check.error());
}

TEST(CheckCompiler, EachOperatorHasItsNode) {
    // Both spellings of inequality share one node, and so do all five regex forms; negation and
    // case folding are not separate kinds but flags on the Regex node.
    const std::pair<const char*, const char*> cases[] = {
        {"a + 1", "Add"}, {"a - 1", "Sub"}, {"a * 1", "Mul"}, {"a / 1", "Div"}, {"a % 1", "Mod"},
        {"a > 1", "Gt"},  {"a < 1", "Lt"},  {"a >= 1", "Ge"}, {"a <= 1", "Le"}, {"a = 1", "Eq"},
        {"a <> 1", "Ne"}, {"a != 1", "Ne"}, {"a > 0 AND b > 0", "And"}, {"a > 0 OR b > 0", "Or"},
        {"NOT a > 0", "Not"}, {"a IS NULL", "IsNull"}, {"a IS NOT NULL", "IsNotNull"},
        {"email REGEXP 'x'", "Regex"}, {"email ~ 'x'", "Regex"}, {"email ~* 'x'", "Regex"},
        {"email !~ 'x'", "Regex"}, {"email !~* 'x'", "Regex"},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(node(text), kind) << text;
}

TEST(CheckCompiler, ShapesCompileAsTheEngineEvaluatesThem) {
    const core::CheckExpr a = core::CheckExpr::col(1);
    const auto lit = [](std::int64_t v) { return core::CheckExpr::lit(core::Value::int64(v)); };
    using core::CheckExpr;
    using K = core::CheckExprKind;
    // Several forms have no node of their own and are rewritten: -a becomes 0 - a, unary plus and
    // CAST vanish, and BETWEEN becomes two inclusive comparisons. IN (1, 2, 3) becomes a
    // left-leaning chain, (a = 1 OR a = 2) OR a = 3, and a one-element list needs no Or. The regex
    // flags are negation, then case-insensitivity.
    const std::pair<const char*, CheckExpr> cases[] = {
        {"a > 0 AND b >= 1", CheckExpr::binary(K::And, CheckExpr::binary(K::Gt, a, lit(0)),
                                              CheckExpr::binary(K::Ge, CheckExpr::col(2), lit(1)))},
        {"t.a > 0", CheckExpr::binary(K::Gt, a, lit(0))},
        {"-a < 5", CheckExpr::binary(K::Lt, CheckExpr::binary(K::Sub, lit(0), a), lit(5))},
        {"+a < 5", CheckExpr::binary(K::Lt, a, lit(5))},
        {"a IN (1, 2, 3)", CheckExpr::binary(K::Or,
                                             CheckExpr::binary(K::Or, CheckExpr::binary(K::Eq, a, lit(1)),
                                                               CheckExpr::binary(K::Eq, a, lit(2))),
                                             CheckExpr::binary(K::Eq, a, lit(3)))},
        {"a NOT IN (1)", CheckExpr::negate(CheckExpr::binary(K::Eq, a, lit(1)))},
        {"a BETWEEN 1 AND 9", CheckExpr::binary(K::And, CheckExpr::binary(K::Ge, a, lit(1)),
                                                CheckExpr::binary(K::Le, a, lit(9)))},
        {"a NOT BETWEEN 1 AND 9", CheckExpr::negate(CheckExpr::binary(K::And, CheckExpr::binary(K::Ge, a, lit(1)),
                                                                      CheckExpr::binary(K::Le, a, lit(9))))},
        {"CAST(a AS TEXT) = 'x'", CheckExpr::binary(K::Eq, a, CheckExpr::lit(core::Value::bytes({'x'})))},
        {"(a) IS NULL", CheckExpr::is_null(1)},
        {"email ~* '^[a-z]+$'", CheckExpr::regex(3, "^[a-z]+$", false, true)},
        {"email !~ 'x'", CheckExpr::regex(3, "x", true, false)},
        {"email !~* 'x'", CheckExpr::regex(3, "x", true, true)},
        {"email REGEXP 'x'", CheckExpr::regex(3, "x", false, false)},
    };
    // Comparing debug text covers the whole tree, including operand order and nesting, which the
    // root-kind check cannot see.
    for (const auto& [text, expected] : cases) EXPECT_EQ(compiled(text), expected.debug()) << text;
}

TEST(CheckCompiler, WhatTheEngineCannotHoldIsRefused) {
    // IS NULL and regex nodes store a column id instead of a subexpression, so "a + 1 IS NULL" and
    // "'x' ~ 'y'" cannot be represented and share one message. Column names match by exact case,
    // so A is unknown although a exists.
    const std::pair<const char*, const char*> cases[] = {
        {"x > 0", "schema error: CHECK references unknown column x"},
        {"A > 0", "schema error: CHECK references unknown column A"},
        {"a + 1 IS NULL", "schema error: IS NULL in CHECK requires a column reference"},
        {"'x' ~ 'y'", "schema error: IS NULL in CHECK requires a column reference"},
        {"email ~ b", "schema error: CHECK regex requires a string literal pattern"},
        {"length(email) > 3", "schema error: unsupported CHECK expression: length(email)"},
        {"email LIKE 'x%'", "schema error: unsupported CHECK expression: email LIKE 'x%'"},
        {"a || b = 'x'", "schema error: unsupported CHECK operator ||"},
        {"a IS TRUE", "schema error: unsupported CHECK expression: a IS TRUE"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(compiled(text), expected) << text;
}

}  // namespace
}  // namespace rerazuder::query::ddl
