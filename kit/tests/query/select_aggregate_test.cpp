/*
 * Checks selects, distinct projection and aggregates by running them over rows held in memory and
 * comparing the result as JSON text. The text form matters, since 1 and 1.0 compare equal as
 * numbers yet stay distinct as text, and several cases turn on that difference. Each fixture gives
 * its source to a fresh context on every run, and the select fixture adds a schema when a test has
 * set one. Failing queries are checked by their error text.
 */
#include <gtest/gtest.h>

#include <limits>

#include "kit/src/query/aggregate_execution.h"
#include "kit/src/query/select_execution.h"
#include "kit/tests/kit_test_support.h"
#include "kit/tests/query/query_test_support.h"

namespace rerazuder::kit {
namespace {

using testing::expr;
using testing::rows_of;
using testing::select_of;
using testing::text_of;

// Googletest builds a new fixture for each test, so tables, recorded conditions and the schema
// never carry over from one test to the next.
class KitSelectTest : public ::testing::Test {
protected:
    KitResult<std::vector<KitRow>> run(std::string_view select) {
        QueryContext context;
        context.source = &source_;
        // Without a schema the context gets a null pointer, and selects must work that way too, as
        // the ordering and window tests show.
        context.schema = schema_ ? &*schema_ : nullptr;
        return execute_select(context, select_of(select));
    }
    std::string run_text(std::string_view select) {
        auto rows = run(select);
        EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().text());
        return rows ? text_of(*rows) : "";
    }

    testing::MemoryRowSource source_;
    // Empty unless a test sets it; needed where a filter is to be translated into conditions or an
    // order column checked by name.
    std::optional<Schema> schema_;
};

TEST_F(KitSelectTest, LaterOrderTermsAreMoreSignificant) {
    source_.tables["t"] = rows_of(R"([{"a": 1, "b": 1}, {"a": 2, "b": 2}, {"a": 1, "b": 3}])");
    // The last term decides first: b descending gives 3, 2, 1, although this splits the two rows
    // with a 1. If a weighed most, they would stand together in front.
    EXPECT_EQ(run_text(R"({"table": "t", "columns": [], "order_by": [
        {"expr": {"column": "a"}, "direction": "asc"}, {"expr": {"column": "b"}, "direction": "desc"}]})"),
              R"([{"a":1,"b":3},{"a":2,"b":2},{"a":1,"b":1}])");
    // Whole and fractional numbers are mixed, and 2 and 2.0 are equal in the sort. The k member
    // tells them apart in the result.
    source_.tables["n"] = rows_of(R"([{"v": 3, "k": 1}, {"v": 2.5, "k": 2}, {"v": 2, "k": 3}, {"v": 2.0, "k": 4}])");
    EXPECT_EQ(run_text(R"({"table": "n", "columns": [], "order_by": [{"expr": {"column": "v"}, "direction": "asc"}]})"),
              R"([{"v":2,"k":3},{"v":2.0,"k":4},{"v":2.5,"k":2},{"v":3,"k":1}])");
    // Descending order reverses the values but not the ties: k 3 still comes before k 4, as in the
    // ascending result.
    EXPECT_EQ(run_text(R"({"table": "n", "columns": [], "order_by": [{"expr": {"column": "v"}, "direction": "desc"}]})"),
              R"([{"v":3,"k":1},{"v":2.5,"k":2},{"v":2,"k":3},{"v":2.0,"k":4}])");
}

// Nulls and mixed kinds cannot be compared with each other; the sort still
// completes, groups each kind together and keeps equal values in order.
TEST_F(KitSelectTest, SortOverIncomparableValuesCompletes) {
    std::string rows = "[";
    for (int i = 0; i < 300; ++i) {
        if (i) rows += ",";
        // 7919 leaves 5 when divided by 6, so the picks run 0, 5, 4, 3, 2, 1 and repeat, which
        // gives 50 rows of each pick. Picks 2 and 5 are both numbers, so the integer 1 also meets
        // 1.0 as an equal value.
        const int pick = (i * 7919) % 6;
        const std::string v = pick == 0 ? "null" : pick == 1 ? "\"s\"" : pick == 2 ? std::to_string(i % 5)
                              : pick == 3 ? "true" : pick == 4 ? "[1]" : "1.0";
        // The i member keeps the row's original position, for the check on equal values below.
        rows += "{\"v\":" + v + ",\"i\":" + std::to_string(i) + "}";
    }
    source_.tables["m"] = rows_of(rows + "]");
    auto sorted = run(R"({"table": "m", "columns": [], "order_by": [{"expr": {"column": "v"}, "direction": "asc"}]})");
    ASSERT_TRUE(sorted.has_value());
    // No row may be lost or doubled by the sort.
    ASSERT_EQ(sorted->size(), 300u);
    for (std::size_t k = 1; k < sorted->size(); ++k) {
        const auto& a = (*sorted)[k - 1].values;
        const auto& b = (*sorted)[k].values;
        const ValueOrder order = compare_json_values(*a.find("v"), *b.find("v"));
        // Only Greater is refused. Neighbours of different kinds cannot be compared, and such a
        // pair is allowed where one kind ends and the next begins.
        EXPECT_NE(order, ValueOrder::Greater) << k;
        if (order == ValueOrder::Equal) {
            // Equal neighbours must keep their input order, so the earlier row has the smaller i.
            EXPECT_LT(a.find("i")->as_number()->as_f64(), b.find("i")->as_number()->as_f64()) << k;
        }
    }
}

