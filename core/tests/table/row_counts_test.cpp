// Row counts must be what a reader at the read point sees: checked against a
// brute-force model of the versions at random read points, on tables whose
// rows lie in memory and in runs, and on tables held in runs alone where the
// live counter and the conditions' set sizes may answer.

#include <filesystem>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "core/src/table/row_counts.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_runs.h"
#include "core/src/trace/trace_meters.h"
#include "core/tests/table/model_resolver.h"
#include "core/tests/table/table_fixture.h"
#include "core/tests/table/unavailable_index_maintenance.h"

namespace rerazuder::core::testing {
namespace {

// Versions with distinct (row id, epoch) pairs, a fifth of them tombstones.
std::vector<V> random_versions(std::mt19937_64& rng, std::size_t n, std::set<std::pair<uint64_t, uint64_t>>& used) {
    std::vector<V> out;
    while (out.size() < n) {
        const uint64_t id = 1 + rng() % 30, epoch = 1 + rng() % 20;
        if (!used.insert({id, epoch}).second) continue;
        std::optional<int64_t> value;
        if (rng() % 5 != 0) value = static_cast<int64_t>(rng() % 100);
        out.push_back({id, epoch, value});
    }
    return out;
}

// Row id to value of the live rows at `epoch`: per id its newest version at
// or before it, unless that is a tombstone.
std::map<uint64_t, int64_t> model(const std::vector<std::vector<V>>& stores, uint64_t epoch) {
    std::map<uint64_t, const V*> newest;
    for (const auto& store : stores) {
        for (const V& v : store) {
            if (v.epoch > epoch) continue;
            const V*& kept = newest[v.row_id];
            if (kept == nullptr || v.epoch > kept->epoch) kept = &v;
        }
    }
    std::map<uint64_t, int64_t> out;
    for (const auto& [id, v] : newest) {
        if (v->value) out[id] = *v->value;
    }
    return out;
}

uint64_t model_count(const std::map<uint64_t, int64_t>& rows, int64_t lo, int64_t hi) {
    uint64_t n = 0;
    for (const auto& [id, value] : rows) n += lo <= value && value <= hi ? 1 : 0;
    return n;
}

uint64_t newest_epoch(const std::vector<V>& versions) {
    uint64_t epoch = 0;
    for (const V& v : versions) epoch = std::max(epoch, v.epoch);
    return epoch;
}

// Each case compares the count with and without conditions and the live
// count against the model at the same read point.
void expect_counts_match(TableEngine& table, const std::vector<std::vector<V>>& stores, uint64_t epoch) {
    SCOPED_TRACE(epoch);
    ModelResolver resolver;
    const auto& maintenance = *unavailable_index_maintenance();
    const SnapshotStamp at{{}, epoch};
    const auto rows = model(stores, epoch);
    auto all = query_rows(table, resolver, maintenance, {}, at);
    ASSERT_TRUE(all) << describe(all.error());
    EXPECT_EQ(*all, rows.size());
    auto live = visible_row_count(table, at);
    ASSERT_TRUE(live) << describe(live.error());
    EXPECT_EQ(*live, rows.size());
    auto one = query_rows(table, resolver, maintenance, {value_between(20, 70)}, at);
    ASSERT_TRUE(one) << describe(one.error());
    EXPECT_EQ(*one, model_count(rows, 20, 70));
    auto both = query_rows(table, resolver, maintenance, {value_between(20, 70), value_between(50, 99)}, at);
    ASSERT_TRUE(both) << describe(both.error());
    EXPECT_EQ(*both, model_count(rows, 50, 70));
    auto none = query_rows(table, resolver, maintenance, {value_between(20, 70), value_between(80, 99)}, at);
    ASSERT_TRUE(none) << describe(none.error());
    EXPECT_EQ(*none, 0u);
}

TEST(RowCountsTest, RandomizedTablesCountWhatTheReadPointSees) {
    for (uint64_t seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        std::set<std::pair<uint64_t, uint64_t>> used;
        const auto run0 = random_versions(rng, 40, used), run1 = random_versions(rng, 40, used);
        const auto mutable_run = random_versions(rng, 30, used), memtable = random_versions(rng, 30, used);
        TableFixture f;
        f.in_new_run(run0, newest_epoch(run0));
        f.in_new_run(run1, newest_epoch(run1));
        f.in_mutable_run(mutable_run);
        f.in_memtable(memtable);
        for (int i = 0; i < 6; ++i) expect_counts_match(f.table, {run0, run1, mutable_run, memtable}, rng() % 22);
    }
}

// Rows in runs alone, the counter kept as commits keep it: the counter and
// the set sizes answer a reader that sees every run, and an older reader
// gets the count of its own snapshot.
TEST(RowCountsTest, TablesHeldInRunsCountOlderSnapshotsAsTheyWere) {
    for (uint64_t seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        std::set<std::pair<uint64_t, uint64_t>> used;
        const auto run0 = random_versions(rng, 40, used), run1 = random_versions(rng, 40, used);
        TableFixture f;
        f.in_new_run(run0, newest_epoch(run0));
        f.in_new_run(run1, newest_epoch(run1));
        f.table.mutable_counters(table_internal).row_count = model({run0, run1}, 20).size();
        for (uint64_t epoch : {uint64_t{0}, 1 + rng() % 19, 1 + rng() % 19, uint64_t{20}, uint64_t{25}}) {
            expect_counts_match(f.table, {run0, run1}, epoch);
        }
    }
}

TEST(RowCountsTest, ACountThroughIndexesIsTraced) {
    TableFixture f;
    f.in_new_run({{1, 1, 10}, {2, 1, 30}, {3, 1, 50}, {4, 2, 60}}, 2);
    ModelResolver resolver;
    ScopedTraceFrame frame;
    auto count = query_rows(f.table, resolver, *unavailable_index_maintenance(),
                            {value_between(20, 70), value_between(0, 55)}, {{}, 2});
    ASSERT_TRUE(count) << describe(count.error());
    EXPECT_EQ(*count, 2u);
    EXPECT_EQ(frame.frame().access_path, 2);
    EXPECT_EQ(frame.frame().candidate_rows, 2u);
    EXPECT_EQ(frame.frame().condition_count, 2u);
}

TEST(RowCountsTest, AFailedCountIsReportedNotAnsweredByTheCounter) {
    TableFixture f;
    f.in_new_run({{1, 1, 10}}, 1);
    f.in_new_run({{2, 3, 20}}, 3);
    f.table.mutable_counters(table_internal).row_count = 2;
    std::filesystem::remove(run_file_at(f.table, f.table.mutable_files(table_internal).run_refs[1].run_id));
    // The newest snapshot needs no file.
    auto now = visible_row_count(f.table, {{}, 3});
    ASSERT_TRUE(now);
    EXPECT_EQ(*now, 2u);
    auto older = visible_row_count(f.table, {{}, 2});
    ASSERT_FALSE(older);
    EXPECT_EQ(older.error().kind(), ErrorKind::Io);
    auto counted = query_rows(f.table, ModelResolver{}, *unavailable_index_maintenance(), {}, {{}, 2});
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error().kind(), ErrorKind::Io);
}

TEST(RowCountsTest, ExpiredRowsAreNotCounted) {
    TableFixture f;
    f.in_new_run({{1, 1, 10}, {2, 1, 30}}, 1);
    f.in_memtable({{3, 2, 50}});
    ModelResolver resolver;
    f.table.mutable_counters(table_internal).ttl = TtlPolicy{2, 1};  // every value is a moment long past
    auto all = query_rows(f.table, resolver, *unavailable_index_maintenance(), {}, {{}, 2});
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, 0u);
    f.table.mutable_counters(table_internal).ttl = TtlPolicy{2, std::numeric_limits<uint64_t>::max()};  // saturates: never expires
    auto kept = query_rows(f.table, resolver, *unavailable_index_maintenance(), {value_between(20, 60)}, {{}, 2});
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, 2u);
    auto live = visible_row_count(f.table, {{}, 1});
    ASSERT_TRUE(live);
    EXPECT_EQ(*live, 2u);
}

TEST(RowCountsTest, ConditionFailuresAndIndexLoadFailuresAreReturned) {
    TableFixture f;
    f.in_new_run({{1, 1, 10}}, 1);
    ModelResolver failing;
    failing.failing = true;
    auto refused = query_rows(f.table, failing, *unavailable_index_maintenance(), {value_between(0, 9)}, {{}, 1});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "resolver failed");
    f.table.mutable_changes(table_internal).indexes_ready = false;
    ModelResolver resolver;
    auto unloaded = query_rows(f.table, resolver, *unavailable_index_maintenance(), {value_between(0, 9)}, {{}, 1});
    ASSERT_FALSE(unloaded);
    EXPECT_EQ(resolver.calls, 0);
}

}  // namespace
}  // namespace rerazuder::core::testing
