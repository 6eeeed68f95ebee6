#include "kit/src/query/expr_eval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "kit/tests/query/query_test_support.h"

namespace rerazuder::kit {
namespace {

using testing::expr;
using testing::json_of;
using testing::row_of;

const char* order_name(ValueOrder order) {
    switch (order) {
        case ValueOrder::Less: return "Less";
        case ValueOrder::Equal: return "Equal";
        case ValueOrder::Greater: return "Greater";
        case ValueOrder::Incomparable: return "Incomparable";
    }
    return "?";
}

TEST(KitExprEvalTest, ComparisonTable) {
    struct Case {
        const char* a;
        const char* b;
        ValueOrder want;
    };
    const Case cases[] = {
        {"null", "null", ValueOrder::Equal},
        {"null", "5", ValueOrder::Incomparable},
        {"5", "null", ValueOrder::Incomparable},
        {"1", "\"1\"", ValueOrder::Incomparable},
        {"true", "1", ValueOrder::Incomparable},
        {"false", "true", ValueOrder::Less},
        {"2", "2.0", ValueOrder::Equal},
        {"2", "2.5", ValueOrder::Less},
        {"-3", "2", ValueOrder::Less},
        {"18446744073709551615", "-1", ValueOrder::Greater},
        {"9223372036854775807", "9223372036854775806", ValueOrder::Greater},
        {"\"ab\"", "\"abc\"", ValueOrder::Less},
        {"\"b\"", "\"abc\"", ValueOrder::Greater},
        {"[9]", "[1, 1]", ValueOrder::Less},
        {"[1, 2]", "[1, 3]", ValueOrder::Less},
        {"[1, \"x\"]", "[1, 2]", ValueOrder::Incomparable},
        {"{\"z\": 100}", "{\"a\": 1, \"b\": 2}", ValueOrder::Less},
        {"{\"a\": 1, \"b\": 2}", "{\"b\": 2, \"a\": 1}", ValueOrder::Equal},
        {"{\"a\": 1, \"c\": 2}", "{\"a\": 1, \"b\": 2}", ValueOrder::Greater},
        {"[]", "{}", ValueOrder::Incomparable},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(order_name(compare_json_values(json_of(c.a), json_of(c.b))), order_name(c.want))
            << c.a << " vs " << c.b;
    }
}

TEST(KitExprEvalTest, StrictEqualityFollowsNumberForm) {
    EXPECT_FALSE(json_values_equal(json_of("1"), json_of("1.0")));
    EXPECT_TRUE(json_values_equal(json_of("-1"), json_of("-1")));
    EXPECT_TRUE(json_values_equal(json_of("{\"a\": [1], \"b\": null}"), json_of("{\"b\": null, \"a\": [1]}")));
    EXPECT_FALSE(json_values_equal(json_of("[1, 2]"), json_of("[2, 1]")));
    EXPECT_FALSE(json_values_equal(json_of("null"), json_of("false")));
}

// Filters over one row: {"n": null, "i": 2, "d": 2.0, "s": "abc", ...}.
TEST(KitExprEvalTest, FilterTruthTable) {
    const auto row = row_of(R"({"n": null, "i": 2, "d": 2.0, "five": 5, "s": "abc", "zero": 0, "fzero": 0.0,
        "empty": "", "earr": [], "eobj": {}, "szero": "0", "arrzero": [0], "bytes": [97, 98, 99],
        "badbytes": [97, -1], "wrap": [353, 98], "nl": "a\nb", "euro": "a\u20acc", "back": "a\\b"})");
    struct Case {
        const char* filter;
        bool want;
    };
    const Case cases[] = {
        {R"({"and": []})", true},
        {R"({"or": []})", false},
        {R"({"not": {"or": []}})", true},
        {R"({"eq": [{"column": "n"}, {"literal": "null"}]})", true},
        {R"({"ne": [{"column": "n"}, {"literal": "null"}]})", false},
        {R"({"lt": [{"column": "n"}, {"literal": "null"}]})", false},
        {R"({"eq": [{"column": "n"}, {"literal": {"int": 5}}]})", false},
        {R"({"ne": [{"column": "n"}, {"literal": {"int": 5}}]})", true},
        {R"({"lt": [{"column": "n"}, {"literal": {"int": 5}}]})", false},
        {R"({"lte": [{"column": "n"}, {"literal": {"int": 5}}]})", false},
        {R"({"gt": [{"column": "n"}, {"literal": {"int": 5}}]})", false},
        {R"({"gte": [{"column": "n"}, {"literal": {"int": 5}}]})", false},
        {R"({"eq": [{"column": "d"}, {"literal": {"int": 2}}]})", true},
        {R"({"in": [{"column": "d"}, [{"int": 2}]]})", false},
        {R"({"in": [{"column": "i"}, [{"int": 2}]]})", true},
        {R"({"not_in": [{"column": "i"}, []]})", true},
        {R"({"in": [{"column": "i"}, []]})", false},
        {R"({"eq": [{"column": "s"}, {"literal": {"int": 5}}]})", false},
        {R"({"gt": [{"column": "s"}, {"literal": {"int": 5}}]})", false},
        {R"({"ne": [{"column": "s"}, {"literal": {"int": 5}}]})", true},
        {R"({"gte": [{"column": "five"}, {"column": "i"}]})", true},
        {R"({"like": [{"column": "s"}, "a%"]})", true},
        {R"({"like": [{"column": "s"}, "A%"]})", false},
        {R"({"like": [{"column": "euro"}, "a_c"]})", true},
        {R"({"like": [{"column": "nl"}, "%"]})", false},
        {R"({"like": [{"column": "nl"}, "a_b"]})", false},
        {R"({"like": [{"column": "back"}, "a\\b"]})", true},
        {R"({"like": [{"column": "five"}, "%"]})", false},
        {R"({"contains": [{"column": "s"}, ""]})", true},
        {R"({"contains": [{"column": "s"}, "bc"]})", true},
        {R"({"contains": [{"column": "n"}, ""]})", false},
        {R"({"bytes_prefix": [{"column": "bytes"}, "ab"]})", true},
        {R"({"bytes_prefix": [{"column": "s"}, "ab"]})", true},
        {R"({"bytes_prefix": [{"column": "badbytes"}, "a"]})", false},
        {R"({"bytes_prefix": [{"column": "wrap"}, "ab"]})", true},
        {R"({"bytes_prefix": [{"column": "five"}, ""]})", false},
        {R"({"is_null": {"column": "no_such_column"}})", true},
        {R"({"is_not_null": {"column": "i"}})", true},
        {R"({"column": "zero"})", false},
        {R"({"column": "fzero"})", false},
        {R"({"column": "empty"})", false},
        {R"({"column": "earr"})", false},
        {R"({"column": "eobj"})", false},
        {R"({"column": "szero"})", true},
        {R"({"column": "arrzero"})", true},
        {R"({"literal": {"float": 0.5}})", true},
    };
    const QueryContext context;
    for (const Case& c : cases) {
        auto result = eval_expr(expr(c.filter), row, context);
        ASSERT_TRUE(result.has_value()) << c.filter << ": " << result.error().text();
        EXPECT_EQ(*result, c.want) << c.filter;
    }
}

TEST(KitExprEvalTest, LikeMatcher) {
    struct Case {
        const char* text;
        const char* pattern;
        bool want;
    };
    const Case cases[] = {
        {"a", "a%", true},      {"abc", "a%", true},       {"Abc", "a%", false},      {"ba", "a%", false},
        {"abc", "a_c", true},   {"a\xE2\x82\xAC" "c", "a_c", true}, {"ac", "a_c", false}, {"", "%", true},
        {"a\n", "%", false},    {"a\nb", "a%b", false},    {"a\nb", "a\n%", true},   {"x%y", "x%y", true},
        {"abcabc", "%bc", true}, {"abcab", "%bc", false},  {"a.c", "a.c", true},     {"abc", "a.c", false},
        {"a*", "a*", true},      {"a\\b", "a\\b", true},   {"ab", "a\\b", false},
    };
    for (const Case& c : cases) EXPECT_EQ(like_matches(c.text, c.pattern), c.want) << c.text << " ~ " << c.pattern;
}

TEST(KitExprEvalTest, NonScalarOperandFailsOnlyWhereReached) {
    const QueryContext context;
    const Expr filter = expr(R"({"and": [{"column": "go"}, {"eq": [{"and": []}, {"literal": {"int": 1}}]}]})");
    auto skipped = eval_expr(filter, row_of(R"({"go": false})"), context);
    ASSERT_TRUE(skipped.has_value());
    EXPECT_FALSE(*skipped);
    auto reached = eval_expr(filter, row_of(R"({"go": true})"), context);
    ASSERT_FALSE(reached.has_value());
    EXPECT_EQ(reached.error().text(), "validation error: expression And([]) cannot be used as a scalar value");
    // The left operand is reported before the right one.
    auto both = eval_expr(expr(R"({"lt": [{"or": []}, {"not": {"column": "x"}}]})"), row_of("{}"), context);
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error().message, "expression Or([]) cannot be used as a scalar value");
}

