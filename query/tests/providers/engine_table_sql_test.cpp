// SELECTs over engine tables, from their text through the binder, the
// translator and SQLite, read through the providers.

#include <gtest/gtest.h>

#include <limits>

#include "query/src/providers/engine_table.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/sqlite/sqlite_executor.h"
#include "query/src/translate/translator.h"
#include "query/tests/providers/provider_fixture.h"
#include "query/tests/support/query_fixtures.h"

namespace rerazuder::query::providers {
namespace {

using namespace test;

// GoogleTest builds the fixture anew for each test, so rows or tables that one test adds never
// reach the next. SetUp fills the table and registers it with the executor, and run takes one
// statement from its text to its printed rows.
class EngineTableSqlTest : public ProviderDatabase {
protected:
    void SetUp() override {
        create("t", {column(1, "id", type(core::TypeKind::Int64), true), column(2, "name", type(core::TypeKind::Bytes)),
                     column(3, "price", type(core::TypeKind::Float64))});
        // Ids and names sort differently, which lets an ORDER BY name be told apart from insertion
        // order. The fourth row carries no cell for column 3, so its price reads as NULL.
        insert("t", {{cell(1, core::Value::int64(1)), cell(2, text("pear")), cell(3, core::Value::float64(1.5))},
                     {cell(1, core::Value::int64(2)), cell(2, text("apple")), cell(3, core::Value::float64(2.0))},
                     {cell(1, core::Value::int64(3)), cell(2, text("fig")), cell(3, core::Value::float64(0.5))},
                     {cell(1, core::Value::int64(4)), cell(2, text("date"))}});
        SqliteExecutor::Parts parts;
        parts.tables = engine_table_relations(db());
        parts.planner = translate::plan_sql;
        auto opened = SqliteExecutor::open(std::move(parts));
        ASSERT_TRUE(opened.has_value()) << to_string(opened.error());
        executor_ = *opened;
        ASSERT_TRUE(executor_->register_session_functions().has_value());
        ASSERT_TRUE(executor_->register_table("t", handle("t")).has_value());
    }

    // The result rows joined by " / " across batches, or the error's text.
    std::string run(const std::string& sql, SqlLimits limits = {}) {
        // The scope stays alive until run returns, so it spans translating, preparing and
        // executing alike.
        TaskLocalScope scope(limits, query_);
        // Names resolve against the executor's catalog, so a table must be registered before a
        // statement can mention it.
        auto translation = translate::plan_sql(sql, executor_->catalog());
        if (!translation) return "error: " + to_string(translation.error());
        auto plan = executor_->prepare(std::move(*translation));
        if (!plan) return "error: " + to_string(plan.error());
        auto batches = executor_->execute(PlannedQuery(*plan), query_, limits);
        if (!batches) return "error: " + to_string(batches.error());
        std::string out;
        // Empty batches are skipped, so a query without rows gives an empty string. The " | " in
        // the expected texts comes from shown, within one batch.
        for (const auto& batch : *batches) {
            if (batch->num_rows() == 0) continue;
            if (!out.empty()) out += " / ";
            out += shown(*batch);
        }
        return out;
    }

    // registry_ must stay declared above query_, whose initializer calls registry_.add(); members
    // are initialized in declaration order.
    query::test::RegistryFixture registry_;
    RegisteredQuery query_ = registry_.add();
    std::shared_ptr<SqliteExecutor> executor_;
};

TEST_F(EngineTableSqlTest, ProjectionsFiltersAndOrder) {
    EXPECT_EQ(run("SELECT id, name FROM t WHERE id > 1 ORDER BY name"), "2,apple | 4,date | 3,fig");
    EXPECT_EQ(run("SELECT name FROM t WHERE id = 3"), "fig");
    // Prices 1.5 and 2.0 pass, 0.5 fails, and the NULL price of row 4 compares as unknown and
    // drops out.
    EXPECT_EQ(run("SELECT name FROM t WHERE price >= 1 ORDER BY id"), "pear | apple");
    EXPECT_EQ(run("SELECT id FROM t WHERE price IS NULL"), "4");
    EXPECT_EQ(run("SELECT id FROM t WHERE id = '2'"), "2");
}

TEST_F(EngineTableSqlTest, CountsJoinsAndPatterns) {
    create("u", {column(1, "id", type(core::TypeKind::Int64), true), column(2, "colour", type(core::TypeKind::Bytes))});
    insert("u", {{cell(1, core::Value::int64(2)), cell(2, text("red"))},
                 {cell(1, core::Value::int64(3)), cell(2, text("purple"))}});
    // SetUp registers only t, so u needs its own registration before the join can name it. Ids 1
    // and 4 have no partner in u and vanish from the result.
    ASSERT_TRUE(executor_->register_table("u", handle("u")).has_value());
    EXPECT_EQ(run("SELECT count(*) FROM t"), "4");
    EXPECT_EQ(run("SELECT t.name, u.colour FROM t JOIN u ON t.id = u.id ORDER BY t.id"), "apple,red | fig,purple");
    EXPECT_EQ(run("SELECT name FROM t WHERE name LIKE 'p%'"), "pear");
    // The escape turns the percent sign into a literal character, so only the exact text p% would
    // match and pear does not.
    EXPECT_EQ(run("SELECT name FROM t WHERE name LIKE 'p!%' ESCAPE '!'"), "");
    EXPECT_EQ(run("SELECT id FROM t WHERE price = 2 ORDER BY id"), "2");
    // The literal is the largest Int64, so there is no next value to start a range from; the
    // answer must be empty and not wrap round.
    EXPECT_EQ(run("SELECT id FROM t WHERE id > 9223372036854775807"), "");
}

TEST_F(EngineTableSqlTest, NanReadsAsNullWhateverIsPushed) {
    insert("t", {{cell(1, core::Value::int64(5)), cell(2, text("kiwi")),
                  cell(3, core::Value::float64(std::numeric_limits<double>::quiet_NaN()))}});
    // Row 4 has no price and row 5 holds NaN; SQL sees both as NULL, and the IS NOT NULL query
    // below must leave both out.
    EXPECT_EQ(run("SELECT id FROM t WHERE price IS NULL ORDER BY id"), "4 | 5");
    EXPECT_EQ(run("SELECT id FROM t WHERE price IS NOT NULL ORDER BY id"), "1 | 2 | 3");
}

TEST_F(EngineTableSqlTest, APointQueryReadsItsRowNotTheTable) {
    SqlLimits one;
    // One row is allowed, while the table holds four. The lookup by id succeeds only if the limit
    // counts the rows read for that id, and the unfiltered query fails on its second row, as "2 >
    // 1".
    one.max_rows = 1;
    EXPECT_EQ(run("SELECT name FROM t WHERE id = 3", one), "fig");
    const std::string whole = run("SELECT name FROM t", one);
    EXPECT_NE(whole.find("SQL source row limit exceeded (2 > 1)"), std::string::npos) << whole;
}

}  // namespace
}  // namespace rerazuder::query::providers
