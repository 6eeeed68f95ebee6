// The router's WHERE evaluation, its value expressions and the ordered-DML
// key, over the syntax tree and engine values alone: no SQLite, no database.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/include/values.h"
#include "query/src/parser/parser.h"
#include "query/src/router/ordered_dml.h"
#include "query/src/router/row_predicates.h"
#include "query/src/router/sql_values.h"
#include "query/src/router/update_assignments.h"
#include "query/src/session/query_control.h"
#include "query/src/session/sql_session.h"
#include "query/tests/providers/provider_fixture.h"
#include "query/tests/support/query_fixtures.h"

namespace rerazuder::query {
namespace {

using core::TypeKind;
using core::Value;
using providers::test::column;
using providers::test::text;
using providers::test::type;

// t(id int64 key, x int64, f float64, s text, b bool, d decimal)
core::Schema table() {
    core::Schema schema;
    schema.columns = {column(1, "id", type(TypeKind::Int64), true), column(2, "x", type(TypeKind::Int64)),
                      column(3, "f", type(TypeKind::Float64)),      column(4, "s", type(TypeKind::Bytes)),
                      column(5, "b", type(TypeKind::Bool)),         column(6, "d", core::TypeId::decimal128(10, 2))};
    return schema;
}

class Predicates : public ::testing::Test {
protected:
    // "true", "false", "unknown" or "error: " + the text.
    std::string truth(const std::string& where, const CellMap& row) {
        auto parsed = sql::parse_expression(where);
        if (!parsed) return "parse error";
        auto t = eval_row_predicate(&*parsed, schema_, row, query_);
        if (!t) return "error: " + to_string(t.error());
        switch (*t) {
            case Truth::True: return "true";
            case Truth::False: return "false";
            case Truth::Unknown: return "unknown";
        }
        return "?";
    }