TEST(KitExprEvalTest, SubqueriesRunInTheSameContext) {
    testing::MemoryRowSource source;
    source.tables["t"] = testing::rows_of(R"([{"x": 1, "y": "a"}, {"x": 2, "y": "b"}])");
    source.tables["empty"] = {};
    QueryContext context;
    context.source = &source;
    struct Case {
        const char* filter;
        bool want;
    };
    const Case cases[] = {
        // No Column in columns: each result row's first member.
        {R"({"in_subquery": [{"column": "v"}, {"table": "t", "columns": [{"literal": {"int": 1}}], "order_by": []}]})", true},
        {R"({"in_subquery": [{"column": "w"}, {"table": "t", "columns": [{"column": "y"}], "order_by": []}]})", true},
        {R"({"in_subquery": [{"column": "v"}, {"table": "t", "columns": [{"column": "y"}], "order_by": []}]})", false},
        {R"({"exists": {"table": "empty", "columns": [], "order_by": []}})", false},
        {R"({"not_exists": {"table": "empty", "columns": [], "order_by": []}})", true},
        {R"({"exists": {"table": "t", "columns": [], "order_by": [], "filter": {"gt": [{"column": "x"}, {"literal": {"int": 1}}]}}})", true},
    };
    for (const Case& c : cases) {
        auto result = eval_expr(expr(c.filter), row_of(R"({"v": 1, "w": "b"})"), context);
        ASSERT_TRUE(result.has_value()) << c.filter << ": " << result.error().text();
        EXPECT_EQ(*result, c.want) << c.filter;
    }
    auto missing = eval_expr(expr(R"({"exists": {"table": "nope", "columns": [], "order_by": []}})"), row_of("{}"), context);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "table nope not found");
}

