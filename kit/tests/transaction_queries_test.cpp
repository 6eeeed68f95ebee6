/*
 * Checks what reads through a transaction return: selects, CTEs, joins and aggregates over a small
 * database filled anew for each test. Expected results are mostly JSON text, so row order, member
 * order and number form are compared along with the values. Aggregates are run along several
 * roads, through the transaction itself and through the evaluator over a row source, and the
 * answers must match. Transactions are also left open while others commit, to show that a snapshot
 * does not move, and staged writes must be visible to the transaction that made them.
 */
#include <gtest/gtest.h>

#include "kit/src/db/maintenance.h"
#include "kit/src/txn/transaction_row_source.h"
#include "kit/tests/kit_test_support.h"
#include "kit/tests/query/query_test_support.h"

namespace rerazuder::kit {
namespace {

using testing::object;
using testing::select_of;
using testing::text_of;

// Turns JSON text for the aggregate terms and the filter into a query. A parse failure is recorded
// without stopping, since gtest's fatal assertions need a void function; the query then goes on
// with an empty aggregate list.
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
    // Starts at 1 so that id, the primary key at index 0, is not made nullable; g, v and f are,
    // which the tests with null cells rely on.
    for (std::size_t k = 1; k < columns.size(); ++k) columns[k].nullable = true;
    Table metrics = testing::table(3, "metrics", std::move(columns));
    metrics.primary_key = {"id"};
    // The tables users and pairs that the tests query come from this schema; metrics is added to
    // them.
    Schema two = testing::two_table_schema();
    std::vector<Table> tables = two.tables();
    tables.push_back(metrics);
    auto schema = Schema::from_tables(tables);
    EXPECT_TRUE(schema.has_value());
    // If the schema was refused, the expectation above has already failed the test, and an empty
    // schema is returned so that the call still completes.
    return schema.value_or(Schema{});
}

// Gives each test its own database with three users, two of them named ann, and twenty metrics
// rows. The expected numbers in the tests follow from these rows, so a change here changes them: v
// sums to 10 * (1 + ... + 20) = 2100, and g takes the values 0, 1 and 2. The table pairs gets no
// rows.
class KitTransactionQueriesTest : public testing::KitDatabaseFixture {
protected:
    void SetUp() override {
        db_ = create_db(metrics_schema());
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the
        // database without checking it again.
        ASSERT_TRUE(db_);
        commit_rows(*db_, "users", {R"({"id": 1, "name": "ann"})", R"({"id": 2, "name": "bob"})", R"({"id": 3, "name": "ann"})"});
        std::vector<std::string> rows;
        for (int k = 1; k <= 20; ++k) {
            // For k = 7 this gives id 7, g 1, v 70 and f 7.5.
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
    // The filter reads id, which is not among the output columns, so it has to run before rows are
    // narrowed to name. It keeps ids 2, 3 and the staged 4.
    const Select names = select_of(R"({"table": "users", "columns": [{"column": "name"}], "order_by": [],
        "filter": {"gte": [{"column": "id"}, {"literal": {"int": 2}}]}})");
    auto plain = txn.select(names);
    ASSERT_TRUE(plain.has_value()) << plain.error().text();
    EXPECT_EQ(text_of(*plain), R"([{"name":"bob"},{"name":"ann"},{"name":"ann"}])");
    // This form also drops duplicates after narrowing: ids 3 and 4 both become ann, and one
    // remains, at the place of the first.
    auto distinct = txn.select_projected(names);
    ASSERT_TRUE(distinct.has_value());
    EXPECT_EQ(text_of(*distinct), R"([{"name":"bob"},{"name":"ann"}])");

    // A CTE named like a table hides it from the selects after it, and
    // distinct applies with CTEs too.
    std::vector<NamedSelect> ctes;
    // The body still reads the stored table of that name, plus the staged row, and yields ids 1, 3
    // and 4.
    ctes.push_back({"users", select_of(R"({"table": "users", "columns": [], "order_by": [],
        "filter": {"eq": [{"column": "name"}, {"literal": {"text": "ann"}}]}})")});
    // The final true asks for distinct rows. From the CTE's rows the filter keeps ids 3 and 4,
    // which collapse into one ann; bob would appear if the stored table were read instead.
    auto with = txn.select_with_ctes(ctes, names, true);
    ASSERT_TRUE(with.has_value()) << with.error().text();
    EXPECT_EQ(text_of(*with), R"([{"name":"ann"}])");
    // An empty column list returns whole rows, which shows exactly what the CTE holds; without
    // distinct, all three stay.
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
    // The twenty committed rows give 2100 and the staged one adds 1000.
    auto sum = txn.aggregate(aggregate_query("metrics", R"([{"func": "sum", "column": "v", "alias": "s"}])"));
    ASSERT_TRUE(sum.has_value()) << sum.error().text();
    EXPECT_EQ(text_of(*sum), R"([{"s":3100}])");
    // Only the staged row has id 21, so a count of 1 cannot come from committed data.
    auto count = txn.aggregate(aggregate_query("metrics", R"([{"func": "count", "alias": "n"}])",
                                               R"({"eq": [{"column": "id"}, {"literal": {"int": 21}}]})"));
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(text_of(*count), R"([{"n":1}])");
    // The staged row has g 0 and no user has id 0, so the left join keeps it with null under the
    // alias u.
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
    // A null filter means none; want is the answer for the twenty rows of SetUp.
    struct Case {
        const char* terms;
        const char* filter;
        const char* want;
    };
    // Worked from the rows: v > 150 holds for ids 16 to 20, so 5; ids 1 to 3 sum to 10 + 20 + 30 =
    // 60; the average is 2100 / 20 = 105.0.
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
    // Must begin before the commit further down, since the second loop expects this snapshot to
    // leave that row out.
    KitTransaction early = db_->begin();
    for (const Case& c : cases) {
        auto query = aggregate_query("metrics", c.terms, c.filter ? std::optional<std::string>(c.filter) : std::nullopt);
        auto fresh = early.aggregate(query);
        ASSERT_TRUE(fresh.has_value()) << c.terms << fresh.error().text();
        EXPECT_EQ(text_of(*fresh), c.want) << c.terms;
        // The evaluator alone, over the same rows.
        const TransactionRowSource source(early);
        // The context keeps only a pointer, so the source has to stay alive until the evaluator
        // returns.
        QueryContext context;
        context.source = &source;
        auto evaluated = execute_aggregate(context, query);
        ASSERT_TRUE(evaluated.has_value());
        EXPECT_EQ(text_of(*evaluated), c.want) << c.terms;
    }
    // Chosen to shift five of the eight answers if it leaked into the open snapshot: the count
    // would be 21, the sum 2105, the smallest f 0.25 and the distinct g values 4, and the average
    // would drop.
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
    // Begun after the commit, this transaction counts 20 + 1 rows; the staged user plays no part.
    auto count = txn.aggregate(aggregate_query("metrics", R"([{"func": "count", "alias": "n"}])"));
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(text_of(*count), R"([{"n":21}])");
    // The term list parses without a column, so the refusal comes from running the aggregate.
    auto refused = txn.aggregate(aggregate_query("metrics", R"([{"func": "sum", "alias": "s"}])"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "validation error: aggregate Sum requires a column");
    auto unknown = txn.aggregate(aggregate_query("nope", R"([{"func": "sum", "column": "v", "alias": "s"}])"));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message, "table nope not found");
    std::move(txn).rollback();
}

// A source that only ever reads whole rows, as the evaluator did before it
// read columns alone.
class WholeRowsOnly final : public RowSource {
public:
    // Keeps a reference only, so the wrapped source must outlive this object.
    explicit WholeRowsOnly(const RowSource& inner) : inner_(inner) {}
    KitResult<std::vector<KitRow>> rows(std::string_view table,
                                        const std::vector<core::QueryCondition>& conditions) const override {
        return inner_.rows(table, conditions);
    }
    // Forwarded so that both sources answer alike on which conditions they take; the two roads
    // then differ only in how much of a row is read.
    bool takes_conditions(std::string_view table) const override { return inner_.takes_conditions(table); }

private:
    const RowSource& inner_;
};

// Aggregates that read only the columns they need give what whole rows give:
// groups in first-row order, every term, nulls and mixed number forms, a
// filter the engine cannot take, at an earlier read point while later
// commits change, delete and add rows, before and after a compaction, and
// with the transaction's own writes.
TEST_F(KitTransactionQueriesTest, ColumnReadsAgreeWithWholeRows) {
    // Brings in null cells, a negative zero and 1e300 beside small numbers, where a different
    // order of adding or a lost sign could change the printed result.
    commit_rows(*db_, "metrics", {R"({"id": 30, "g": null, "v": null, "f": -0.0})", R"({"id": 31, "g": 2, "v": 7, "f": 1e300})"});
    const char* const terms =
        R"([{"func": "count", "alias": "n"}, {"func": "count", "column": "v", "alias": "nv"},
            {"func": "sum", "column": "v", "alias": "s"}, {"func": "avg", "column": "f", "alias": "a"},
            {"func": "min", "column": "f", "alias": "lo"}, {"func": "max", "column": "v", "alias": "hi"},
            {"func": "count", "column": "g", "alias": "dg", "distinct": true},
            {"func": "sum", "column": "f", "alias": "df", "distinct": true}])";
    // The second filter keeps ids 1 to 5 and 31 through v < 60, and id 30 through its null g.
    const char* const filters[] = {
        nullptr,
        R"({"or": [{"lt": [{"column": "v"}, {"literal": {"int": 60}}]}, {"is_null": {"column": "g"}}]})",
        R"({"ne": [{"column": "g"}, {"literal": {"int": 1}}]})",
    };
    const std::vector<std::vector<std::string>> groupings = {{}, {"g"}, {"g", "v"}};

