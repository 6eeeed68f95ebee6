// Every read path (the merged visible-row scan, point reads by full in-memory
// pass and by point look-ups, and the live ids judged on the versions in
// place) must give the same rows: checked on a case
// table of visibility, tie-break, tombstone and TTL situations, then on
// randomized tables against a model of the rule.

#include <limits>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "core/src/table/table_reads.h"
#include "core/src/table/visible_scan.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

types::HlcTimestamp hlc(uint64_t micros) { return {micros, 0, 0}; }

struct Case {
    const char* name;
    std::vector<V> run0, run1, mutable_run, memtable;
    SnapshotStamp at;
    std::optional<int64_t> expected;  // row 1's value; none: not visible
    std::optional<TtlPolicy> ttl = std::nullopt;
    int64_t now = 0;
};

void build(TableFixture& f, const Case& c) {
    if (!c.run0.empty()) f.in_new_run(c.run0);
    if (!c.run1.empty()) f.in_new_run(c.run1);
    f.in_mutable_run(c.mutable_run);
    f.in_memtable(c.memtable);
    f.table.mutable_counters(table_internal).ttl = c.ttl;
}

std::optional<int64_t> only_value(const std::vector<Row>& rows) {
    if (rows.empty()) return std::nullopt;
    EXPECT_EQ(rows.size(), 1u);
    return value_of(rows.front());
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(ReadStrategiesTest, CaseTableOfVisibilityTiesTombstonesAndTtl) {
    const std::vector<Case> cases = {
        {"run only", {{1, 1, 10}}, {}, {}, {}, {{}, 5}, 10},
        {"memtable alone: a version past the read point leaves the older", {}, {}, {}, {{1, 2, 10}, {1, 6, 20}},
         {{}, 5}, 10},
        {"memtable alone: a tombstone past the read point", {}, {}, {}, {{1, 2, 10}, {1, 6, std::nullopt}}, {{}, 5},
         10},
        {"memtable alone: a visible tombstone", {}, {}, {}, {{1, 2, 10}, {1, 4, std::nullopt}}, {{}, 5},
         std::nullopt},
        {"memtable alone: every version past the read point", {}, {}, {}, {{1, 6, 20}}, {{}, 5}, std::nullopt},
        {"read point before every version", {{1, 6, 10}}, {}, {}, {}, {{}, 5}, std::nullopt},
        {"memtable tombstone hides run", {{1, 1, 10}}, {}, {}, {{1, 5, std::nullopt}}, {{}, 5}, std::nullopt},
        {"read point before the tombstone", {{1, 1, 10}}, {}, {}, {{1, 5, std::nullopt}}, {{}, 4}, 10},
        {"newer memtable version over run tombstone", {{1, 2, std::nullopt}}, {}, {}, {{1, 3, 30}}, {{}, 9}, 30},
        {"old run versions and tombstones under a newer run",
         {{1, 1, 10}, {1, 2, std::nullopt}, {1, 4, 40}},
         {{1, 3, 35}},
         {},
         {},
         {{}, 9},
         40},
        {"tie memtable over mutable run", {}, {}, {{1, 4, 2}}, {{1, 4, 1}}, {{}, 4}, 1},
        {"tie mutable run over runs", {{1, 4, 3}}, {}, {{1, 4, 2}}, {}, {{}, 4}, 2},
        {"tie earlier run over later run", {{1, 4, 3}}, {{1, 4, 4}}, {}, {}, {{}, 4}, 3},
        {"tie between a tombstone and a live version: earlier store", {{1, 4, 3}}, {}, {}, {{1, 4, std::nullopt}},
         {{}, 4}, std::nullopt},
        {"timestamp decides over epoch", {}, {}, {}, {{1, 5, 50, hlc(90)}}, {hlc(100), 1}, 50},
        {"too new a timestamp falls back to an older version", {{1, 1, 10}}, {}, {}, {{1, 1, 20, hlc(110)}},
         {hlc(100), 1}, 10},
        {"with one timestamp missing epochs decide", {{1, 4, 2}}, {}, {}, {{1, 3, 1, hlc(5)}}, {hlc(100), 10}, 2},
        {"all-zero timestamp: epochs alone", {}, {}, {}, {{1, 3, 1, hlc(500)}}, {{}, 3}, 1},
        {"ttl not yet expired", {{1, 1, 100}}, {}, {}, {}, {{}, 5}, 100, TtlPolicy{2, 50}, 149},
        {"ttl expired", {{1, 1, 100}}, {}, {}, {}, {{}, 5}, std::nullopt, TtlPolicy{2, 50}, 150},
        {"ttl sum saturates", {}, {}, {}, {{1, 1, kMax - 10}}, {{}, 5}, kMax - 10, TtlPolicy{2, 100}, kMax - 1},
        {"ttl saturated clock", {}, {}, {}, {{1, 1, kMax - 10}}, {{}, 5}, std::nullopt, TtlPolicy{2, 100}, kMax},
        {"ttl on a missing cell never expires", {}, {}, {{1, 1, 7}}, {}, {{}, 5}, 7, TtlPolicy{3, 1}, kMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableFixture f;
        build(f, c);
        auto scanned = collect_visible_rows(f.table, c.at, c.now);
        ASSERT_TRUE(scanned) << describe(scanned.error());
        EXPECT_EQ(only_value(*scanned), c.expected);
        auto fetched = fetch_rows(f.table, {1}, c.at, c.now);
        ASSERT_TRUE(fetched) << describe(fetched.error());
        EXPECT_EQ(only_value(*fetched), c.expected);
        auto ids = fetch_visible_rows_for_ids(f.table, {1, 2}, c.at, c.now);
        ASSERT_TRUE(ids) << describe(ids.error());
        EXPECT_EQ(ids->contains(1), c.expected.has_value());
        EXPECT_FALSE(ids->contains(2));
        auto live = live_row_ids(f.table, {2, 1}, c.at, c.now);
        ASSERT_TRUE(live) << describe(live.error());
        EXPECT_EQ(*live, c.expected ? std::vector<uint64_t>{1} : std::vector<uint64_t>{});
    }
}

// The rule spelled out: the greatest visible epoch, ties to the earlier store.
std::map<uint64_t, int64_t> model(const std::vector<std::vector<V>>& stores_by_priority, uint64_t epoch) {
    std::map<uint64_t, std::pair<uint64_t, std::optional<int64_t>>> best;
    for (const auto& store : stores_by_priority) {
        for (const V& v : store) {
            if (v.epoch > epoch) continue;
            auto it = best.find(v.row_id);
            if (it == best.end() || v.epoch > it->second.first) best[v.row_id] = {v.epoch, v.value};
        }
    }
    std::map<uint64_t, int64_t> live;
    for (const auto& [id, chosen] : best) {
        if (chosen.second) live[id] = *chosen.second;
    }
    return live;
}

std::vector<V> random_store(std::mt19937_64& rng, std::size_t n) {
    std::map<std::pair<uint64_t, uint64_t>, V> unique;  // one version per key within a store
    for (std::size_t i = 0; i < n; ++i) {
        const uint64_t id = 1 + rng() % 40;
        const uint64_t epoch = 1 + rng() % 20;
        std::optional<int64_t> value;
        if (rng() % 5 != 0) value = static_cast<int64_t>(rng() % 1000);
        unique[{id, epoch}] = V{id, epoch, value};
    }
    std::vector<V> out;
    for (auto& [key, v] : unique) out.push_back(v);
    std::shuffle(out.begin(), out.end(), rng);
    return out;
}

std::map<uint64_t, int64_t> as_map(const std::vector<Row>& rows) {
    std::map<uint64_t, int64_t> out;
    for (const Row& row : rows) out[row.row_id.value] = *value_of(row);
    return out;
}

TEST(ReadStrategiesTest, RandomizedTablesAgreeWithTheRuleOnEveryPath) {
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        const auto run0 = random_store(rng, 60), run1 = random_store(rng, 60);
        const auto mutable_run = random_store(rng, 60), memtable = random_store(rng, 60);
        TableFixture f;
        f.in_new_run(run0);
        f.in_new_run(run1);
        f.in_mutable_run(mutable_run);
        f.in_memtable(memtable);
        std::vector<uint64_t> all_ids;
        for (uint64_t id = 0; id <= 41; ++id) all_ids.push_back(id);
        ASSERT_GE(24 * all_ids.size(), in_memory_version_count(f.table));
        ASSERT_LT(24u, in_memory_version_count(f.table));
        for (uint64_t epoch : {0, 1, 7, 13, 20}) {
            SCOPED_TRACE(epoch);
            const SnapshotStamp at{{}, epoch};
            const auto expected = model({memtable, mutable_run, run0, run1}, epoch);
            auto scanned = collect_visible_rows(f.table, at, 0);
            ASSERT_TRUE(scanned) << describe(scanned.error());
            EXPECT_EQ(as_map(*scanned), expected);
            auto whole = fetch_rows(f.table, all_ids, at, 0);  // one full in-memory pass
            ASSERT_TRUE(whole) << describe(whole.error());
            EXPECT_EQ(as_map(*whole), expected);
            std::vector<uint64_t> expected_ids;
            for (const auto& [id, value] : expected) expected_ids.push_back(id);
            auto live = live_row_ids(f.table, all_ids, at, 0);
            ASSERT_TRUE(live) << describe(live.error());
            EXPECT_EQ(*live, expected_ids);
            std::map<uint64_t, int64_t> one_by_one;  // point look-ups
            for (uint64_t id : all_ids) {
                auto row = fetch_rows(f.table, {id}, at, 0);
                ASSERT_TRUE(row) << describe(row.error());
                for (const Row& r : *row) one_by_one[r.row_id.value] = *value_of(r);
                auto live_one = live_row_ids(f.table, {id}, at, 0);
                ASSERT_TRUE(live_one) << describe(live_one.error());
                EXPECT_EQ(*live_one, expected.contains(id) ? std::vector<uint64_t>{id} : std::vector<uint64_t>{});
            }
            EXPECT_EQ(one_by_one, expected);
        }
    }
}

// With one run, a large request reads the run's chosen versions in one pass
// and a small one probes the run: both agree with the rule.
TEST(ReadStrategiesTest, SingleRunPassAndProbesAgree) {
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        const auto run = random_store(rng, 80), mutable_run = random_store(rng, 30), memtable = random_store(rng, 30);
        TableFixture f;
        f.in_new_run(run);
        f.in_mutable_run(mutable_run);
        f.in_memtable(memtable);
        ASSERT_LT(24u, f.table.mutable_files(table_internal).run_refs[0].row_count);
        std::vector<uint64_t> all_ids;
        for (uint64_t id = 0; id <= 41; ++id) all_ids.push_back(id);
        for (uint64_t epoch : {1, 9, 20}) {
            SCOPED_TRACE(epoch);
            const SnapshotStamp at{{}, epoch};
            const auto expected = model({memtable, mutable_run, run}, epoch);
            auto whole = fetch_rows(f.table, all_ids, at, 0);
            ASSERT_TRUE(whole) << describe(whole.error());
            EXPECT_EQ(as_map(*whole), expected);
            std::vector<uint64_t> expected_ids;
            for (const auto& [id, value] : expected) expected_ids.push_back(id);
            auto live = live_row_ids(f.table, all_ids, at, 0);
            ASSERT_TRUE(live) << describe(live.error());
            EXPECT_EQ(*live, expected_ids);
            std::map<uint64_t, int64_t> one_by_one;
            for (uint64_t id : all_ids) {
                auto row = fetch_rows(f.table, {id}, at, 0);
                ASSERT_TRUE(row) << describe(row.error());
                for (const Row& r : *row) one_by_one[r.row_id.value] = *value_of(r);
                auto live_one = live_row_ids(f.table, {id}, at, 0);
                ASSERT_TRUE(live_one) << describe(live_one.error());
                EXPECT_EQ(*live_one, expected.contains(id) ? std::vector<uint64_t>{id} : std::vector<uint64_t>{});
            }
            EXPECT_EQ(one_by_one, expected);
        }
    }
}

