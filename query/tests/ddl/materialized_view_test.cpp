// CREATE TABLE AS SELECT, CREATE MATERIALIZED VIEW and REFRESH over a real
// database: which definitions get an incremental plan, how source rows and
// change events fold into group states, the refresh roads, cancellation and
// concurrent refreshes.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/include/catalog.h"
#include "core/include/database/catalog_access.h"
#include "core/include/database/table_lookup.h"
#include "query/src/ddl/incremental_plan.h"
#include "query/src/ddl/view_delta.h"
#include "query/src/ddl/view_state.h"
#include "query/src/parser/parser.h"
#include "query/src/parser/printer.h"
#include "query/tests/ddl/ddl_session_fixture.h"

namespace rerazuder::query {
namespace {

using ddl::test::DdlStatements;
namespace json = platform::json;

// Flattens a plan into one comparable line. In "src group=2->1 count@2 sum(3)@3 count=2" source
// column 2 is the group and lands in view column 1, the count lands in column 2, the sum of source
// column 3 in column 3, and the last number names the view column that holds the group's row
// count.
std::string plan_text(const core::IncrementalAggregateView& plan) {
    std::string out = plan.source_table + " group=" + std::to_string(plan.group_column) +
                      "->" + std::to_string(plan.group_output_column);
    for (const auto& output : plan.outputs) {
        if (const auto* sum = std::get_if<core::SumAggregate>(&output.kind)) {
            out += " sum(" + std::to_string(sum->source_column) + ")@" + std::to_string(output.output_column);
        } else {
            // Any output that is not a sum prints as a count.
            out += " count@" + std::to_string(output.output_column);
        }
    }
    return out + " count=" + std::to_string(plan.count_output_column);
}

// BIGINT columns c1, c2 and so on, with ids counted from 1, so an output's column id equals its
// place in the SELECT list.
std::vector<core::ColumnDef> view_columns(std::size_t count) {
    std::vector<core::ColumnDef> columns;
    for (std::size_t i = 0; i < count; ++i) {
        core::ColumnDef column;
        column.id = static_cast<std::uint16_t>(i + 1);
        column.name = "c" + std::to_string(i + 1);
        column.ty = core::TypeId(core::TypeKind::Int64);
        columns.push_back(column);
    }
    return columns;
}

// Each test starts with an empty src. Its column ids follow the declaration: id 1, g 2, v 3, r 4,
// nv 5, s 6; hand-made plans and rows use these numbers directly, so reordering the columns breaks
// them. The mix of types and the one nullable column nv serve the plan test, which needs columns
// that do not qualify.
class MaterializedViews : public DdlStatements {
protected:
    void SetUp() override {
        DdlStatements::SetUp();
        ok("CREATE TABLE src (id BIGINT PRIMARY KEY, g BIGINT NOT NULL, v BIGINT NOT NULL, r DOUBLE NOT NULL, "
           "nv BIGINT, s TEXT NOT NULL)");
    }

    // "none", the plan, or "error: " and the text.
    std::string plan_of(const std::string& definition) {
        // Only the plan is built here; no view is created, so many definitions can be tried
        // against the same database.
        auto parsed = sql::parse_sql(definition);
        if (!parsed) return "parse: " + parsed.error().to_string();
        const auto* query = std::get_if<sql::Box<sql::Query>>(&parsed->front().node);
        if (query == nullptr) return "not a query";
        // A body that is no plain SELECT, such as a UNION, has no projection to count; one column
        // is enough because such a query gets no plan.
        const std::size_t items = (*query)->body->as<sql::Select>() != nullptr
                                      ? (*query)->body->as<sql::Select>()->projection.size()
                                      : 1;
        auto plan = ddl::build_incremental_view_plan(*db(), "mv", **query, view_columns(items));
        if (!plan) return "error: " + to_string(plan.error());
        // There are three outcomes: an error, success without a plan, and a plan. "none" is
        // therefore not a failure.
        return *plan ? plan_text(**plan) : "none";
    }

    std::optional<core::MaterializedViewEntry> entry(const std::string& name) {
        return core::materialized_view_by_name(*db(), name);
    }