    // Runs each filter with each grouping, nine queries a call, along three roads: column reads,
    // whole rows and the transaction's own aggregate. It shows only that the roads agree, not that
    // the answer is right. A failed ASSERT in here leaves the lambda alone, and the test carries
    // on after the call.
    const auto compare_roads = [&](const KitTransaction& txn, const char* when) {
        const TransactionRowSource source(txn);
        const WholeRowsOnly whole(source);
        for (const char* filter : filters) {
            for (const auto& group_by : groupings) {
                AggregateQuery query =
                    aggregate_query("metrics", terms, filter ? std::optional<std::string>(filter) : std::nullopt);
                query.group_by = group_by;
                QueryContext narrow_context;
                narrow_context.source = &source;
                QueryContext whole_context;
                whole_context.source = &whole;
                auto narrow = execute_aggregate(narrow_context, query);
                auto wide = execute_aggregate(whole_context, query);
                ASSERT_TRUE(narrow.has_value()) << narrow.error().text();
                ASSERT_TRUE(wide.has_value()) << wide.error().text();
                // Compared as text, so the order of groups and the form of numbers must match too.
                EXPECT_EQ(text_of(*narrow), text_of(*wide))
                    << when << " filter " << (filter ? filter : "none") << " groups " << group_by.size();
                auto through_txn = txn.aggregate(query);
                ASSERT_TRUE(through_txn.has_value());
                EXPECT_EQ(text_of(*through_txn), text_of(*wide)) << when;
            }
        }
    };

