// Texts split into shape and literals: which tokens become slots, what the
// shape keeps, and respelled texts that tokenise back to the new values.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

void expect_same_split(const std::string& text) {
    const std::optional<LiteralShape> got = literal_shape(text);
    const std::optional<LiteralShape> want = tokenized_literal_shape(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (!want) return;
    EXPECT_EQ(got->shape, want->shape) << text;
    ASSERT_EQ(got->literals.size(), want->literals.size()) << text;
    for (std::size_t i = 0; i < want->literals.size(); ++i) {
        EXPECT_EQ(got->literals[i].kind, want->literals[i].kind) << text << " #" << i;
        EXPECT_EQ(got->literals[i].offset, want->literals[i].offset) << text << " #" << i;
        EXPECT_EQ(got->literals[i].length, want->literals[i].length) << text << " #" << i;
        EXPECT_EQ(got->literals[i].value, want->literals[i].value) << text << " #" << i;
    }
}

// A plain text is split without the tokenizer: the split must be the
// tokenizer's own, for the texts it takes and for those it leaves.
TEST(LiteralShape, PlainTextsSplitAsTheTokenizerSplitsThem) {
    const char* texts[] = {
        "SELECT v FROM t WHERE k = 42",
        "SELECT v, g FROM t WHERE k = 1 AND g = 'x y'",
        "select t.v from t where t.k=7;",
        "SELECT * FROM t WHERE k IN (1,2,3) AND s <> '' AND n >= 9223372036854775807",
        "SELECT 99999999999999999999 FROM t",
        "SELECT a1b2, _x FROM t9 WHERE c = +5",
        "SELECT\tv\nFROM t\r\nWHERE k = 5",
        "SELECT 'a''b' FROM t",
        "SELECT 'open",
        "SELECT 1e5, 2.5, .5, 5. FROM t",
        "SELECT x'01', E'a\\n', N'n', b'1' FROM t",
        "SELECT 12abc FROM t",
        "SELECT \"k\" FROM t WHERE k = -3",
        "SELECT 1 -- note",
        "SELECT /* c */ 1",
        "SELECT $1, ?2, :a, @b FROM t",
        "SELECT t.5 FROM t",
        "SELECT 'caf\xc3\xa9' FROM t",
        "SELECT caf\xc3\xa9 FROM t",
        "SELECT k FROM t WHERE k = 5'x'",
        "",
    };
    for (const char* text : texts) expect_same_split(text);
    // Texts put together from pieces that meet in every order.
    const char* pieces[] = {"SELECT", " ", "k", "t.k", "=", "<", ">", "(", ")", ",", "*", "+", ";", "7",
                            "123", "'s'", "''", "'", ".", "-", "e", "x", "\"", "1.5", "\n", "_", "$", "/"};
    std::mt19937 rng(104);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const int count = 1 + static_cast<int>(rng() % 8);
        for (int j = 0; j < count; ++j) text += pieces[rng() % std::size(pieces)];
        expect_same_split(text);
        if (HasFailure()) return;
    }
}

// A whole number is a slot when it fits 64 bits, whatever its length as
// written; a longer one stays in the shape.
TEST(LiteralShape, WholeNumbersAreSlotsExactlyWhenTheyFitSixtyFourBits) {
    struct Case {
        const char* digits;
        bool slot;
    };
    const std::vector<Case> cases = {
        {"999999999999999999", true},           // 18 digits
        {"1000000000000000000", true},          // 19 digits
        {"9223372036854775807", true},          // the largest
        {"9223372036854775808", false},         // one past it
        {"9999999999999999999", false},
        {"00000000000000000000042", true},      // long only by its zeros
        {"00000000000000000009223372036854775808", false},
    };
    for (const Case& c : cases) {
        for (const std::string& text : {"SELECT " + std::string(c.digits), "SELECT -- x\n" + std::string(c.digits)}) {
            const std::optional<LiteralShape> shape = literal_shape(text);
            ASSERT_TRUE(shape) << text;
            ASSERT_EQ(shape->literals.size(), c.slot ? 1u : 0u) << text;
            if (c.slot) EXPECT_EQ(shape->literals[0].value, c.digits) << text;
        }
    }
}

// A run of texts split into one shape's storage: each split is the one a
// fresh shape gets, whatever the text before left there.
TEST(LiteralShape, TextsSplitIntoTheStorageOfTheOneBeforeSplitAsAlone) {
    const char* texts[] = {
        "SELECT v FROM t WHERE k IN (1, 2, 3, 'four', 5)",
        "SELECT v FROM t WHERE k = 42",
        "SELECT 1 -- by the tokenizer",
        "SELECT 'open",
        "SELECT v FROM t WHERE k = 7",
        "SELECT v FROM t",
        "SELECT /* c */ 'a''b', 2.5, 3",
        "SELECT 'x'",
        "",
        "SELECT v FROM t WHERE k = 8",
    };
    LiteralShape kept;
    for (int round = 0; round < 2; ++round) {
        for (const char* text : texts) {
            const std::optional<LiteralShape> alone = literal_shape(text);
            ASSERT_EQ(literal_shape(text, kept), alone.has_value()) << text;
            if (!alone) continue;
            EXPECT_EQ(kept.shape, alone->shape) << text;
            ASSERT_EQ(kept.literals.size(), alone->literals.size()) << text;
            for (std::size_t i = 0; i < alone->literals.size(); ++i) {
                EXPECT_EQ(kept.literals[i].kind, alone->literals[i].kind) << text << " #" << i;
                EXPECT_EQ(kept.literals[i].offset, alone->literals[i].offset) << text << " #" << i;
                EXPECT_EQ(kept.literals[i].length, alone->literals[i].length) << text << " #" << i;
                EXPECT_EQ(kept.literals[i].value, alone->literals[i].value) << text << " #" << i;
            }
        }
    }
}

}  // namespace
}  // namespace rerazuder::query::sql