    // A missing table is recorded as a failure and gives 0, so the calling test goes on to its own
    // comparisons.
    std::uint64_t table_id(const std::string& name) {
        auto id = core::table_id_by_name(db()->core(), name);
        EXPECT_TRUE(id);
        return id ? *id : 0;
    }

    // Names of the tables that hold a query's rows while they are staged. Tests expect an empty
    // list after a statement ends, whether it succeeded or was cancelled.
    std::vector<std::string> building_tables() {
        std::vector<std::string> names;
        for (const auto& table : core::catalog_snapshot(*db()).tables) {
            if (table.name.starts_with("__rerazuder_ctas_build_")) names.push_back(table.name);
        }
        return names;
    }
};

TEST_F(MaterializedViews, OnlyAGroupedCountAndSumOverOneTableGetsAPlan) {
    ok("CREATE TABLE other (id BIGINT PRIMARY KEY, g BIGINT NOT NULL)");
    struct Case {
        const char* definition;
        const char* plan;
    };
    // A plan needs a single NOT NULL group column that is also selected, exactly one COUNT(*), and
    // sums over NOT NULL BIGINT columns. Aliases and ORDER BY do not matter. A DOUBLE or nullable
    // column rules the plan out both as group and as SUM input, while a TEXT group is accepted.
    // Unknown columns and qualified table names are errors instead of "none"; the upper-case G is
    // unknown because column names are matched by case here.
    const Case cases[] = {
        {"SELECT g, COUNT(*), SUM(v) FROM src GROUP BY g", "src group=2->1 count@2 sum(3)@3 count=2"},
        {"SELECT g AS k, SUM(v) AS s, count(*) AS n FROM src AS t GROUP BY t.g ORDER BY k",
         "src group=2->1 sum(3)@2 count@3 count=3"},
        {"SELECT s, COUNT(*) FROM src GROUP BY s", "src group=6->1 count@2 count=2"},
        {"SELECT g, SUM(v) FROM src GROUP BY g", "none"},
        {"SELECT g, COUNT(*), COUNT(*) FROM src GROUP BY g", "none"},
        {"SELECT g, COUNT(*) FROM src WHERE v > 0 GROUP BY g", "none"},
        {"SELECT src.g, COUNT(*) FROM src JOIN other ON src.id = other.id GROUP BY src.g", "none"},
        {"SELECT g, COUNT(*), AVG(v) FROM src GROUP BY g", "none"},
        {"SELECT g, COUNT(v) FROM src GROUP BY g", "none"},
        {"SELECT g, COUNT(*), SUM(DISTINCT v) FROM src GROUP BY g", "none"},
        {"SELECT g, COUNT(*), SUM(r) FROM src GROUP BY g", "none"},
        {"SELECT g, COUNT(*), SUM(nv) FROM src GROUP BY g", "none"},
        {"SELECT nv, COUNT(*) FROM src GROUP BY nv", "none"},
        {"SELECT r, COUNT(*) FROM src GROUP BY r", "none"},
        {"SELECT g, COUNT(*) FROM src GROUP BY g, v", "none"},
        {"SELECT v, COUNT(*) FROM src GROUP BY g", "none"},
        {"SELECT g, COUNT(*) FROM src GROUP BY g LIMIT 3", "none"},
        {"WITH w AS (SELECT * FROM src) SELECT g, COUNT(*) FROM w GROUP BY g", "none"},
        {"SELECT g, COUNT(*) FROM src GROUP BY g UNION SELECT g, COUNT(*) FROM src GROUP BY g", "none"},
        {"SELECT g, COUNT(*) FROM mv GROUP BY g", "none"},
        {"SELECT G, COUNT(*) FROM src GROUP BY G", "error: schema error: unknown aggregate group column G"},
        {"SELECT g, COUNT(*), SUM(x) FROM src GROUP BY g", "error: schema error: unknown aggregate SUM column x"},
        {"SELECT g, COUNT(*) FROM main.src GROUP BY g",
         "error: schema error: only unqualified object names are supported: main.src"},
    };
    for (const Case& c : cases) EXPECT_EQ(plan_of(c.definition), c.plan) << c.definition;
}

// Fills only the group column 2 and the summed column 3. A missing group is stored as an explicit
// NULL, not left out. The value is passed as it is, so a test can put a DOUBLE where the plan
// expects a BIGINT.
core::Row source_row(std::uint64_t id, std::optional<std::int64_t> g, core::Value v) {
    core::Row row;
    row.row_id = core::RowId{id};
    if (g) row.columns.emplace(2, core::Value::int64(*g));
    else row.columns.emplace(2, core::Value::null());
    row.columns.emplace(3, std::move(v));
    return row;
}

// The plan of SELECT g, COUNT(*), SUM(v) made by hand, so folding can be tested without creating a
// view. The table id matters to the change events, which are matched against it.
core::IncrementalAggregateView sum_plan(std::uint64_t table_id) {
    core::IncrementalAggregateView plan;
    plan.source_table = "src";
    plan.source_table_id = table_id;
    plan.group_column = 2;
    plan.group_output_column = 1;
    plan.outputs = {{2, core::CountAggregate{}}, {3, core::SumAggregate{3}}};
    plan.count_output_column = 2;
    return plan;
}

TEST_F(MaterializedViews, TheStateScanFoldsRowsAndRefusesWhatItCannotHold) {
    const auto plan = sum_plan(1);
    struct Case {
        std::vector<core::Row> rows;
        const char* outcome;
    };
    // In the first case 5 and 7 fall into group 1, giving 2 rows and a sum of 12, and group 2 gets
    // one row with -1. In the third, INT64_MAX plus 1 must be refused, not wrapped around.
    const Case cases[] = {
        {{source_row(1, 1, core::Value::int64(5)), source_row(2, 1, core::Value::int64(7)),
          source_row(3, 2, core::Value::int64(-1))},
         "1:2,12 2:1,-1"},
        {{source_row(1, std::nullopt, core::Value::int64(5))},
         "rerazuder error: invalid argument: incremental group column cannot be NULL"},
        {{source_row(1, 1, core::Value::int64(INT64_MAX)), source_row(2, 1, core::Value::int64(1))},
         "rerazuder error: invalid argument: integer overflow"},
        {{source_row(1, 1, core::Value::float64(1.5))},
         "rerazuder error: invalid argument: incremental SUM input must be BIGINT"},
    };
    for (const Case& c : cases) {
        ddl::GroupStates groups;
        // The byte count runs along with the groups from row to row, so both start afresh for each
        // case.
        std::uint64_t bytes = 0;
        std::string outcome;
        for (const core::Row& row : c.rows) {
            if (auto folded = ddl::fold_row_into_view_groups(plan, row, groups, bytes); !folded) {
                outcome = to_string(folded.error());
                break;
            }
        }
        if (outcome.empty()) {
            // The expected text lists group 1 before group 2, so it also depends on the order in
            // which the groups are walked.
            for (const auto& [key, state] : groups) {
                if (!outcome.empty()) outcome += " ";
                outcome += std::to_string(state.group_value.as_int64()) + ":" + std::to_string(state.count) + "," +
                           std::to_string(state.sums.at(3));
            }
        }
        EXPECT_EQ(outcome, c.outcome);
    }
    // The group limit: the 100000th group fits, the next one does not.
    ddl::GroupStates groups;
    std::uint64_t bytes = 0;
    for (std::int64_t g = 0; g < 100'000; ++g) {
        ASSERT_TRUE(ddl::fold_row_into_view_groups(plan, source_row(1, g, core::Value::int64(1)), groups, bytes));
    }
    // Group -1 has not been seen before, so it would be number 100001. A row of a group already
    // present would not test the limit.
    auto refused = ddl::fold_row_into_view_groups(plan, source_row(1, -1, core::Value::int64(1)), groups, bytes);
    ASSERT_FALSE(refused);
    EXPECT_NE(to_string(refused.error()).find("incremental materialized view exceeds limit of 100000 groups"),
              std::string::npos);
    // Pins the exact estimate for one set of inputs, so a change to its formula shows up here.
    EXPECT_EQ(ddl::estimate_group_state_bytes(10, core::Value::int64(1), 2), 234u);
}

json::JsonValue rows_json(const std::vector<core::Row>& rows) {
    json::JsonArray array;
    for (const core::Row& row : rows) array.push_back(*row.serialize());
    return json::JsonValue(std::move(array));
}

// The payload of a put is the bare array of rows, while put_run wraps the same array in an object
// under "rows".
ddl::ViewChange put(std::uint64_t table, std::vector<core::Row> rows) {
    return {table, "put", rows_json(rows)};
}

ddl::ViewChange put_run(std::uint64_t table, std::vector<core::Row> rows) {
    json::JsonObject object;
    object.emplace("rows", rows_json(rows));
    return {table, "put_run", json::JsonValue(std::move(object))};
}

// The number of removed ids is given apart from the before rows, so a test can build a delete
// whose before rows are incomplete. The ids are just 0, 1, 2 and do not match the rows' own ids.
ddl::ViewChange removal(std::uint64_t table, std::vector<core::Row> before, std::size_t ids) {
    json::JsonObject object;
    json::JsonArray row_ids;
    for (std::size_t i = 0; i < ids; ++i) row_ids.push_back(json::JsonValue(static_cast<std::uint64_t>(i)));
    object.emplace("row_ids", json::JsonValue(std::move(row_ids)));
    object.emplace("before", rows_json(before));
    return {table, "delete", json::JsonValue(std::move(object))};
}

TEST_F(MaterializedViews, ChangeEventsFoldIntoGroupDeltasOrDecline) {
    const auto plan = sum_plan(7);
    const auto row = [](std::uint64_t id, std::int64_t g, std::int64_t v) {
        return source_row(id, g, core::Value::int64(v));
    };
    struct Case {
        const char* name;
        std::vector<ddl::ViewChange> changes;
        const char* outcome;
    };
    // Deltas are signed and a group that cancels out stays listed: a put and a delete of the same
    // row give "1:0,0". An update that moves a row from group 1 to group 2 gives -1 and -5 on one
    // side and 1 and 5 on the other. The delete with two ids but one before row declines, since
    // one removed row's group and value are unknown. NULL groups, overflow and non-integer inputs,
    // which are errors in the state scan, only decline here.
    const Case cases[] = {
        {"put and put_run count up", {put(7, {row(1, 1, 5), row(2, 1, 7)}), put_run(7, {row(3, 2, 4)})},
         "1:2,12 2:1,4"},
        {"a delete counts down by its before rows", {put(7, {row(1, 1, 5)}), removal(7, {row(1, 1, 5)}, 1)},
         "1:0,0"},
        {"an update is a delete and a put", {removal(7, {row(1, 1, 5)}, 1), put(7, {row(1, 2, 5)})},
         "1:-1,-5 2:1,5"},
        {"other tables and unknown operations are skipped",
         {put(8, {row(1, 1, 5)}), {7, "put_index", std::nullopt}, put(7, {row(1, 3, 1)})}, "3:1,1"},
        {"a truncate declines", {put(7, {row(1, 1, 5)}), {7, "truncate", std::nullopt}}, "declined"},
        {"a delete without its before rows declines", {removal(7, {row(1, 1, 5)}, 2)}, "declined"},
        {"a put without rows declines", {{7, "put", std::nullopt}}, "declined"},
        {"a NULL group declines", {put(7, {source_row(1, std::nullopt, core::Value::int64(1))})}, "declined"},
        {"a SUM overflow declines", {put(7, {row(1, 1, INT64_MAX), row(2, 1, 1)})}, "declined"},
        {"a SUM input that is no integer declines", {put(7, {source_row(1, 1, core::Value::float64(1))})},
         "declined"},
    };
    auto registered = register_query(*session_->registry, session_->observer, QueryRegistration{});
    ASSERT_TRUE(registered);
    for (const Case& c : cases) {
        ddl::GroupDeltas deltas;
        auto folded = ddl::fold_view_changes(*session_, plan, c.changes, deltas, *registered);
        // A decline is a successful result holding false, so an error here fails the test even for
        // the cases that expect "declined".
        ASSERT_TRUE(folded) << to_string(folded.error());
        std::string outcome;
        if (!*folded) {
            outcome = "declined";
        } else {
            for (const auto& [key, delta] : deltas) {
                if (!outcome.empty()) outcome += " ";
                outcome += std::to_string(delta.group_value.as_int64()) + ":" + std::to_string(delta.count) + "," +
                           std::to_string(delta.sums.at(3));
            }
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }
}

// Every kind of value the typer gives lands in a column that takes it, at
// CREATE and again at a rerun of the same query.
TEST_F(MaterializedViews, ATableFromAQueryTakesEveryResultTypeAndARerunFitsIt) {
    // nv is NULL in the first row and 3 in the second, so its column must take both.
    ok("INSERT INTO src VALUES (1, 1, 5, 0.5, NULL, 'a'), (2, 2, 7, 1.5, 3, 'b')");
    const std::string query =
        "SELECT id, CAST(g AS INT) AS i, r, s, v > 6 AS b, nv, TIMESTAMP '2024-01-02 03:04:05' AS at, "
        "DATE '2024-01-02' AS d, COUNT(*) OVER () AS n FROM src";
    ok("CREATE TABLE typed AS " + query);
    EXPECT_EQ(shown("SELECT id, i, r, s, nv, n FROM typed ORDER BY id"),
              "1,1,0.500000,a,null,2 | 2,2,1.500000,b,3,2");
    // COUNT(*) OVER () counts all source rows, so n goes from 2 to 3 in every row after the insert
    // and refresh. This shows that the old rows were computed again too, not just the new one
    // added.
    ok("CREATE MATERIALIZED VIEW typed_view AS " + query);
    ok("INSERT INTO src VALUES (3, 3, 9, 2.5, NULL, 'c')");
    ok("REFRESH MATERIALIZED VIEW typed_view");
    EXPECT_EQ(shown("SELECT id, i, s, n FROM typed_view ORDER BY id"), "1,1,a,3 | 2,2,b,3 | 3,3,c,3");
    EXPECT_TRUE(building_tables().empty());
}

TEST_F(MaterializedViews, TheStoredDefinitionIsThePrintersTextAndParsesBackToItself) {
    ok("INSERT INTO src VALUES (1, 1, 5, 0.5, NULL, 'a'), (2, 1, 7, 0.5, NULL, 'b')");
    ok("CREATE MATERIALIZED VIEW mv AS SELECT g, COUNT(*) AS n, SUM(v) AS s FROM src GROUP BY g ORDER BY g");
    auto stored = entry("mv");
    ASSERT_TRUE(stored);
    auto parsed = sql::parse_sql(stored->query);
    ASSERT_TRUE(parsed);
    // Printing the parsed text must give the very same text, so the definition does not drift when
    // it is read and written again.
    EXPECT_EQ(sql::to_sql(parsed->front()), stored->query);
    ASSERT_TRUE(stored->incremental);
    EXPECT_TRUE(stored->incremental->checkpoint_event_id.ends_with(":4294967295"));
    EXPECT_EQ(plan_text(*stored->incremental), "src group=2->1 count@2 sum(3)@3 count=2");
    EXPECT_EQ(shown("SELECT g, n, s FROM mv"), "1,2,12");
    EXPECT_TRUE(building_tables().empty());
}

// The incremental road is followed through hand edits of the view's table, which make visible
// whether a refresh used the delta or rebuilt everything.
TEST_F(MaterializedViews, TheDeltaFoldsOnlyTheTouchedGroupsAndADeclineRebuilds) {
    ok("INSERT INTO src VALUES (1, 1, 5, 0, NULL, 'a'), (2, 2, 7, 0, NULL, 'b')");
    ok("CREATE MATERIALIZED VIEW mv AS SELECT g, COUNT(*) AS n, SUM(v) AS s FROM src GROUP BY g");
    const std::uint64_t view_table = table_id("mv");
    // A hand-made change to an untouched group's row survives a delta (only
    // touched groups are read and written) and goes with a rebuild.
    ok("UPDATE mv SET s = 999 WHERE g = 2");
    ok("INSERT INTO src VALUES (3, 1, 10, 0, NULL, 'c')");
    ok("REFRESH MATERIALIZED VIEW mv");
    // Group 1 grows from 5 to 15 with 2 rows. The 999 is still there, which proves that group 2
    // was not written.
    EXPECT_EQ(shown("SELECT g, n, s FROM mv ORDER BY g"), "1,2,15 | 2,1,999");
    // A truncate event makes the delta decline, so the refresh rebuilds: the 999 and the whole of
    // group 1 disappear, and only the new row of group 2 remains.
    ok("TRUNCATE src");
    ok("INSERT INTO src VALUES (4, 2, 1, 0, NULL, 'd')");
    ok("REFRESH MATERIALIZED VIEW mv");
    EXPECT_EQ(shown("SELECT g, n, s FROM mv ORDER BY g"), "2,1,1");
    // A rebuild of a view with a plan keeps the table and its id, unlike the rerun of a view
    // without one.
    EXPECT_EQ(table_id("mv"), view_table);
    // A view row whose COUNT was made NULL by hand makes the delta decline.
    ok("INSERT INTO src VALUES (5, 2, 2, 0, NULL, 'e')");
    // The insert above touches group 2, so the delta has to read this row. The rebuild then counts
    // from the source: 2 rows, 1 + 2 = 3.
    ok("UPDATE mv SET n = NULL WHERE g = 2");
    ok("REFRESH MATERIALIZED VIEW mv");
    EXPECT_EQ(shown("SELECT g, n, s FROM mv ORDER BY g"), "2,2,3");
}

// ALTER TABLE rebuilds the source under a new id that the plan follows;
// the copy's chunks must not count as new rows, nor changes made before the
// rebuild be lost.
TEST_F(MaterializedViews, ARebuiltSourceIsFoldedExactly) {
    ok("INSERT INTO src VALUES (1, 1, 5, 0, NULL, 'a'), (2, 2, 7, 0, NULL, 'b')");
    ok("CREATE MATERIALIZED VIEW mv AS SELECT g, COUNT(*) AS n, SUM(v) AS s FROM src GROUP BY g");
    // One change before the rebuild and one after it: group 1 becomes 5 + 1 = 6 and group 2
    // becomes 7 + 2 = 9. The second insert has one value fewer because r is gone.
    ok("INSERT INTO src VALUES (3, 1, 1, 0, NULL, 'c')");
    ok("ALTER TABLE src DROP COLUMN r");
    ok("INSERT INTO src VALUES (4, 2, 2, NULL, 'd')");
    ok("REFRESH MATERIALIZED VIEW mv");
    const std::string fresh = shown("SELECT g, COUNT(*) AS n, SUM(v) AS s FROM src GROUP BY g ORDER BY g");
    // The source's own answer is pinned first, so the view is not compared with a wrong reference.
    EXPECT_EQ(fresh, "1,2,6 | 2,2,9");
    EXPECT_EQ(shown("SELECT g, n, s FROM mv ORDER BY g"), fresh);
    // A second refresh must fold this one row only, giving 9 + 1 = 10 and 3 rows; folding the
    // earlier changes again would make both numbers too large.
    ok("INSERT INTO src VALUES (5, 2, 1, NULL, 'e')");
    ok("REFRESH MATERIALIZED VIEW mv");
    EXPECT_EQ(shown("SELECT g, n, s FROM mv ORDER BY g"), "1,2,6 | 2,3,10");
}

TEST_F(MaterializedViews, AViewWithoutAPlanIsRunAgainIntoANewTable) {
    ok("INSERT INTO src VALUES (1, 1, 5, 0, NULL, 'a')");
    ok("CREATE MATERIALIZED VIEW wide AS SELECT id, v FROM src WHERE v > 1");
    auto stored = entry("wide");
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->incremental);
    // Read before the refresh, which puts a new table under the same name. The row with v = 0
    // fails the WHERE clause and must not appear.
    const std::uint64_t before = table_id("wide");
    ok("INSERT INTO src VALUES (2, 1, 9, 0, NULL, 'b'), (3, 1, 0, 0, NULL, 'c')");
    ok("REFRESH MATERIALIZED VIEW wide");
    EXPECT_EQ(shown("SELECT id, v FROM wide ORDER BY id"), "1,5 | 2,9");
    EXPECT_NE(table_id("wide"), before);
    EXPECT_GT(entry("wide")->last_refresh_epoch, 0u);
    EXPECT_TRUE(building_tables().empty());
}

TEST_F(MaterializedViews, ACancellationBeforeThePublicationLeavesNothing) {
    ok("INSERT INTO src VALUES (1, 1, 5, 0, NULL, 'a'), (2, 1, 7, 0, NULL, 'b')");
    // Requests a cancellation from inside the running statement at a chosen event, which makes the
    // moment exact and needs no second thread or sleep. The query to cancel is known only once the
    // statement has been registered, so before_run fills in running; until then events are
    // ignored.
    class CancelAt final : public core::SqlExecutionObserver {
    public:
        explicit CancelAt(std::uint8_t event) : event_(event) {}
        void notify(std::uint8_t event) override {
            if (event == event_ && running != nullptr) {
                running->control->request_cancel(core::CancellationReason::ClientRequest);
            }
        }
        const RegisteredQuery* running = nullptr;

    private:
        std::uint8_t event_;
    };
    // Event 5 is the interrupt check before the first staged row.
    auto early = std::make_shared<CancelAt>(5);
    session_->observer.install(early);
    before_run = [&](const RegisteredQuery& query) { early->running = &query; };
    auto cancelled = run("CREATE TABLE c AS SELECT id, v FROM src");
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is(QueryError::Kind::QueryCancelled)) << to_string(cancelled.error());
    // Neither the named table nor a staging table may remain.
    EXPECT_FALSE(core::table_id_by_name(db()->core(), "c"));
    EXPECT_TRUE(building_tables().empty());