TEST_F(KitSelectTest, WindowCases) {
    source_.tables["t"] = rows_of(R"([{"k": 1}, {"k": 2}, {"k": 3}, {"k": 4}])");
    struct Case {
        // Text put into the select as it is, after order_by, so it starts with a comma unless it
        // is empty.
        const char* window;
        const char* want;
    };
    // In the case with the largest unsigned 64-bit limit, offset plus limit would wrap around to
    // 0. The wanted result is still all rows after the first.
    const Case cases[] = {
        {"", R"([{"k":1},{"k":2},{"k":3},{"k":4}])"},
        {R"(, "offset": 5)", "[]"},
        {R"(, "limit": 0)", "[]"},
        {R"(, "limit": 2, "offset": 1)", R"([{"k":2},{"k":3}])"},
        {R"(, "limit": 18446744073709551615, "offset": 1)", R"([{"k":2},{"k":3},{"k":4}])"},
        {R"(, "offset": 4)", "[]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run_text(std::string(R"({"table": "t", "columns": [], "order_by": [])") + c.window + "}"), c.want)
            << c.window;
    }
}

TEST_F(KitSelectTest, FailuresEndTheSelect) {
    source_.tables["t"] = rows_of(R"([{"a": 1}, {"a": 2}, {"a": 3, "b": 1}])");
    // Rows 1 and 2 satisfy the first alternative. The row with a 3 does not and needs the second,
    // where a not stands as an operand of eq; the error ends the whole select rather than dropping
    // that row.
    auto bad = run(R"({"table": "t", "columns": [], "order_by": [], "filter": {"or": [{"lt": [{"column": "a"}, {"literal": {"int": 3}}]},
        {"eq": [{"not": {"column": "b"}}, {"literal": {"int": 1}}]}]}})");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "expression Not(Column(\"b\")) cannot be used as a scalar value");
    auto literal_order = run(R"({"table": "t", "columns": [], "order_by": [{"expr": {"literal": {"int": 1}}, "direction": "asc"}]})");
    ASSERT_FALSE(literal_order.has_value());
    // text() puts the kind of error in front, whereas message holds the bare sentence.
    EXPECT_EQ(literal_order.error().text(), "validation error: unsupported order by: Literal(Int(1))");
    schema_ = testing::two_table_schema();
    // The table has no rows, so the unknown column must be found from the schema and not while
    // sorting values.
    source_.tables["users"] = {};
    auto unknown = run(R"({"table": "users", "columns": [], "order_by": [{"expr": {"column": "nope"}, "direction": "asc"}]})");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message, "unknown order column nope");
}

TEST_F(KitSelectTest, NamedRowSetShadowsTableAndIsAlwaysFiltered) {
    schema_ = testing::two_table_schema();
    // This row would show up, or the read would be recorded, if the stored table were used.
    source_.tables["users"] = rows_of(R"([{"id": 1, "name": "stored"}])");
    // The context is built here because run() has no way to pass named rows.
    QueryContext context;
    context.source = &source_;
    context.schema = &*schema_;
    context.named_rows["users"] = rows_of(R"([{"id": 7, "name": "a"}, {"id": 8, "name": "b"}])");
    // eq on the key translates exactly, yet the named rows are evaluated.
    auto rows = execute_select(context, select_of(R"({"table": "users", "columns": [], "order_by": [],
        "filter": {"eq": [{"column": "id"}, {"literal": {"int": 8}}]}})"));
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(text_of(*rows), R"([{"id":8,"name":"b"}])");
    // No read was recorded, so the named rows replaced the table entirely.
    EXPECT_TRUE(source_.asked.empty());
}

