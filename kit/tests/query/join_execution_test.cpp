/*
 * Runs join queries written as JSON through parse_join_query and execute_join and compares the
 * joined rows, mostly as JSON text. The rows come from an in-memory source that the fixture fills
 * before each test, while the schema supplies the keys and the index. A joined row holds one
 * member per side, named by table or alias. The source also records the conditions it was asked,
 * so a test can check how a read was narrowed as well as what came out.
 */
#include "kit/src/query/join_execution.h"

#include <gtest/gtest.h>

#include "kit/tests/kit_test_support.h"
#include "kit/tests/query/query_test_support.h"

namespace rerazuder::kit {
namespace {

using testing::rows_of;
using testing::text_of;

// c (id key, name), o (id key, cust with a bitmap index, total).
Schema shop_schema() {
    Table c = testing::table(1, "c", {testing::column(1, "id"), testing::column(2, "name", StorageType::Text)});
    c.primary_key = {"id"};
    Table o = testing::table(2, "o", {testing::column(1, "id"), testing::column(2, "cust"), testing::column(3, "total")});
    o.primary_key = {"id"};
    // The prefetch test depends on this index: it is what lets an equality on o.cust become a
    // BitmapIn condition.
    Index by_cust;
    by_cust.name = "by_cust";
    by_cust.columns = {"cust"};
    o.indexes.push_back(by_cust);
    auto schema = Schema::from_tables({c, o});
    // A failed expectation does not stop the test, so the return below still needs a fallback
    // schema.
    EXPECT_TRUE(schema.has_value());
    return schema.value_or(Schema{});
}

class KitJoinTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The data covers a customer with two orders (ann), one with a single order (bob) and one
        // with none (cy).
        source_.tables["c"] = rows_of(R"([{"id": 1, "name": "ann"}, {"id": 2, "name": "bob"}, {"id": 3, "name": "cy"}])");
        source_.tables["o"] = rows_of(R"([{"id": 10, "cust": 1, "total": 5}, {"id": 11, "cust": 1, "total": 20},
            {"id": 12, "cust": 2, "total": 30}])");
        // A table that exists without rows, which differs from an unknown table: reading that one
        // is an error.
        source_.tables["empty"] = {};
    }

    KitResult<std::vector<platform::json::JsonObject>> run(std::string_view query) {
        auto parsed = parse_join_query(query);
        EXPECT_TRUE(parsed.has_value()) << query << (parsed ? "" : parsed.error().message);
        QueryContext context;
        context.source = &source_;
        context.schema = &schema_;
        // Errors are handed back rather than reported here, so that tests can also check failing
        // queries.
        return execute_join(context, parsed.value_or(JoinQuery{}));
    }
    std::string run_text(std::string_view query) {
        auto rows = run(query);
        EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().text());
        // A failed run gives an empty text, which cannot be mistaken for a result without rows,
        // since that reads "[]".
        return rows ? text_of(*rows) : "";
    }

    testing::MemoryRowSource source_;
    Schema schema_ = shop_schema();
};

TEST_F(KitJoinTest, JoinKinds) {
    // Rows follow the left side's order and, within one left row, the right side's. Customer 3
    // matches no order and is kept with a null o.
    EXPECT_EQ(run_text(R"({"table": "c", "joins": [{"kind": "left", "table": "o",
        "on": {"eq": [{"column": "o.cust"}, {"column": "c.id"}]}}]})"),
              R"([{"c":{"id":1,"name":"ann"},"o":{"id":10,"cust":1,"total":5}},)"
              R"({"c":{"id":1,"name":"ann"},"o":{"id":11,"cust":1,"total":20}},)"
              R"({"c":{"id":2,"name":"bob"},"o":{"id":12,"cust":2,"total":30}},)"
              R"({"c":{"id":3,"name":"cy"},"o":null}])");
    // Inner join with an empty side empties the result, later left joins too.
    EXPECT_EQ(run_text(R"({"table": "c", "joins": [{"table": "empty"}, {"kind": "left", "table": "o"}]})"), "[]");
    // Cross: every pair, `on` ignored.
    auto cross = run(R"({"table": "c", "joins": [{"kind": "cross", "table": "o", "on": {"or": []}}]})");
    ASSERT_TRUE(cross.has_value());
    // 3 customers times 3 orders. An or without terms matches nothing, so an evaluated `on` would
    // have left no pairs.
    EXPECT_EQ(cross->size(), 9u);
    // Without `on`, every pair matches.
    auto all = run(R"({"table": "c", "joins": [{"kind": "left", "table": "o"}]})");
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 9u);
}