    // Event 8: commit-critical; the publication goes through.
    auto late = std::make_shared<CancelAt>(8);
    session_->observer.install(late);
    before_run = [&](const RegisteredQuery& query) { late->running = &query; };
    auto published = run("CREATE TABLE c AS SELECT id, v FROM src");
    // The observer and the hook are removed first, so that the queries of the checks below do not
    // run under them.
    session_->observer.install(nullptr);
    before_run = nullptr;
    EXPECT_TRUE(last_->control->commit_progress().fields.committed);
    // Either result is allowed once the commit has happened, but an error must then say
    // committed=true so the caller does not take the table for missing. In both cases the rows
    // must be readable.
    if (!published) {
        EXPECT_NE(to_string(published.error()).find("committed=true"), std::string::npos)
            << to_string(published.error());
    }
    EXPECT_EQ(shown("SELECT id, v FROM c ORDER BY id"), "1,5 | 2,7");
    EXPECT_TRUE(building_tables().empty());

    // A rerun cancelled while it stages keeps the view as it was; a delta
    // cancelled at its commit point commits.
    ok("CREATE MATERIALIZED VIEW wide AS SELECT id, v FROM src WHERE v > 0");
    ok("CREATE MATERIALIZED VIEW mv AS SELECT g, COUNT(*) AS n, SUM(v) AS s FROM src GROUP BY g");
    ok("INSERT INTO src VALUES (3, 1, 9, 0, NULL, 'c')");
    session_->observer.install(early);
    // The observer still points at the query of its earlier run, so the hook has to be set again
    // before it is reused.
    before_run = [&](const RegisteredQuery& query) { early->running = &query; };
    auto rerun = run("REFRESH MATERIALIZED VIEW wide");
    ASSERT_FALSE(rerun);
    EXPECT_TRUE(rerun.error().is(QueryError::Kind::QueryCancelled)) << to_string(rerun.error());
    session_->observer.install(nullptr);
    before_run = nullptr;
    // The row with id 3 is already in the source, so its absence shows that the view kept its old
    // contents.
    EXPECT_EQ(shown("SELECT id, v FROM wide ORDER BY id"), "1,5 | 2,7");
    EXPECT_TRUE(building_tables().empty());
    session_->observer.install(late);
    before_run = [&](const RegisteredQuery& query) { late->running = &query; };
    auto delta = run("REFRESH MATERIALIZED VIEW mv");
    session_->observer.install(nullptr);
    before_run = nullptr;
    EXPECT_TRUE(last_->control->commit_progress().fields.committed);
    if (!delta) {
        EXPECT_NE(to_string(delta.error()).find("committed=true"), std::string::npos) << to_string(delta.error());
    }
    // All three rows are folded in: 5 + 7 + 9 = 21.
    EXPECT_EQ(shown("SELECT g, n, s FROM mv"), "1,3,21");
}

// Two sessions refresh the same view over and over while a third inserts
// into its source: every insert ends up in the view exactly once.
TEST_F(MaterializedViews, ConcurrentRefreshesLoseNoCommit) {
    // The first definition gets a plan and refreshes by delta; the second has a WHERE clause, so
    // it has no plan and swaps in a new table each time. No inserted v is negative, so the filter
    // drops nothing and both views must match the same query.
    for (const char* definition : {"SELECT g, COUNT(*) AS n, SUM(v) AS s FROM src GROUP BY g",
                                   "SELECT g, COUNT(*) AS n, SUM(v) AS s FROM src WHERE v >= 0 GROUP BY g"}) {
        ok("DROP MATERIALIZED VIEW IF EXISTS mv");
        // The second round inserts the same primary keys again, so the source must be emptied.
        ok("TRUNCATE src");
        ok(std::string("CREATE MATERIALIZED VIEW mv AS ") + definition);
        // Gives the error text, or an empty string on success, so the threads report through plain
        // strings and the checks stay in the main thread.
        const auto run_on = [](const std::shared_ptr<SqlSession>& session, const std::string& text) -> std::string {
            auto registered = register_query(*session->registry, session->observer, QueryRegistration{});
            if (!registered) return to_string(registered.error());
            auto finished = execute_registered_statement(session, text, *registered);
            if (!finished) return to_string(finished.error());
            (void)finished->control()->transition(QueryState::Serializing, QueryState::Completed);
            (void)finished->complete_registered_query();
            return "";
        };
        std::vector<std::shared_ptr<SqlSession>> sessions;
        // One session for each thread. They are opened before any thread starts, because a failed
        // ASSERT returns from the test, and destroying a running std::thread ends the process.
        for (int i = 0; i < 3; ++i) {
            auto session = open_sql_session(db());
            ASSERT_TRUE(session);
            sessions.push_back(*session);
        }
        // The flag lets one failing thread stop the loops of the others. Each thread writes only
        // its own slot of errors, and the slots are read after the join, so they need no lock.
        std::atomic<bool> failed{false};
        std::vector<std::string> errors(3);
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            // A swap of the view's table is a catalog change: an insert
            // committing beside it may be refused as a conflict, and then
            // nothing of it is kept; it is tried again.
            for (int i = 0; i < 300 && !failed; ++i) {
                std::string error;
                // Success and any error other than a conflict end the attempts at once. After 50
                // conflicts in a row the last one is reported as the failure.
                for (int attempt = 0; attempt < 50; ++attempt) {
                    error = run_on(sessions[0], "INSERT INTO src VALUES (" + std::to_string(i) + ", " +
                                                    std::to_string(i % 7) + ", " + std::to_string(i) + ", 0, NULL, 'x')");
                    if (error.find("transaction conflict") == std::string::npos) break;
                }
                if (!error.empty()) errors[0] = error, failed = true;
            }
        });
        for (int r = 1; r <= 2; ++r) {
            // r is captured by value because the loop changes it while the thread runs.
            threads.emplace_back([&, r] {
                for (int i = 0; i < 20 && !failed; ++i) {
                    std::string error = run_on(sessions[r], "REFRESH MATERIALIZED VIEW mv");
                    if (!error.empty()) errors[r] = error, failed = true;
                }
            });
        }
        for (auto& thread : threads) thread.join();
        for (const std::string& error : errors) EXPECT_EQ(error, "") << definition;
        // Inserts may have committed after the last refresh in the threads, so one more brings the
        // view up to date. A lost or doubled change would then show as a different count or sum in
        // one of the seven groups.
        ok("REFRESH MATERIALIZED VIEW mv");
        EXPECT_EQ(shown("SELECT g, n, s FROM mv ORDER BY g"),
                  shown("SELECT g, COUNT(*) AS n, SUM(v) AS s FROM src GROUP BY g ORDER BY g"))
            << definition;
        EXPECT_TRUE(building_tables().empty());
    }
}

}  // namespace
}  // namespace rerazuder::query