TEST_F(KitSelectTest, ExactTranslationSkipsEvaluation) {
    schema_ = testing::two_table_schema();
    // The memory source ignores conditions: a row the filter rejects comes
    // back, and an exact translation takes it as it is.
    source_.tables["users"] = rows_of(R"([{"id": 1, "name": "a"}, {"id": 2, "name": "b"}])");
    EXPECT_EQ(run_text(R"({"table": "users", "columns": [], "order_by": [],
        "filter": {"eq": [{"column": "id"}, {"literal": {"int": 2}}]}})"),
              R"([{"id":1,"name":"a"},{"id":2,"name":"b"}])");
    ASSERT_EQ(source_.asked.size(), 1u);
    // The equality on id reached the source as a single condition.
    ASSERT_EQ(source_.asked[0].size(), 1u);
    // An inexact one evaluates.
    EXPECT_EQ(run_text(R"({"table": "users", "columns": [], "order_by": [],
        "filter": {"and": [{"eq": [{"column": "id"}, {"literal": {"int": 2}}]}, {"like": [{"column": "name"}, "b"]}]}})"),
              R"([{"id":2,"name":"b"}])");
}

TEST(KitProjectionTest, DistinctByProjectedText) {
    // Column a is named twice but appears once in the projected row, and the literal adds no
    // member.
    const Select a = select_of(R"({"table": "t", "columns": [{"column": "a"}, {"column": "a"}, {"literal": "null"}], "order_by": []})");
    // Duplicates are judged after projection and by text. The third row repeats {"a":1} although
    // its b differs, 1.0 is kept beside 1, and a row without a projects to null.
    auto rows = project_distinct(a, rows_of(R"([{"a": 1, "b": 1}, {"a": 1.0, "b": 2}, {"a": 1, "b": 3}, {"b": 4}])"));
    EXPECT_EQ(text_of(rows), R"([{"a":1},{"a":1.0},{"a":null}])");
    // With no columns listed the whole row is kept, so here two rows are duplicates only if b
    // agrees as well.
    const Select whole = select_of(R"({"table": "t", "columns": [], "order_by": []})");
    rows = project_distinct(whole, rows_of(R"([{"a": 1, "b": 1}, {"a": 1, "b": 1}, {"a": 1, "b": 2}])"));
    EXPECT_EQ(text_of(rows), R"([{"a":1,"b":1},{"a":1,"b":2}])");
}

class KitAggregateTest : public ::testing::Test {
protected:
    KitResult<std::vector<platform::json::JsonObject>> run(const std::string& table, std::string_view aggregates,
                                                           std::vector<std::string> group_by = {},
                                                           std::optional<std::string> having = std::nullopt,
                                                           std::optional<std::string> filter = std::nullopt) {
        AggregateQuery query;
        query.table = table;
        auto terms = parse_aggregates_list(aggregates);
        // A list that fails to parse marks the test failed and the query goes on with no
        // aggregates.
        EXPECT_TRUE(terms.has_value()) << aggregates;
        query.aggregates = terms.value_or(std::vector<Aggregate>{});
        query.group_by = std::move(group_by);
        // The query's having and filter stay unset unless a text is given, which is different from
        // a condition that is always true or false.
        if (having) query.having = expr(*having);
        if (filter) query.filter = expr(*filter);
        // No schema is set, so these tests rest on the rows alone.
        QueryContext context;
        context.source = &source_;
        return execute_aggregate(context, query);
    }
    std::string run_text(const std::string& table, std::string_view aggregates, std::vector<std::string> group_by = {},
                         std::optional<std::string> having = std::nullopt) {
        auto rows = run(table, aggregates, std::move(group_by), std::move(having));
        EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().text());
        return rows ? text_of(*rows) : "";
    }

    testing::MemoryRowSource source_;
};

TEST_F(KitAggregateTest, EmptyTable) {
    source_.tables["e"] = {};
    // Without group_by there is one result row even for no input: counts are 0 and the other
    // functions null.
    EXPECT_EQ(run_text("e", R"([{"func": "count", "alias": "n"}, {"func": "sum", "column": "x", "alias": "s"}])"),
              R"([{"n":0,"s":null}])");
    EXPECT_EQ(run_text("e", R"([{"func": "count", "alias": "n"}, {"func": "count", "column": "x", "alias": "c"},
        {"func": "avg", "column": "x", "alias": "a"}, {"func": "min", "column": "x", "alias": "lo"},
        {"func": "max", "column": "x", "alias": "hi"}])"),
              R"([{"n":0,"c":0,"a":null,"lo":null,"hi":null}])");
    // With group_by, no rows means no groups and so no result row.
    EXPECT_EQ(run_text("e", R"([{"func": "count", "alias": "n"}, {"func": "sum", "column": "x", "alias": "s"}])", {"g"}),
              "[]");
    // No aggregates and no grouping still give the one row, with no members.
    EXPECT_EQ(run_text("e", "[]"), "[{}]");
}

