#include "query/src/sqlite/plan_cache.h"
#include "query/src/sqlite/sqlite_executor.h"

#include <gtest/gtest.h>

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