// A table of one run alone is scanned page by page into one reused row: a
// visitor that only reads sees the same rows, in the same order, as the
// collecting scan, and both agree with the rule.
TEST(ReadStrategiesTest, SingleRunStreamedRowsMatchTheCollectedOnes) {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        const auto run = random_store(rng, 200);
        TableFixture f;
        f.in_new_run(run);
        ASSERT_EQ(in_memory_version_count(f.table), 0u);
        for (uint64_t epoch : {1, 9, 20}) {
            SCOPED_TRACE(epoch);
            const SnapshotStamp at{{}, epoch};
            auto collected = collect_visible_rows(f.table, at, 0);
            ASSERT_TRUE(collected) << describe(collected.error());
            EXPECT_EQ(as_map(*collected), model({run}, epoch));
            std::vector<Row> streamed;
            auto scanned = scan_visible_rows(f.table, at, 0, nullptr, [&](const Row& row) -> Result<void> {
                streamed.push_back(row);
                return {};
            });
            ASSERT_TRUE(scanned) << describe(scanned.error());
            ASSERT_EQ(streamed.size(), collected->size());
            for (std::size_t i = 0; i < streamed.size(); ++i) {
                EXPECT_EQ(streamed[i].row_id, (*collected)[i].row_id);
                EXPECT_EQ(streamed[i].committed_epoch, (*collected)[i].committed_epoch);
                EXPECT_EQ(streamed[i].columns, (*collected)[i].columns);
            }
        }
    }
}

