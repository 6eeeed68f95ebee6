#include "query/src/sqlite/plan_cache.h"
#include "query/src/sqlite/sqlite_executor.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fmt/format.h>

namespace rerazuder::query {
namespace {

std::shared_ptr<PlannedQuery> plan_of(std::string sql) {
    translate::Translation translation;
    translation.sql = std::move(sql);
    return std::make_shared<PlannedQuery>(std::make_shared<PreparedPlan>(
        std::move(translation), arrow::make_schema({}), std::vector<ExecutionScan>{}, nullptr));
}

TEST(PlanCache, TextsAreExactKeysAndTheClockTicksAtEveryLookupAndStore) {
    PlanCache cache;
    EXPECT_EQ(cache.lookup("SELECT 1"), nullptr);
    cache.insert("SELECT 1", plan_of("a"));
    EXPECT_EQ(cache.clock(), 2u);
    ASSERT_NE(cache.lookup("SELECT 1"), nullptr);
    EXPECT_EQ(cache.lookup("select 1"), nullptr);
    EXPECT_EQ(cache.lookup("SELECT  1"), nullptr);
    EXPECT_EQ(cache.clock(), 5u);
    // A second store of a text replaces its plan.
    cache.insert("SELECT 1", plan_of("b"));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.lookup("SELECT 1")->plan()->translation().sql, "b");
}

TEST(PlanCache, AFullCacheEvictsTheEntryUsedLongestAgo) {
    PlanCache cache(1024);
    for (int i = 0; i < 1024; ++i) cache.insert(fmt::format("q{}", i), plan_of("x"));
    ASSERT_NE(cache.lookup("q0"), nullptr);  // just hit: survives
    cache.insert("new", plan_of("x"));
    EXPECT_EQ(cache.size(), 1024u);
    EXPECT_NE(cache.lookup("q0"), nullptr);
    EXPECT_EQ(cache.lookup("q1"), nullptr);
    EXPECT_NE(cache.lookup("q2"), nullptr);
    EXPECT_NE(cache.lookup("new"), nullptr);
}

TEST(PlanCache, ClearDropsEveryEntryButARunningPlanStaysWhole) {
    PlanCache cache;
    cache.insert("a", plan_of("a"));
    std::shared_ptr<PlannedQuery> running = cache.lookup("a");
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.clock(), 0u);
    EXPECT_EQ(cache.lookup("a"), nullptr);
    EXPECT_EQ(running->plan()->translation().sql, "a");
}

// A plan gives its statement back on going; the next plan of the same
// translated text takes it reset and unbound, another text finds none, and
// a full pool finalises what it cannot keep.
TEST(StatementPool, APlanGivesItsStatementBackResetForTheSameText) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    auto pool = std::make_shared<StatementPool>(1);
    auto prepared = [&](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK);
        return statement;
    };
    auto plan_with = [&](const char* sql, sqlite3_stmt* statement) {
        translate::Translation translation;
        translation.sql = sql;
        return std::make_shared<PreparedPlan>(std::move(translation), arrow::make_schema({}),
                                              std::vector<ExecutionScan>{}, statement, pool);
    };
    sqlite3_stmt* first = prepared("SELECT ?1");
    {
        auto plan = plan_with("SELECT ?1", first);
        ASSERT_EQ(sqlite3_bind_int64(first, 1, 7), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(first), SQLITE_ROW);  // left mid-run
    }
    EXPECT_EQ(pool->size(), 1u);
    EXPECT_EQ(pool->take("SELECT ?2"), nullptr);
    sqlite3_stmt* again = pool->take("SELECT ?1");
    ASSERT_EQ(again, first);
    EXPECT_EQ(sqlite3_stmt_busy(again), 0);
    ASSERT_EQ(sqlite3_step(again), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_type(again, 0), SQLITE_NULL);  // the binding is gone
    EXPECT_EQ(pool->take("SELECT ?1"), nullptr);

    pool->give("SELECT ?1", again);
    { auto other = plan_with("SELECT 2", prepared("SELECT 2")); }  // the pool is full: finalised
    EXPECT_EQ(pool->size(), 1u);
    EXPECT_EQ(pool->take("SELECT 2"), nullptr);
    pool->clear();
    EXPECT_EQ(pool->size(), 0u);
    // Without a pool the plan finalises its statement itself.
    { auto alone = std::make_shared<PreparedPlan>(translate::Translation{}, arrow::make_schema({}),
                                                  std::vector<ExecutionScan>{}, prepared("SELECT 3")); }
    pool.reset();
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);  // SQLITE_BUSY if any statement were left
}

// Plans of one text share the statement the first holds; it goes idle only
// when the last of them goes, and once the pool is cleared a statement
// still held is shared no more.
TEST(StatementPool, PlansOfOneTextShareOneStatementUntilTheLastGoes) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    auto pool = std::make_shared<StatementPool>(4);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ?1", -1, &statement, nullptr), SQLITE_OK);
    const auto plan_with = [&](sqlite3_stmt* held) {
        translate::Translation translation;
        translation.sql = "SELECT ?1";
        return std::make_shared<PreparedPlan>(std::move(translation), arrow::make_schema({}),
                                              std::vector<ExecutionScan>{}, held, pool);
    };
    EXPECT_EQ(pool->share("SELECT ?1"), nullptr);
    pool->hold("SELECT ?1", statement);
    auto first = plan_with(statement);
    sqlite3_stmt* shared = pool->share("SELECT ?1");
    ASSERT_EQ(shared, statement);
    auto second = plan_with(shared);
    EXPECT_EQ(pool->share("SELECT ?2"), nullptr);
    first.reset();
    EXPECT_EQ(pool->size(), 0u);  // still held by the second
    EXPECT_EQ(pool->take("SELECT ?1"), nullptr);
    ASSERT_EQ(pool->share("SELECT ?1"), statement);
    auto third = plan_with(statement);
    pool->clear();
    EXPECT_EQ(pool->share("SELECT ?1"), nullptr);
    second.reset();
    third.reset();
    EXPECT_EQ(pool->size(), 1u);  // idle once the last holder went
    pool->clear();
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);  // SQLITE_BUSY if any statement were left
}

TEST(PlanCache, PrepareExecuteDeallocateAsOfAndForUpdateTextsAreNeverCached) {
    struct Case {
        const char* text;
        bool cacheable;
    };
    const Case cases[] = {
        {"SELECT 1", true},
        {"  PREPARE p AS SELECT 1", false},
        {"execute p(1)", false},
        {"\tDeallocate p", false},
        {"SELECT * FROM t AS OF EPOCH 3", false},
        {"SELECT * FROM t FOR UPDATE", false},
        {"SELECT executed FROM t", true},
    };
    for (const Case& c : cases) EXPECT_EQ(plan_cacheable(c.text), c.cacheable) << c.text;
}

}  // namespace
}  // namespace rerazuder::query
