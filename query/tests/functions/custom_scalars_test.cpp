// Full-text rank and rectangle intersection over SqlValue, by case table.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "query/src/functions/custom_scalars.h"
#include "query/tests/functions/call_fixture.h"

namespace rerazuder::query::functions {
namespace {

using testing::outcome;

struct Arg {
    TypeCode code;
    SqlArg value;
    bool literal = true;
};

QueryResult<SqlValue> call(ScalarBody body, const std::vector<Arg>& args) {
    std::vector<ArgumentType> types;
    std::vector<SqlArg> values;
    for (const Arg& a : args) {
        types.push_back(ArgumentType{a.code, a.literal});
        values.push_back(a.value);
    }
    const TypeConstant constant = TypeConstant::of(types);
    const ExecutionContext execution;
    return body(CallContext{constant, execution}, values);
}

Arg text(std::string_view v, bool literal = true) { return {TypeCode::Utf8, SqlArg::text(v), literal}; }
Arg null() { return {TypeCode::Null, SqlArg::null()}; }
Arg i64(std::int64_t v) { return {TypeCode::Int64, SqlArg::int64(v)}; }
Arg f64(double v) { return {TypeCode::Float64, SqlArg::float64(v)}; }

double rank(const std::vector<Arg>& args) {
    auto result = call(fts_rank_body, args);
    EXPECT_TRUE(result.has_value());
    return result && result->kind() == SqlKind::Float64 ? result->float64() : -1.0;
}

TEST(FtsRank, ScoresSaturatedTermFrequencies) {
    const double once = 3 * 2.2 / 4.2;
    EXPECT_NEAR(rank({text("Hello, hello HELLO world"), text("hello")}), 1.5714285714, 1e-9);
    EXPECT_DOUBLE_EQ(rank({text("Hello, hello HELLO world"), text("hello")}), once);
    EXPECT_DOUBLE_EQ(rank({text("Hello, hello HELLO world"), text("hello hello")}), 2 * once);
    // Absent terms add nothing; a query of no letters or digits scores 0.
    EXPECT_DOUBLE_EQ(rank({text("Hello world"), text("zebra world")}), 2.2 / 2.2);
    EXPECT_DOUBLE_EQ(rank({text("Hello world"), text("!!!")}), 0.0);
    EXPECT_DOUBLE_EQ(rank({text(""), text("x")}), 0.0);
    // The underscore separates; only ASCII is lower-cased.
    EXPECT_DOUBLE_EQ(rank({text("foo_bar"), text("bar")}), 2.2 / 2.2);
    EXPECT_DOUBLE_EQ(rank({text("\xC3\x89lan"), text("\xC3\xA9lan")}), 0.0);
    EXPECT_DOUBLE_EQ(rank({text("\xC3\x89lan"), text("\xC3\x89LAN")}), 1.0);
    EXPECT_DOUBLE_EQ(rank({text("\xC3\x89lan"), text("\xC3\x89lan")}), 1.0);
    // A query read from a column is the empty query.
    EXPECT_DOUBLE_EQ(rank({text("hello"), text("hello", false)}), 0.0);
    // A Binary text counts when it is UTF-8.
    EXPECT_DOUBLE_EQ(rank({{TypeCode::Binary, SqlArg::blob("hello")}, text("hello")}), 1.0);
}

TEST(FtsRank, MissingTextsAndWrongCallsAnswerAsTheyMust) {
    EXPECT_EQ(outcome(call(fts_rank_body, {null(), text("x")})), "ok: NULL");
    EXPECT_EQ(outcome(call(fts_rank_body, {{TypeCode::Binary, SqlArg::blob("\xFF\xFE")}, text("x")})), "ok: NULL");
    EXPECT_EQ(outcome(call(fts_rank_body, {i64(5), text("5")})), "ok: NULL");
    EXPECT_EQ(outcome(call(fts_rank_body, {text("a"), text("a"), text("a")})),
              "error: rerazuder_fts_rank expects 2 arguments (text, query)");
    EXPECT_EQ(outcome(call(fts_rank_body, {text("a")})), "error: rerazuder_fts_rank expects 2 arguments (text, query)");
}

TEST(FtsRank, TokensSplitAtEveryNonAlphanumeric) {
    EXPECT_EQ(fts_tokens("Foo_bar, 42x  \xC3\x89t\xC3\xA9!"),
              (std::vector<std::string>{"foo", "bar", "42x", "\xC3\x89t\xC3\xA9"}));
    EXPECT_TRUE(fts_tokens(" !? ").empty());
}

TEST(RtreeIntersects, ClosedRectanglesMeet) {
    struct Case {
        std::vector<Arg> args;
        const char* expected;
    };
    const Case cases[] = {
        {{i64(0), i64(1), i64(0), i64(1), i64(1), i64(2), i64(1), i64(2)}, "ok: 1"},
        {{i64(0), i64(1), i64(0), i64(1), f64(1.5), i64(2), i64(0), i64(1)}, "ok: 0"},
        {{f64(0), f64(2), f64(0), f64(2), f64(0.5), f64(1), f64(0.5), f64(1)}, "ok: 1"},
        {{i64(0), i64(1), i64(0), i64(1), null(), i64(2), i64(1), i64(2)}, "ok: 0"},
        {{f64(std::nan("")), i64(1), i64(0), i64(1), i64(0), i64(2), i64(0), i64(2)}, "ok: 0"},
        // Unaccepted types count as missing.
        {{{TypeCode::Int16, SqlArg::int64(0)}, i64(1), i64(0), i64(1), i64(0), i64(2), i64(0), i64(2)}, "ok: 0"},
        {{text("0"), i64(1), i64(0), i64(1), i64(0), i64(2), i64(0), i64(2)}, "ok: 0"},
        {{i64(0), i64(1), i64(0), i64(1), i64(0), i64(2), i64(0)}, "error: rtree_intersects expects 8 arguments"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(call(rtree_intersects_body, c.args)), c.expected);
    }
}

}  // namespace
}  // namespace rerazuder::query::functions