    core::Schema schema_ = table();
    test::RegistryFixture registry_;
    RegisteredQuery query_ = registry_.add();
};

TEST_F(Predicates, ThreeValuedOverANullCell) {
    // x is NULL, s is 'ab', f is NaN, d is 5.00, b is true.
    const CellMap row{{1, Value::int64(1)}, {3, Value::float64(std::nan(""))}, {4, text("ab")},
                      {5, Value::boolean(true)}, {6, Value::decimal(500)}};
    const std::pair<const char*, const char*> cases[] = {
        {"x = 1", "unknown"},
        {"x <> 1", "unknown"},
        {"x = NULL", "unknown"},
        {"NOT (x = 1)", "unknown"},
        {"x NOT IN (1, 2)", "unknown"},
        {"x NOT BETWEEN 1 AND 5", "unknown"},
        {"x IS NULL", "true"},
        {"x IS NOT NULL", "false"},
        {"x = 1 AND id = 2", "false"},       // false wins over unknown
        {"x = 1 OR id = 1", "true"},         // true wins over unknown
        {"x = 1 OR id = 2", "unknown"},
        {"NOT (x = 1 AND id = 2)", "true"},
        {"id IN (2, NULL)", "unknown"},
        {"id IN (1, NULL)", "true"},
        {"id NOT IN (2, NULL)", "unknown"},
        {"id BETWEEN 0 AND NULL", "unknown"},
        {"id BETWEEN 2 AND NULL", "false"},
        {"id = 1.0", "true"},                // Int64 and Float64 compare as floats
        {"id = '1'", "false"},               // text never equals a number
        {"d = 5", "false"},                  // nor does a decimal
        {"d <> 5", "false"},
        {"f = f", "false"},                  // NaN under any operator
        {"f <> 1", "false"},
        {"s < 'abc'", "true"},               // bytewise, a prefix first
        {"s < 'b'", "true"},
        {"s >= 'ab'", "true"},
        {"b = TRUE", "true"},
        {"b > FALSE", "true"},
        {"TRUE", "true"},
        {"FALSE OR (id = 1)", "true"},
        {"((id = 1))", "true"},
        {"x LIKE 'a%'", "unknown"},
        {"x NOT LIKE 'a%'", "unknown"},
        {"id LIKE '1'", "false"},            // not text: never matches
        {"id NOT LIKE '1'", "false"},
        {"s LIKE NULL", "unknown"},
        {"s LIKE 'a%' ESCAPE NULL", "unknown"},
        // A false left side: the right side is never evaluated.
        {"id = 2 AND nosuch = 1", "false"},
        {"id = 1 OR nosuch = 1", "true"},
        {"id = 1 AND nosuch = 1", "error: schema error: unknown column nosuch"},
        {"b", "error: schema error: unsupported predicate expression: b"},
        {"b IS TRUE", "error: schema error: unsupported predicate expression: b IS TRUE"},
        {"1", "error: schema error: predicate literal must be boolean"},
        {"NULL", "error: schema error: predicate literal must be boolean"},
        {"id + x", "error: schema error: unsupported predicate operator: +"},
        {"id + x > 0", "error: schema error: unsupported value expression: id + x"},
        {"-b", "error: schema error: unsupported predicate expression: -b"},
        {"s ILIKE 'a'", "error: schema error: unsupported predicate expression: s ILIKE 'a'"},
        {"id IS DISTINCT FROM x", "error: schema error: unsupported predicate expression: id IS DISTINCT FROM x"},
        {"s LIKE 'a' ESCAPE 'ab'", "error: sqlite error: ESCAPE must be a single character"},
    };
    for (const auto& [where, expected] : cases) EXPECT_EQ(truth(where, row), expected) << where;
}

TEST_F(Predicates, AnAbsentWhereSelectsEveryRow) {
    auto t = eval_row_predicate(nullptr, schema_, CellMap{}, query_);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, Truth::True);
}

TEST_F(Predicates, LikeMatchesScalarValuesAndHonoursEscape) {
    const auto like = [&](const std::string& s, const std::string& tail) {
        return truth("s LIKE " + tail, CellMap{{4, text(s)}});
    };
    const struct {
        const char* text;
        const char* tail;
        const char* expected;
    } cases[] = {
        {"abc", "'a%c'", "true"},        {"abc", "'a_c'", "true"},         {"abc", "'%'", "true"},
        {"", "'%%'", "true"},            {"", "'_'", "false"},             {"abc", "'A%'", "false"},
        {"abc", "'ab'", "false"},        {"a%xb", "'a%b'", "true"},        {"é", "'_'", "true"},
        {"a_c", "'a\\_c'", "false"},     // no escape without ESCAPE
        {"a\\_c", "'a\\_c'", "true"},
        {"a_c", "'a\\_c' ESCAPE '\\'", "true"},
        {"abc", "'a\\_c' ESCAPE '\\'", "false"},
        {"a%", "'a!%' ESCAPE '!'", "true"},
        {"ab", "'a!%' ESCAPE '!'", "false"},
        {"a!%", "'a!%' ESCAPE '!'", "false"},
        {"a!", "'a!!' ESCAPE '!'", "true"},
        {"ab", "'a!' ESCAPE '!'", "false"},  // an escape ending the pattern
    };
    for (const auto& c : cases) EXPECT_EQ(like(c.text, c.tail), c.expected) << c.text << " LIKE " << c.tail;
    EXPECT_EQ(truth("s NOT LIKE 'a!%' ESCAPE '!'", CellMap{{4, text("ab")}}), "true");
}

TEST_F(Predicates, LikeCountsItsStepsAgainstTheBudget) {
    // '%b' over n letters a takes n + 1 steps.
    auto under = sql_like_match(std::string(9'999'999, 'a'), "%b", std::nullopt, query_);
    ASSERT_TRUE(under) << to_string(under.error());
    EXPECT_FALSE(*under);
    auto over = sql_like_match(std::string(10'000'000, 'a'), "%b", std::nullopt, query_);
    ASSERT_FALSE(over);
    EXPECT_EQ(to_string(over.error()),
              "rerazuder error: execution resource limit exceeded for SQL LIKE matcher steps: requested 10000001, "
              "limit 10000000");
}

TEST_F(Predicates, ACancelledQueryStopsALongInListAndMatch) {
    ASSERT_EQ(query_.control->request_cancel(core::CancellationReason::ClientRequest), CancelOutcome::Accepted);
    std::string list = "x IN (";
    for (int i = 0; i < 300; ++i) list += (i ? ", " : "") + std::to_string(i);
    EXPECT_EQ(truth(list + ")", CellMap{{2, Value::int64(-1)}}).substr(0, 6), "error:");
    EXPECT_FALSE(sql_like_match("aaaa", "%b", std::nullopt, query_));
}

TEST(CompareSqlValues, KindsThatDoNotCompareAreFalse) {
    const Value nan = Value::float64(std::nan(""));
    EXPECT_EQ(compare_sql_values(Value::int64(1), CompareOp::Lt, Value::float64(1.5)), Truth::True);
    EXPECT_EQ(compare_sql_values(nan, CompareOp::NotEq, Value::float64(1)), Truth::False);
    EXPECT_EQ(compare_sql_values(Value::null(), CompareOp::NotEq, Value::int64(1)), Truth::Unknown);
    EXPECT_EQ(compare_sql_values(text("1"), CompareOp::Eq, Value::int64(1)), Truth::False);
    EXPECT_EQ(compare_sql_values(text("1"), CompareOp::NotEq, Value::int64(1)), Truth::False);
    EXPECT_EQ(compare_sql_values(Value::decimal(-3), CompareOp::Lt, Value::decimal(2)), Truth::True);
    EXPECT_EQ(compare_sql_values(Value::boolean(false), CompareOp::Lt, Value::boolean(true)), Truth::True);
    EXPECT_EQ(compare_sql_values(Value::embedding({1.0f}), CompareOp::Eq, Value::embedding({1.0f})), Truth::False);
}

class ValueExpressions : public ::testing::Test {
protected:
    std::string value(const std::string& expression, const CellMap& row = {}) {
        auto parsed = sql::parse_expression(expression);
        if (!parsed) return "parse error";
        auto v = evaluate_row_expression(*parsed, schema_, row, nullptr, query_);
        return v ? core::value_debug(*v) : "error: " + to_string(v.error());
    }
    core::Schema schema_ = table();
    test::RegistryFixture registry_;
    RegisteredQuery query_ = registry_.add();
};

TEST_F(ValueExpressions, LiteralsColumnsAndValueFunctions) {
    const std::pair<const char*, std::string> cases[] = {
        {"7", core::value_debug(Value::int64(7))},
        {"-(-5)", core::value_debug(Value::int64(5))},
        {"-(9223372036854775807)", core::value_debug(Value::int64(-9223372036854775807))},
        {"2.5", core::value_debug(Value::float64(2.5))},
        {"1e3", core::value_debug(Value::float64(1000))},
        {"-0.0", core::value_debug(Value::float64(-0.0))},
        {"'it''s'", core::value_debug(text("it's"))},
        {"E'a\\nb'", core::value_debug(text("a\nb"))},
        {"X'4142'", core::value_debug(text("4142"))},
        {"N'n'", core::value_debug(text("n"))},
        {"TRUE", core::value_debug(Value::boolean(true))},
        {"NULL", core::value_debug(Value::null())},
        {"x", core::value_debug(Value::int64(3))},
        {"f", core::value_debug(Value::null())},  // no cell: NULL
        {"excluded.x", core::value_debug(Value::null())},
        {"rerazuder_sparse_vector('[[3, 1.5], [1, 2], [3, 0.5]]')", core::value_debug(text("[[1,2.0],[3,2.0]]"))},
        {"rerazuder_sparse_vector('[[1, 0]]')", core::value_debug(text("[[1,0.0]]"))},
        {"rerazuder_set('[\"b\",1,\"a\",true,1]')", core::value_debug(text("[\"a\",\"b\",1,true]"))},
        {"RERAZUDER_SET('[]')", core::value_debug(text("[]"))},
        {"rerazuder_set('[10, 9, false, true]')", core::value_debug(text("[10,9,false,true]"))},
        {"9223372036854775808", "error: schema error: invalid integer literal 9223372036854775808: number too large "
                                "to fit in target type"},
        {"-9223372036854775808", "error: schema error: invalid integer literal 9223372036854775808: number too "
                                 "large to fit in target type"},
        {"x + 1", "error: schema error: unsupported value expression: x + 1"},
        {"+1", "error: schema error: unsupported value expression: +1"},
        {"CAST(1 AS INT)", "error: schema error: unsupported value expression: CAST(1 AS INT)"},
        {"-s", "error: schema error: unary minus requires a numeric expression"},
        {"nosuch", "error: schema error: unknown column nosuch"},
        {"excluded.nosuch", "error: schema error: unknown column nosuch"},
        {"$1", "error: schema error: unsupported SQL literal: $1"},
        {"rerazuder_set('[null]')", "error: schema error: set members must be strings, numbers, or booleans"},
        {"rerazuder_set(x)", "error: schema error: INSERT values must be literals, got x"},
        {"rerazuder_set()", "error: schema error: rerazuder_set requires one JSON string argument"},
        {"rerazuder_set(1)", "error: schema error: rerazuder_set requires one JSON string argument"},
        {"rerazuder_set(a => '[]')", "error: schema error: trigger function arguments must be positional expressions"},
        {"rerazuder_sparse_vector('[]')", "error: schema error: sparse vector must be non-empty with finite weights"},
        {"rerazuder_sparse_vector('[[1, 1e39]]')",
         "error: schema error: sparse vector must be non-empty with finite weights"},
        {"rerazuder_sparse_vector('[[1, 3e38], [1, 3e38]]')", "error: schema error: sparse vector weights overflowed"},
        {"upper('a')", "error: schema error: unsupported value function: upper"},
    };
    const CellMap row{{2, Value::int64(3)}};
    for (const auto& [expression, expected] : cases) EXPECT_EQ(value(expression, row), expected) << expression;
    // Negation saturates at the integer's top.
    EXPECT_EQ(value("-x", CellMap{{2, Value::int64(std::numeric_limits<std::int64_t>::min())}}),
              core::value_debug(Value::int64(std::numeric_limits<std::int64_t>::max())));
    EXPECT_EQ(value("rerazuder_set('[1')").substr(0, 37), "error: schema error: invalid set JSON");
    EXPECT_EQ(value("rerazuder_sparse_vector('[[-1, 2]]')").substr(0, 47),
              "error: schema error: invalid sparse vector JSON");
}

TEST_F(ValueExpressions, AssignmentsSeeEarlierOnesAndCoerce) {
    SqlSession session;
    auto parsed = sql::parse_sql("UPDATE t SET x = id, id = x, f = 1, s = 'z'");
    ASSERT_TRUE(parsed);
    const auto* update = parsed->front().as<sql::Update>();
    ASSERT_NE(update, nullptr);
    CellMap row{{1, Value::int64(1)}, {2, Value::int64(5)}};
    for (const sql::Assignment& assignment : update->assignments) {
        ASSERT_TRUE(evaluate_update_assignments(session, schema_, row, assignment, nullptr, query_));
    }
    EXPECT_EQ(row.at(1), Value::int64(1));
    EXPECT_EQ(row.at(2), Value::int64(1));
    EXPECT_EQ(row.at(3), Value::float64(1.0));  // coerced to the column's type
    EXPECT_EQ(row.at(4), text("z"));
    auto refused = sql::parse_sql("UPDATE t SET x = 'q'");
    ASSERT_TRUE(refused);
    auto set = evaluate_update_assignments(session, schema_, row, refused->front().as<sql::Update>()->assignments[0],
                                           nullptr, query_);
    ASSERT_FALSE(set);
    EXPECT_EQ(to_string(set.error()), "schema error: value Bytes([113]) cannot be stored in Int64");
}

TEST(OrderedDmlKeys, KeysOrderByValueWithNullFirst) {
    // Each list ascending: every key sorts strictly before the next.
    const std::vector<std::vector<Value>> ascending = {
        {Value::null(), Value::int64(std::numeric_limits<std::int64_t>::min()), Value::int64(-5), Value::int64(-1),
         Value::int64(0), Value::int64(3), Value::int64(std::numeric_limits<std::int64_t>::max())},
        {Value::null(), Value::float64(-INFINITY), Value::float64(-2.0), Value::float64(-0.5), Value::float64(0.0),
         Value::float64(1e-300), Value::float64(1.5), Value::float64(INFINITY), Value::float64(std::nan(""))},
        {Value::null(), text(""), text("a"), text("ab"), text("b"), text("\xff")},
        {Value::null(), Value::boolean(false), Value::boolean(true)},
        {Value::null(), Value::decimal(-1000), Value::decimal(-1), Value::decimal(0), Value::decimal(7)},
    };
    for (const auto& list : ascending) {
        for (std::size_t i = 0; i + 1 < list.size(); ++i) {
            EXPECT_LT(ordered_dml_sort_key(list[i]), ordered_dml_sort_key(list[i + 1]))
                << core::value_debug(list[i]) << " < " << core::value_debug(list[i + 1]);
        }
    }
    EXPECT_EQ(ordered_dml_sort_key(Value::float64(-0.0)), ordered_dml_sort_key(Value::float64(0.0)));
    EXPECT_TRUE(ordered_dml_sort_key(Value::null()).empty());
}

TEST(OrderedDmlKeys, LimitsAndSortColumns) {
    const auto limit = [](const std::string& text) -> std::optional<std::uint64_t> {
        auto parsed = sql::parse_sql("DELETE FROM t LIMIT " + text);
        if (!parsed) return 999;
        return parse_dml_limit(parsed->front().as<sql::Delete>()->limit);
    };
    EXPECT_EQ(limit("0"), 0u);
    EXPECT_EQ(limit("+3"), 3u);
    EXPECT_EQ(limit("18446744073709551615"), UINT64_MAX);
    for (const char* none : {"-1", "2.5", "'3'", "1 + 1", "18446744073709551616", "1e2"}) {
        EXPECT_EQ(limit(none), std::nullopt) << none;
    }
    auto parsed = sql::parse_sql("DELETE FROM t ORDER BY s DESC, t.x, 1, x + 1, nosuch, F NULLS FIRST");
    ASSERT_TRUE(parsed);
    const auto columns = ordered_dml_sort_columns(parsed->front().as<sql::Delete>()->order_by, table());
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].column_id, 4);
    EXPECT_TRUE(columns[0].descending);
    EXPECT_EQ(columns[1].column_id, 2);
    EXPECT_FALSE(columns[1].descending);
}