TEST_F(KitJoinTest, SideFiltersApplyBeforeTheJoin) {
    // The text stops after the filter key; each case below appends its filter and the closing
    // brace.
    const std::string left = R"({"table": "c", "joins": [{"kind": "left", "table": "o",
        "on": {"eq": [{"column": "o.cust"}, {"column": "c.id"}]}}], "filter": )";
    // o.total > 10 drops o's rows first: ann keeps one order, cy still gets null.
    EXPECT_EQ(run_text(left + R"({"and": [{"gt": [{"column": "o.total"}, {"literal": {"int": 10}}]},
        {"lt": [{"column": "c.id"}, {"literal": {"int": 4}}]}]}})"),
              R"([{"c":{"id":1,"name":"ann"},"o":{"id":11,"cust":1,"total":20}},)"
              R"({"c":{"id":2,"name":"bob"},"o":{"id":12,"cust":2,"total":30}},)"
              R"({"c":{"id":3,"name":"cy"},"o":null}])");
    // Inside an or with another side's column it judges the joined rows.
    EXPECT_EQ(run_text(left + R"({"or": [{"gt": [{"column": "o.total"}, {"literal": {"int": 10}}]},
        {"eq": [{"column": "c.name"}, {"literal": {"text": "zed"}}]}]}})"),
              R"([{"c":{"id":1,"name":"ann"},"o":{"id":11,"cust":1,"total":20}},)"
              R"({"c":{"id":2,"name":"bob"},"o":{"id":12,"cust":2,"total":30}}])");
    // A qualifier no side carries, and a lone exists, judge the joined rows.
    EXPECT_EQ(run_text(left + R"({"is_null": {"column": "x.y"}}, "limit": 1})"),
              R"([{"c":{"id":1,"name":"ann"},"o":{"id":10,"cust":1,"total":5}}])");
    // The exists is false for every joined row because its table has no rows, so all four are
    // dropped.
    EXPECT_EQ(run_text(left + R"({"exists": {"table": "empty", "columns": [], "order_by": []}}})"), "[]");
}

TEST_F(KitJoinTest, EqualityPrefetchNarrowsTheRightRead) {
    source_.asked.clear();
    auto rows = run(R"({"table": "c", "filter": {"lt": [{"column": "c.id"}, {"literal": {"int": 3}}]},
        "joins": [{"table": "o", "on": {"eq": [{"column": "c.id"}, {"column": "o.cust"}]}}]})");
    ASSERT_TRUE(rows.has_value());
    // The filter keeps customers 1 and 2, with two orders and one.
    EXPECT_EQ(rows->size(), 3u);
    // One read per side, the left one first, so index 1 below is the read of o.
    ASSERT_EQ(source_.asked.size(), 2u);
    ASSERT_EQ(source_.asked[1].size(), 1u);
    const auto* in = std::get_if<core::QueryCondition::BitmapIn>(&source_.asked[1][0].condition);
    ASSERT_NE(in, nullptr);
    // Column 2 of o is cust, as numbered in shop_schema.
    EXPECT_EQ(in->column_id, 2);
    // The values are the ids 1 and 2 left after the filter on c; customer 3 is not asked for.
    EXPECT_EQ(in->values.size(), 2u);
    // No prefetch on the key column (no bitmap index) nor for a cross join.
    source_.asked.clear();
    ASSERT_TRUE(run(R"({"table": "o", "joins": [{"table": "c", "on": {"eq": [{"column": "o.cust"}, {"column": "c.id"}]}}]})"));
    EXPECT_TRUE(source_.asked[1].empty());
}

TEST_F(KitJoinTest, SelfJoinsOrderAndWindow) {
    source_.tables["p"] = rows_of(R"([{"x": 2, "y": 1}, {"x": 1, "y": 1}, {"x": 3, "y": 0}])");
    auto same = run(R"({"table": "p", "joins": [{"table": "p"}]})");
    ASSERT_TRUE(same.has_value());
    ASSERT_EQ(same->size(), 9u);
    // Both sides go by the name p, so a joined row has one member, not two; aliases keep the sides
    // apart.
    EXPECT_EQ((*same)[0].size(), 1u);
    // The last order term weighs most: b.y puts the row with y 0 first, then a.x orders the two
    // rows with y 1 as 1, 2.
    EXPECT_EQ(run_text(R"({"table": "p", "alias": "a", "joins": [{"table": "p", "alias": "b",
        "on": {"eq": [{"column": "a.x"}, {"column": "b.x"}]}}],
        "order_by": [{"expr": {"column": "a.x"}, "direction": "asc"}, {"expr": {"column": "b.y"}, "direction": "asc"}]})"),
              R"([{"a":{"x":3,"y":0},"b":{"x":3,"y":0}},{"a":{"x":1,"y":1},"b":{"x":1,"y":1}},)"
              R"({"a":{"x":2,"y":1},"b":{"x":2,"y":1}}])");
    // An offset past the three rows gives an empty result, not an error.
    EXPECT_EQ(run_text(R"({"table": "p", "offset": 4})"), "[]");
    auto bad = run(R"({"table": "p", "order_by": [{"expr": {"literal": {"int": 1}}, "direction": "asc"}]})");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "unsupported order by: Literal(Int(1))");
}

TEST_F(KitJoinTest, NullsEqualInOn) {
    // The second row has no k at all. It reads as null and so matches the null in r, just as the
    // explicit null does, giving two pairs.
    source_.tables["l"] = rows_of(R"([{"k": null}, {"j": 1}])");
    source_.tables["r"] = rows_of(R"([{"k": null}])");
    auto rows = run(R"({"table": "l", "joins": [{"table": "r", "on": {"eq": [{"column": "l.k"}, {"column": "r.k"}]}}]})");
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->size(), 2u);
    auto missing = run(R"({"table": "nope"})");
    ASSERT_FALSE(missing.has_value());
    // This is the text MemoryRowSource gives for a table it does not hold.
    EXPECT_EQ(missing.error().message, "table nope not found");
}

}  // namespace
}  // namespace rerazuder::kit