TEST(ReadStrategiesTest, FetchKeepsRequestOrderAndRepeats) {
    TableFixture f;
    f.in_new_run({{3, 1, 30}, {5, 1, 50}});
    f.in_memtable({{4, 1, 40}, {5, 2, std::nullopt}});
    auto rows = fetch_rows(f.table, {4, 3, 5, 4, 99}, {{}, 2}, 0);
    ASSERT_TRUE(rows) << describe(rows.error());
    std::vector<uint64_t> ids;
    for (const Row& row : *rows) ids.push_back(row.row_id.value);
    EXPECT_EQ(ids, (std::vector<uint64_t>{4, 3, 4}));
    auto live = live_row_ids(f.table, {4, 3, 5, 4, 99}, {{}, 2}, 0);
    ASSERT_TRUE(live) << describe(live.error());
    EXPECT_EQ(*live, ids);
}

TEST(ReadStrategiesTest, VisitorErrorStopsTheScanAndCancellationIsReported) {
    TableFixture f;
    std::vector<V> versions;
    for (uint64_t id = 1; id <= 20; ++id) versions.push_back({id, 1, static_cast<int64_t>(id)});
    f.in_new_run(versions);
    int calls = 0;
    auto stopped = scan_visible_rows(f.table, {{}, 1}, 0, nullptr, [&](Row) -> Result<void> {
        if (++calls == 10) return fail(Error::other("visitor stop"));
        return {};
    });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "visitor stop");
    EXPECT_EQ(calls, 10);

    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    scope.cancel(CancellationReason::ClientRequest);
    auto cancelled = collect_visible_rows(f.table, {{}, 1}, 0, &scope);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
}

}  // namespace
}  // namespace rerazuder::core::testing