TEST(OrderedDmlSort, StableAcrossChunksAndMerges) {
    SqlSession session;
    test::RegistryFixture registry;
    const RegisteredQuery query = registry.add();
    // 5,000 rows over 7 key values, so runs of ties cross chunk boundaries.
    std::vector<CellMap> cells;
    for (int i = 0; i < 5'000; ++i) cells.push_back(CellMap{{2, Value::int64((i * 37) % 7 - 3)}});
    std::vector<const CellMap*> rows;
    for (const CellMap& c : cells) rows.push_back(&c);
    for (const bool descending : {false, true}) {
        const std::vector<SortColumn> columns = {SortColumn{2, descending}};
        auto keys = ordered_dml_keys(session, query, columns, rows);
        ASSERT_TRUE(keys);
        auto order = ordered_dml_permutation(session, query, columns, *keys);
        ASSERT_TRUE(order);
        std::vector<std::size_t> expected(rows.size());
        for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
        std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
            const std::int64_t x = cells[a].at(2).as_int64();
            const std::int64_t y = cells[b].at(2).as_int64();
            return descending ? x > y : x < y;
        });
        EXPECT_EQ(*order, expected);
    }
}

TEST(OrderedDmlSort, TheKeyBudgetIsCheckedUpFront) {
    SqlSession session;
    test::RegistryFixture registry;
    const RegisteredQuery query = registry.add();
    const CellMap one{{2, Value::int64(1)}};
    const std::vector<const CellMap*> rows(100'000, &one);
    const std::vector<SortColumn> many(27, SortColumn{2, false});
    auto refused = ordered_dml_keys(session, query, many, rows);
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()),
              "rerazuder error: execution resource limit exceeded for ordered DML sort key bytes: requested 67200000, "
              "limit 67108864");
    const std::vector<SortColumn> fewer(26, SortColumn{2, false});
    // 64,800,000 up front, then 8 bytes per cell: over after 288,608 cells.
    auto still = ordered_dml_keys(session, query, fewer, rows);
    ASSERT_FALSE(still);
    EXPECT_NE(to_string(still.error()).find("ordered DML sort key bytes"), std::string::npos);
    // A single row or no key costs nothing.
    EXPECT_TRUE(ordered_dml_keys(session, query, many, std::vector<const CellMap*>{&one}));
}

TEST(OrderedDmlGather, RowsAndBytesAreBounded) {
    OrderedGatherBudget budget(false);
    const CellMap small{{2, Value::int64(1)}};
    for (int i = 0; i < 100'000; ++i) ASSERT_TRUE(budget.admit(small));
    auto over = budget.admit(small);
    ASSERT_FALSE(over);
    EXPECT_EQ(to_string(over.error()),
              "rerazuder error: execution resource limit exceeded for ordered DELETE matched rows: requested 100001, "
              "limit 100000");
    OrderedGatherBudget bytes(true);
    const CellMap big{{4, text(std::string(100'000'000, 'x'))}};
    ASSERT_TRUE(bytes.admit(big));
    ASSERT_TRUE(bytes.admit(big));
    auto full = bytes.admit(big);
    ASSERT_FALSE(full);
    EXPECT_NE(to_string(full.error()).find("ordered UPDATE matched row bytes: requested 300000"), std::string::npos);
}

}  // namespace
}  // namespace rerazuder::query