TEST_F(KitAggregateTest, NumericAndOrderingRules) {
    struct Case {
        // JSON values separated by a comma and a space; each becomes the x of one row.
        const char* values;
        const char* term;
        const char* want;
    };
    // A text among numbers is skipped by sum but makes the result fractional: 1, "a", 2 gives 3.0.
    // The two large sums come back without the added 1. Distinct works by text, so 1 and 1.0 count
    // as 2 and sum to 2.0, and null is never counted. Max compares by number: 10 beats 2, which it
    // would not as text.
    const Case cases[] = {
        {"1, 2, 3", R"({"func": "sum", "column": "x", "alias": "r"})", "6"},
        {"1, 2.5", R"({"func": "sum", "column": "x", "alias": "r"})", "3.5"},
        {"1, \"a\", 2", R"({"func": "sum", "column": "x", "alias": "r"})", "3.0"},
        {"1, 2", R"({"func": "avg", "column": "x", "alias": "r"})", "1.5"},
        {"9007199254740992, 1", R"({"func": "sum", "column": "x", "alias": "r"})", "9007199254740992"},
        {"9223372036854775807, 1", R"({"func": "sum", "column": "x", "alias": "r"})", "9223372036854775807"},
        {"1, 1.0, null, 1", R"({"func": "count", "column": "x", "alias": "r", "distinct": true})", "2"},
        {"1, 1.0, null, 1", R"({"func": "count", "column": "x", "alias": "r"})", "3"},
        {"1, 1.0, null, 1", R"({"func": "sum", "column": "x", "alias": "r", "distinct": true})", "2.0"},
        {"\"b\", 1, \"a\"", R"({"func": "min", "column": "x", "alias": "r"})", "\"a\""},
        {"2, 10, \"9\"", R"({"func": "max", "column": "x", "alias": "r"})", "10"},
    };
    for (const Case& c : cases) {
        std::string rows = "[";
        std::string values = c.values;
        std::size_t start = 0;
        bool first = true;
        // Splits at each separator. For "1, 2.5" the pieces start at 0 and 3; the last takes the
        // end of the text as its separator, so start becomes 8, past the size of 6, and the loop
        // ends. A value must not contain the separator itself.
        while (start <= values.size()) {
            std::size_t comma = values.find(", ", start);
            if (comma == std::string::npos) comma = values.size();
            rows += std::string(first ? "" : ",") + "{\"x\":" + values.substr(start, comma - start) + "}";
            first = false;
            start = comma + 2;
        }
        source_.tables["t"] = rows_of(rows + "]");
        EXPECT_EQ(run_text("t", std::string("[") + c.term + "]"), std::string("[{\"r\":") + c.want + "}]")
            << c.values << " " << c.term;
    }
}

TEST_F(KitAggregateTest, GroupsHavingAndAliases) {
    source_.tables["t"] = rows_of(R"([{"g": 1, "x": 1}, {"g": 1.0, "x": 2}, {"g": 1, "x": 3}, {"g": "b", "x": 4}])");
    // Groups are formed by text and appear in order of first sight: 1 gathers 1 + 3 = 4, 1.0 is a
    // group of its own with 2, and "b" has 4.
    EXPECT_EQ(run_text("t", R"([{"func": "sum", "column": "x", "alias": "s"}])", {"g"}),
              R"([{"g":1,"s":4},{"g":1.0,"s":2},{"g":"b","s":4}])");
    // An aggregate whose alias equals the group column takes its place in the row, so g shows the
    // counts 2, 1, 1. The rows are still grouped by the old g.
    EXPECT_EQ(run_text("t", R"([{"func": "count", "alias": "g"}])", {"g"}), R"([{"g":2},{"g":1},{"g":1}])");
    // Having reads the finished groups by alias: sums of 4 pass, the sum of 2 does not.
    EXPECT_EQ(run_text("t", R"([{"func": "sum", "column": "x", "alias": "s"}])", {"g"},
                       R"({"gt": [{"column": "s"}, {"literal": {"int": 3}}]})"),
              R"([{"g":1,"s":4},{"g":"b","s":4}])");
    // An or without terms is false, so it rejects every group.
    EXPECT_EQ(run_text("t", R"([{"func": "sum", "column": "x", "alias": "s"}])", {"g"}, R"({"or": []})"), "[]");
}

TEST_F(KitAggregateTest, MissingColumnIsRefused) {
    source_.tables["e"] = {};
    // Refused although the table is empty, because an ungrouped query computes its one row
    // regardless.
    auto refused = run("e", R"([{"func": "sum", "alias": "s"}])");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "validation error: aggregate Sum requires a column");
    // With group_by and no rows there is no group to compute.
    auto none = run("e", R"([{"func": "max", "alias": "s"}])", {"g"});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    // The source's own error for an unknown table comes through, even for a count that needs no
    // column.
    auto unknown = run("nope", R"([{"func": "count", "alias": "n"}])");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message, "table nope not found");
}

}  // namespace
}  // namespace rerazuder::kit
