// The in-memory side of the result cache: recency order and byte budget
// checked against a small model over a table of operations, the per-column
// and footprint indexes under eviction, and the renumbering of spent stamps.

#include "core/src/cache/result_cache_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "core/src/cache/result_cache.h"

namespace rerazuder::core {
namespace {

// An entry of `rows` empty rows: charged 32 bytes a row.
CachedResult rows_entry(std::size_t rows, std::vector<uint16_t> condition_cols = {},
                        std::vector<uint32_t> footprint = {1}) {
    std::vector<Row> data(rows);
    for (std::size_t i = 0; i < rows; ++i) data[i].row_id = RowId{i};
    return CachedResult{std::move(condition_cols), std::move(footprint), std::move(data)};
}

TEST(ResultChargeTest, RowsAndColumnsAreChargedAsTheCacheCountsThem) {
    Row row;
    row.columns.emplace(1, Value::int64(1));
    row.columns.emplace(2, Value::bytes({1, 2, 3}));
    EXPECT_EQ(result_charge(CachedResult{{}, {}, std::vector<Row>{row, Row{}}}), (32 + 8 + 3 + 16) + 32u);
    const std::vector<CachedColumn> columns = {
        {1, NativeColumn(NativeInt64{{1, 2}, {3}})},
        {2, NativeColumn(NativeBool{{1, 0, 1}, {}})},
        {3, NativeColumn(NativeBytes{{0, 2, 5}, {1, 2, 3, 4, 5}, {3}})},
    };
    EXPECT_EQ(result_charge(CachedResult{{}, {}, columns}), (16 + 1 + 16) + (3 + 16) + (12 + 5 + 1 + 16));
}

struct Op {
    enum Kind { Insert, Get } kind;
    uint64_t key;
    std::size_t rows = 0;  // Insert: charged 32 a row
};

// Least recently used first, with each key's charge.
struct Model {
    std::vector<std::pair<uint64_t, uint64_t>> order;
    uint64_t budget;