    KitTransaction early = db_->begin();
    compare_roads(early, "fresh");
    // Kept for the comparison after the compaction: the roads could all drift together and still
    // agree, which only an earlier answer reveals.
    auto before = early.aggregate(aggregate_query("metrics", terms));
    ASSERT_TRUE(before.has_value());

    // Changes one row, deletes one and adds one, all in a single commit while the earlier
    // transaction is open. Group 9 exists only from here on, so it must not show up in that
    // transaction's groups.
    KitTransaction writer = db_->begin();
    ASSERT_TRUE(writer.update("metrics", testing::value("4"), object(R"({"v": 4000, "g": 9})")));
    ASSERT_TRUE(writer.delete_row("metrics", testing::value("5")));
    ASSERT_TRUE(writer.insert("metrics", object(R"({"id": 40, "g": 9, "v": 1, "f": 2.5})")));
    ASSERT_TRUE(std::move(writer).commit());
    compare_roads(early, "after a later commit");
    // Compacts while the earlier transaction is still open, so the row versions it reads, such as
    // id 5 and the old id 4, must remain readable to it.
    ASSERT_TRUE(compact_table(*db_, "metrics"));
    compare_roads(early, "after a compaction");
    auto still = early.aggregate(aggregate_query("metrics", terms));
    ASSERT_TRUE(still.has_value());
    EXPECT_EQ(text_of(*still), text_of(*before));
    std::move(early).rollback();

    // A table without rows: one group of nothing without grouping, no
    // groups with it.
    KitTransaction empty = db_->begin();
    // SetUp puts nothing into pairs, which makes it the empty table for this case.
    AggregateQuery none = aggregate_query("pairs", R"([{"func": "count", "alias": "n"}, {"func": "sum", "column": "v", "alias": "s"}])");
    auto ungrouped = empty.aggregate(none);
    ASSERT_TRUE(ungrouped.has_value()) << ungrouped.error().text();
    EXPECT_EQ(text_of(*ungrouped), R"([{"n":0,"s":null}])");
    none.group_by = {"b"};
    auto grouped = empty.aggregate(none);
    ASSERT_TRUE(grouped.has_value()) << grouped.error().text();
    EXPECT_EQ(text_of(*grouped), "[]");
    std::move(empty).rollback();

    // Starts from the compacted table and does see the committed changes, so the roads are
    // compared on the new rows too.
    KitTransaction later = db_->begin();
    compare_roads(later, "compacted");
    // The row joins the existing group g = 0 but opens a new one for g and v together, as no other
    // row pairs 0 with 5.
    ASSERT_TRUE(later.insert("metrics", object(R"({"id": 41, "g": 0, "v": 5, "f": 0.5})")));
    compare_roads(later, "with a staged insert");
    std::move(later).rollback();
}

}  // namespace
}  // namespace rerazuder::kit
