#include <gtest/gtest.h>

#include "kit/src/txn/transaction_row_source.h"
#include "kit/tests/kit_test_support.h"
#include "kit/tests/query/query_test_support.h"

namespace rerazuder::kit {
namespace {

using testing::object;
using testing::select_of;
using testing::text_of;

AggregateQuery aggregate_query(std::string table, std::string_view terms, std::optional<std::string> filter = std::nullopt) {
    AggregateQuery query;
    query.table = std::move(table);
    auto parsed = parse_aggregates_list(terms);
    EXPECT_TRUE(parsed.has_value()) << terms;
    query.aggregates = parsed.value_or(std::vector<Aggregate>{});
    if (filter) query.filter = testing::expr(*filter);
    return query;
}

// metrics: id int64 key, g int64, v int64, f float64.
Schema metrics_schema() {
    std::vector<Column> columns = {testing::column(1, "id"), testing::column(2, "g"), testing::column(3, "v"),
                                   testing::column(4, "f", StorageType::Float64)};
    for (std::size_t k = 1; k < columns.size(); ++k) columns[k].nullable = true;
    Table metrics = testing::table(3, "metrics", std::move(columns));
    metrics.primary_key = {"id"};
    Schema two = testing::two_table_schema();
    std::vector<Table> tables = two.tables();
    tables.push_back(metrics);
    auto schema = Schema::from_tables(tables);
    EXPECT_TRUE(schema.has_value());
    return schema.value_or(Schema{});
}

class KitTransactionQueriesTest : public testing::KitDatabaseFixture {
protected:
    void SetUp() override {
        db_ = create_db(metrics_schema());
        ASSERT_TRUE(db_);
        commit_rows(*db_, "users", {R"({"id": 1, "name": "ann"})", R"({"id": 2, "name": "bob"})", R"({"id": 3, "name": "ann"})"});
        std::vector<std::string> rows;
        for (int k = 1; k <= 20; ++k) {
            rows.push_back("{\"id\": " + std::to_string(k) + ", \"g\": " + std::to_string(k % 3) + ", \"v\": " +
                           std::to_string(k * 10) + ", \"f\": " + std::to_string(k) + ".5}");
        }
        commit_rows(*db_, "metrics", rows);
    }

    std::shared_ptr<KitDatabase> db_;
};

TEST_F(KitTransactionQueriesTest, EverySelectFormNarrowsToItsColumns) {
    KitTransaction txn = db_->begin();
    ASSERT_TRUE(txn.stage_insert_row("users", object(R"({"id": 4, "name": "ann"})")));
    const Select names = select_of(R"({"table": "users", "columns": [{"column": "name"}], "order_by": [],
        "filter": {"gte": [{"column": "id"}, {"literal": {"int": 2}}]}})");
    auto plain = txn.select(names);
    ASSERT_TRUE(plain.has_value()) << plain.error().text();
    EXPECT_EQ(text_of(*plain), R"([{"name":"bob"},{"name":"ann"},{"name":"ann"}])");
    auto distinct = txn.select_projected(names);
    ASSERT_TRUE(distinct.has_value());
    EXPECT_EQ(text_of(*distinct), R"([{"name":"bob"},{"name":"ann"}])");

    // A CTE named like a table hides it from the selects after it, and
    // distinct applies with CTEs too.
    std::vector<NamedSelect> ctes;
    ctes.push_back({"users", select_of(R"({"table": "users", "columns": [], "order_by": [],
        "filter": {"eq": [{"column": "name"}, {"literal": {"text": "ann"}}]}})")});
    auto with = txn.select_with_ctes(ctes, names, true);
    ASSERT_TRUE(with.has_value()) << with.error().text();
    EXPECT_EQ(text_of(*with), R"([{"name":"ann"}])");
    auto whole = txn.select_with_ctes(ctes, select_of(R"({"table": "users", "columns": [], "order_by": []})"), false);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(text_of(*whole), R"([{"id":1,"name":"ann"},{"id":3,"name":"ann"},{"id":4,"name":"ann"}])");

    auto unknown = txn.select(select_of(R"({"table": "nope", "columns": [], "order_by": []})"));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind, KitErrorKind::Integrity);
    EXPECT_EQ(unknown.error().message, "table nope not found");
    std::move(txn).rollback();
}

TEST_F(KitTransactionQueriesTest, QueriesSeeStagedWrites) {
    KitTransaction txn = db_->begin();
    ASSERT_TRUE(txn.stage_insert_row("metrics", object(R"({"id": 21, "g": 0, "v": 1000, "f": 0.5})")));
    auto sum = txn.aggregate(aggregate_query("metrics", R"([{"func": "sum", "column": "v", "alias": "s"}])"));
    ASSERT_TRUE(sum.has_value()) << sum.error().text();
    EXPECT_EQ(text_of(*sum), R"([{"s":3100}])");
    auto count = txn.aggregate(aggregate_query("metrics", R"([{"func": "count", "alias": "n"}])",
                                               R"({"eq": [{"column": "id"}, {"literal": {"int": 21}}]})"));
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(text_of(*count), R"([{"n":1}])");
    auto joined = parse_join_query(R"({"table": "metrics", "alias": "m", "filter": {"eq": [{"column": "m.id"}, {"literal": {"int": 21}}]},
        "joins": [{"table": "users", "alias": "u", "on": {"eq": [{"column": "u.id"}, {"column": "m.g"}]}, "kind": "left"}]})");
    ASSERT_TRUE(joined.has_value());
    auto rows = txn.join(*joined);
    ASSERT_TRUE(rows.has_value()) << rows.error().text();
    EXPECT_EQ(text_of(*rows), R"([{"m":{"id":21,"g":0,"v":1000,"f":0.5},"u":null}])");
    std::move(txn).rollback();
}