TEST(KitExprEvalTest, JoinedRowsResolveQualifiedAndBareNames) {
    const auto joined = row_of(R"({"c": {"id": 1, "total": 7}, "o": null})");
    EXPECT_EQ(joined_column_value(joined, "o.total"), json_of("null"));
    EXPECT_EQ(joined_column_value(joined, "total"), json_of("7"));
    EXPECT_EQ(joined_column_value(joined, "c.id"), json_of("1"));
    EXPECT_EQ(joined_column_value(joined, "x.id"), json_of("null"));
    const QueryContext context;
    auto r = eval_joined_expr(expr(R"({"is_null": {"column": "o.total"}})"), joined, context);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(*r);

    std::set<std::string> aliases;
    referenced_aliases(expr(R"({"and": [{"eq": [{"column": "o.id"}, {"column": "c.id"}]}, {"exists": {"table": "t", "columns": [], "order_by": []}}]})"),
                       aliases);
    EXPECT_EQ(aliases, (std::set<std::string>{"__subquery__", "c", "o"}));

    const Expr stripped = strip_alias(expr(R"({"eq": [{"column": "o.id"}, {"column": "oo.id"}]})"), "o");
    EXPECT_EQ(expr_text(stripped), R"(Eq(Column("id"), Column("oo.id")))");
}

TEST(KitExprEvalTest, DiagnosticForm) {
    EXPECT_EQ(expr_text(expr(R"({"in": [{"column": "a"}, [{"int": 1}, "null", {"text": "x\"y"}]]})")),
              R"(In(Column("a"), [Int(1), Null, Text("x\"y")]))");
    EXPECT_EQ(expr_text(expr(R"({"exists": {"table": "t", "columns": [], "order_by": [], "limit": 2}})")),
              R"(Exists(Select { table: "t", columns: [], filter: None, order_by: [], limit: Some(2), offset: None }))");
}

TEST(KitExprEvalTest, DistinctValuesByCompactText) {
    const auto a = row_of(R"({"x": 1})");
    const auto b = row_of(R"({"x": 1.0})");
    const auto c = row_of(R"({"x": null})");
    const auto d = row_of(R"({"y": 1})");
    const auto values = distinct_column_values({&a, &b, &c, &a, &d}, "x");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_TRUE(json_values_equal(values[0], json_of("1")));
    EXPECT_TRUE(json_values_equal(values[1], json_of("1.0")));
}

// A sort over mixed kinds needs a strict weak order; sort_order must be one
// and agree with compare_json_values wherever that orders the pair.
TEST(KitExprEvalTest, SortOrderIsTotalAndAgreesWithComparison) {
    std::vector<platform::json::JsonValue> values;
    for (const char* text : {"null", "true", "false", "1", "1.0", "2.5", "-7", "18446744073709551615",
                             "9223372036854775807", "9223372036854775808.0", "\"a\"", "\"\"", "[1]", "[\"x\"]",
                             "[1, 2]", "{}", "{\"a\": 1}", "{\"a\": \"s\"}", "[null]", "0.1"}) {
        values.push_back(json_of(text));
    }
    for (const auto& a : values) {
        for (const auto& b : values) {
            const int ab = sort_order(a, b);
            EXPECT_EQ(ab, -sort_order(b, a));
            const ValueOrder order = compare_json_values(a, b);
            if (order == ValueOrder::Less) EXPECT_LT(ab, 0);
            if (order == ValueOrder::Greater) EXPECT_GT(ab, 0);
            for (const auto& c : values) {
                if (ab <= 0 && sort_order(b, c) <= 0) EXPECT_LE(sort_order(a, c), 0);
            }
        }
    }
}

}  // namespace
}  // namespace rerazuder::kit
