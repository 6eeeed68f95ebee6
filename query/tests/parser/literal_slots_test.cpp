// Texts split into shape and literals: which tokens become slots, what the
// shape keeps, and respelled texts that tokenise back to the new values.

#include <gtest/gtest.h>

#include "query/src/parser/literal_slots.h"

namespace rerazuder::query::sql {
namespace {

TEST(LiteralShape, TextsDifferingOnlyInPlainLiteralsShareAShapeAndOthersDoNot) {
    struct Pair {
        const char* a;
        const char* b;
        bool same;
    };
    const std::vector<Pair> pairs = {
        {"SELECT v FROM t WHERE k = 1", "SELECT v FROM t WHERE k = 123456", true},
        {"SELECT 'a', 2.5", "SELECT 'it''s', 0.25", true},
        {"SELECT 1", "SELECT 1.0", false},                       // integer and real
        {"SELECT 1", "SELECT '1'", false},                       // number and string
        {"SELECT 1", "SELECT NULL", false},                      // NULL is a word
        {"SELECT 99999999999999999999", "SELECT 99999999999999999998", false},  // beyond 64 bits: kept
        {"SELECT 1 -- one", "SELECT 2 -- two", false},           // comments are part of the shape
        {"SELECT x'01'", "SELECT x'02'", false},                 // hex strings are kept
        {"SELECT \"a\" FROM t", "SELECT \"b\" FROM t", false},   // quoted names are no literals
    };
    for (const Pair& p : pairs) {
        auto a = literal_shape(p.a);
        auto b = literal_shape(p.b);
        ASSERT_TRUE(a && b) << p.a;
        EXPECT_EQ(a->shape == b->shape, p.same) << p.a << " / " << p.b;
    }
    EXPECT_FALSE(literal_shape("SELECT 'open"));
}

TEST(LiteralShape, LiteralsKeepTheirValuesAndRespelledTextsReadBack) {
    const std::string text = "SELECT 'it''s', 42 FROM t WHERE f > 1.5e3 AND s = ''";
    auto shape = literal_shape(text);
    ASSERT_TRUE(shape);
    ASSERT_EQ(shape->literals.size(), 4u);
    EXPECT_EQ(shape->literals[0].value, "it's");
    EXPECT_EQ(shape->literals[0].kind, TextLiteral::Kind::String);
    EXPECT_EQ(shape->literals[1].value, "42");
    EXPECT_EQ(shape->literals[1].kind, TextLiteral::Kind::Integer);
    EXPECT_EQ(shape->literals[2].kind, TextLiteral::Kind::Real);
    EXPECT_EQ(shape->literals[3].value, "");

    const std::string respelled = respell_literals(text, shape->literals, {"a'b", "", "7.25", "x"});
    EXPECT_EQ(respelled, "SELECT 'a''b', 42 FROM t WHERE f > 7.25 AND s = 'x'");
    auto again = literal_shape(respelled);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->shape, shape->shape);
    EXPECT_EQ(again->literals[0].value, "a'b");
    EXPECT_EQ(again->literals[2].value, "7.25");
}

}  // namespace
}  // namespace rerazuder::query::sql