// The engine's answers, where it gives them, equal the evaluator's at the
// transaction's snapshot, also after another transaction committed.
TEST_F(KitTransactionQueriesTest, FastPathAgreesWithTheEvaluatorAtTheSnapshot) {
    struct Case {
        const char* terms;
        const char* filter;
        const char* want;
    };
    const Case cases[] = {
        {R"([{"func": "count", "alias": "n"}])", nullptr, R"([{"n":20}])"},
        {R"([{"func": "count", "alias": "n"}])", R"({"gt": [{"column": "v"}, {"literal": {"int": 150}}]})", R"([{"n":5}])"},
        {R"([{"func": "sum", "column": "v", "alias": "s"}])", R"({"lte": [{"column": "id"}, {"literal": {"int": 3}}]})",
         R"([{"s":60}])"},
        {R"([{"func": "sum", "column": "v", "alias": "s"}])", nullptr, R"([{"s":2100}])"},
        {R"([{"func": "avg", "column": "v", "alias": "a"}])", nullptr, R"([{"a":105.0}])"},
        {R"([{"func": "min", "column": "f", "alias": "lo"}])", nullptr, R"([{"lo":1.5}])"},
        {R"([{"func": "max", "column": "v", "alias": "hi"}])", R"({"eq": [{"column": "id"}, {"literal": {"int": 7}}]})",
         R"([{"hi":70}])"},
        {R"([{"func": "count", "column": "g", "alias": "n", "distinct": true}])", nullptr, R"([{"n":3}])"},
    };
    KitTransaction early = db_->begin();
    for (const Case& c : cases) {
        auto query = aggregate_query("metrics", c.terms, c.filter ? std::optional<std::string>(c.filter) : std::nullopt);
        auto fresh = early.aggregate(query);
        ASSERT_TRUE(fresh.has_value()) << c.terms << fresh.error().text();
        EXPECT_EQ(text_of(*fresh), c.want) << c.terms;
        // The evaluator alone, over the same rows.
        const TransactionRowSource source(early);
        QueryContext context;
        context.source = &source;
        auto evaluated = execute_aggregate(context, query);
        ASSERT_TRUE(evaluated.has_value());
        EXPECT_EQ(text_of(*evaluated), c.want) << c.terms;
    }
    commit_rows(*db_, "metrics", {R"({"id": 100, "g": 7, "v": 5, "f": 0.25})"});
    for (const Case& c : cases) {
        auto query = aggregate_query("metrics", c.terms, c.filter ? std::optional<std::string>(c.filter) : std::nullopt);
        auto later = early.aggregate(query);
        ASSERT_TRUE(later.has_value()) << c.terms << later.error().text();
        EXPECT_EQ(text_of(*later), c.want) << c.terms << " after a commit";
    }
    std::move(early).rollback();

    KitTransaction txn = db_->begin();
    // A write to another table does not change this table's answer.
    ASSERT_TRUE(txn.stage_insert_row("users", object(R"({"id": 9, "name": "zed"})")));
    auto count = txn.aggregate(aggregate_query("metrics", R"([{"func": "count", "alias": "n"}])"));
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(text_of(*count), R"([{"n":21}])");
    auto refused = txn.aggregate(aggregate_query("metrics", R"([{"func": "sum", "alias": "s"}])"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "validation error: aggregate Sum requires a column");
    auto unknown = txn.aggregate(aggregate_query("nope", R"([{"func": "sum", "column": "v", "alias": "s"}])"));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message, "table nope not found");
    std::move(txn).rollback();
}

}  // namespace
}  // namespace rerazuder::kit
