#include "kit-core/src/schema/check_expression.h"

#include <gtest/gtest.h>

namespace rerazuder::kit {
namespace {

CheckOperand col(std::string name) { return {CheckOperandKind::ColumnRef, std::move(name), 0, false}; }
CheckOperand num(double v) { return {CheckOperandKind::Number, {}, v, false}; }
CheckOperand str(std::string s) { return {CheckOperandKind::Str, std::move(s), 0, false}; }

CheckPredicate cmp(CheckOperand l, CompareOp op, CheckOperand r) {
    CheckPredicate p;
    p.left = std::move(l);
    p.op = op;
    p.right = std::move(r);
    return p;
}

CheckPredicate node(CheckPredicateKind kind, std::vector<CheckPredicate> children) {
    CheckPredicate p;
    p.kind = kind;
    p.children = std::move(children);
    return p;
}

TEST(KitCheckExpressionTest, ParseErrors) {
    const std::string trailing = "unexpected trailing tokens in check expression: ";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "unexpected end of expression"},
        {" \t\u3000", "unexpected end of expression"},
        {"a = 1 and", "unexpected end of expression"},
        {"a", "expected comparison operator, found None"},
        {"active", "expected comparison operator, found None"},
        {"a b = 1", "expected comparison operator, found Some(Ident(\"b\"))"},
        {"(a) = 1", "expected comparison operator, found Some(RParen)"},
        {"a 2.5", "expected comparison operator, found Some(Number(2.5))"},
        {"a 20000000000000000", "expected comparison operator, found Some(Number(2e16))"},
        {"a 'o\"k'", "expected comparison operator, found Some(Str(\"o\\\"k\"))"},
        {"= 1", "expected an operand, found Op(\"=\")"},
        {"a => 1", "expected an operand, found Op(\">\")"},
        {"a = and", "expected an operand, found And"},
        {"(a = 1", "expected closing parenthesis"},
        {"a = 1)", trailing + "a = 1)"},
        {"a = 1 b = 2", trailing + "a = 1 b = 2"},
        {"a = 'x", "unterminated string literal"},
        {"a # 1", "unexpected character: #"},
        {"a = - 3", "unexpected character: -"},
        {"a & b", "unexpected character: &"},
        {"a = 1.2.3", "invalid number: 1.2.3"},
    };
    for (const auto& [text, message] : cases) {
        auto parsed = parse_check_expr(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), message) << text;
    }
}

TEST(KitCheckExpressionTest, TreeShapes) {
    using K = CheckPredicateKind;
    const std::vector<std::pair<std::string, CheckPredicate>> cases = {
        {"x=-3", cmp(col("x"), CompareOp::Eq, num(-3))},
        {"a = 'it\\'s'", cmp(col("a"), CompareOp::Eq, str("it's"))},
        {"t.price >= 1.", cmp(col("t.price"), CompareOp::Ge, num(1))},
        {"prix_été <> \"n\\\\\"", cmp(col("prix_été"), CompareOp::Ne, str("n\\"))},
        {"not a = 1 or b = 2",
         node(K::Or, {node(K::Not, {cmp(col("a"), CompareOp::Eq, num(1))}),
                      cmp(col("b"), CompareOp::Eq, num(2))})},
        {"a = 1 or b = 2 and c = 3",
         node(K::Or, {cmp(col("a"), CompareOp::Eq, num(1)),
                      node(K::And, {cmp(col("b"), CompareOp::Eq, num(2)),
                                    cmp(col("c"), CompareOp::Eq, num(3))})})},
        {"A = 1 AND b <> 2 && !(c == null)",
         node(K::And,
              {node(K::And, {cmp(col("A"), CompareOp::Eq, num(1)),
                             cmp(col("b"), CompareOp::Ne, num(2))}),
               node(K::Not, {cmp(col("c"), CompareOp::Eq, {CheckOperandKind::Null, {}, 0, false})})})},
        {"true != False || 1 < 2",
         node(K::Or, {cmp({CheckOperandKind::Bool, {}, 0, true}, CompareOp::Ne,
                          {CheckOperandKind::Bool, {}, 0, false}),
                      cmp(num(1), CompareOp::Lt, num(2))})},
    };
    for (const auto& [text, tree] : cases) {
        auto parsed = parse_check_expr(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error();
        EXPECT_EQ(*parsed, tree) << text;
    }
    // A blank splits an operator in two.
    auto split = parse_check_expr("a < = 1");
    ASSERT_FALSE(split);
    EXPECT_EQ(split.error(), "expected an operand, found Op(\"=\")");
}

// Deep text is refused before the parser recurses into it, whether the
// depth comes from prefixes or from a long chain grouped to the left.
TEST(KitCheckExpressionTest, NestingIsCapped) {
    const std::string too_deep = "check expression nests too deeply: at most 127 levels";
    auto repeat = [](const std::string& s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    const std::vector<std::string> deep = {
        repeat("(", 100000) + "a = 1",
        repeat("not ", 100000) + "a = 1",
        "a = 1" + repeat(" and a = 1", 100000),
        "a = 1" + repeat(" or a = 1", 200),
    };
    for (const std::string& text : deep) {
        auto parsed = parse_check_expr(text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), too_deep);
    }
    EXPECT_TRUE(parse_check_expr(repeat("(", 127) + "a = 1" + repeat(")", 127)));
    EXPECT_TRUE(parse_check_expr(repeat("not ", 126) + "a = 1"));
    EXPECT_TRUE(parse_check_expr("a = 1" + repeat(" and a = 1", 126)));
}

}  // namespace
}  // namespace rerazuder::kit