    uint64_t bytes() const {
        uint64_t sum = 0;
        for (const auto& [key, charge] : order) sum += charge;
        return sum;
    }
    bool get(uint64_t key) {
        auto it = std::ranges::find(order, key, &std::pair<uint64_t, uint64_t>::first);
        if (it == order.end()) return false;
        auto item = *it;
        order.erase(it);
        order.push_back(item);
        return true;
    }
    void insert(uint64_t key, uint64_t charge) {
        std::erase_if(order, [&](const auto& item) { return item.first == key; });
        order.emplace_back(key, charge);
        while (bytes() > budget) order.erase(order.begin());
    }
    std::vector<uint64_t> keys() const {
        std::vector<uint64_t> out;
        for (const auto& [key, charge] : order) out.push_back(key);
        return out;
    }
};

TEST(ResultCacheEntriesTest, RecencyAndBudgetFollowTheModel) {
    constexpr uint64_t kBudget = 320;  // ten rows
    const std::vector<Op> ops = {
        {Op::Insert, 1, 3}, {Op::Insert, 2, 3}, {Op::Insert, 3, 3},  // 288 bytes
        {Op::Get, 1},                                                 // 1 is now the newest
        {Op::Get, 99},                                                // a miss changes nothing
        {Op::Insert, 4, 2},                                           // 352 > 320: evicts 2
        {Op::Insert, 3, 1},                                           // replaced smaller, made newest
        {Op::Get, 2},                                                 // gone
        {Op::Insert, 5, 10},                                          // exactly the budget: only 5 stays
        {Op::Insert, 6, 11},                                          // over the budget alone: all go
        {Op::Get, 5},
        {Op::Insert, 7, 5}, {Op::Insert, 8, 4}, {Op::Get, 7},         // 7 refreshed past 8
        {Op::Insert, 9, 2},                                           // so 8 is the one evicted
    };
    ResultCache cache(kBudget);
    Model model{{}, kBudget};
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const Op& op = ops[i];
        if (op.kind == Op::Insert) {
            cache.insert(ResultIdentity{1, 1, 1, op.key, 0}, rows_entry(op.rows));
            model.insert(op.key, 32 * op.rows);
        } else {
            const bool found = bounded_map_get(cache, op.key) != nullptr;
            EXPECT_EQ(found, model.get(op.key)) << "op " << i;
        }
        EXPECT_EQ(cache.entries().keys_by_recency(), model.keys()) << "after op " << i;
        EXPECT_EQ(cache.entries().cached_bytes(), model.bytes()) << "after op " << i;
        EXPECT_EQ(cache.entries().size(), model.order.size()) << "after op " << i;
    }
}

TEST(ResultCacheEntriesTest, AMissLeavesEveryStampAlone) {
    ResultCacheEntries entries(1000);
    entries.insert(1, std::make_shared<const CachedResult>(rows_entry(1)));
    entries.insert(2, std::make_shared<const CachedResult>(rows_entry(1)));
    EXPECT_EQ(entries.get(3), nullptr);
    EXPECT_EQ(entries.stamp_of(1), 0u);
    EXPECT_EQ(entries.stamp_of(2), 1u);
    EXPECT_EQ(entries.next_stamp(), 2u);
    EXPECT_NE(entries.get(1), nullptr);
    EXPECT_EQ(entries.stamp_of(1), 2u);
}

TEST(ResultCacheEntriesTest, BudgetIsAnInclusiveLimit) {
    ResultCacheEntries entries(64);
    entries.insert(1, std::make_shared<const CachedResult>(rows_entry(1)));
    entries.insert(2, std::make_shared<const CachedResult>(rows_entry(1)));
    entries.evict_until_within_budget();
    EXPECT_EQ(entries.keys_by_recency(), (std::vector<uint64_t>{1, 2}));
    Row one_more;
    one_more.columns.emplace(1, Value::null());  // 33 bytes
    entries.insert(2, std::make_shared<const CachedResult>(CachedResult{{}, {1}, std::vector<Row>{one_more}}));
    entries.evict_until_within_budget();
    EXPECT_EQ(entries.keys_by_recency(), (std::vector<uint64_t>{2}));
    EXPECT_EQ(entries.cached_bytes(), 33u);
}

TEST(ResultCacheEntriesTest, EvictionAndReplacementKeepTheIndexesExact) {
    ResultCacheEntries entries(96);
    entries.insert(1, std::make_shared<const CachedResult>(rows_entry(1, {4, 5}, {})));
    entries.insert(2, std::make_shared<const CachedResult>(rows_entry(1, {5})));
    entries.insert(3, std::make_shared<const CachedResult>(rows_entry(1, {6}, {})));
    EXPECT_EQ(entries.keys_naming(5), (std::vector<uint64_t>{1, 2}));
    EXPECT_TRUE(entries.footprint_less(1));

    // Replacing 3 with an entry that names other columns and has a footprint
    // drops what the old entry indexed.
    entries.insert(3, std::make_shared<const CachedResult>(rows_entry(1, {7})));
    EXPECT_TRUE(entries.keys_naming(6).empty());
    EXPECT_FALSE(entries.footprint_less(3));
    EXPECT_EQ(entries.keys_naming(7), (std::vector<uint64_t>{3}));

    // A fourth entry pushes out 1, the last entry naming column 4.
    entries.insert(4, std::make_shared<const CachedResult>(rows_entry(1)));
    entries.evict_until_within_budget();
    EXPECT_FALSE(entries.contains(1));
    EXPECT_TRUE(entries.keys_naming(4).empty());
    EXPECT_EQ(entries.keys_naming(5), (std::vector<uint64_t>{2}));
    EXPECT_FALSE(entries.footprint_less(1));
    EXPECT_EQ(entries.indexed_column_count(), 2u);  // 5 and 7
}

TEST(ResultCacheEntriesTest, SpentStampsAreRenumberedInRecencyOrder) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    ResultCacheEntries entries(1000, kMax - 3);
    for (uint64_t key : {10, 20, 30}) entries.insert(key, std::make_shared<const CachedResult>(rows_entry(1)));
    EXPECT_EQ(entries.stamp_of(30), kMax - 1);
    EXPECT_EQ(entries.next_stamp(), kMax);
    ASSERT_NE(entries.get(10), nullptr);
    EXPECT_EQ(entries.stamp_of(20), 0u);
    EXPECT_EQ(entries.stamp_of(30), 1u);
    EXPECT_EQ(entries.stamp_of(10), 2u);
    EXPECT_EQ(entries.next_stamp(), 3u);
    EXPECT_EQ(entries.keys_by_recency(), (std::vector<uint64_t>{20, 30, 10}));
}

}  // namespace
}  // namespace rerazuder::core
