// The distinct pattern search over an FM index's layers and the per-pattern
// row-id sets built from it.

#include "core/src/table/conditions.h"

#include <gtest/gtest.h>

#include <string>

namespace rerazuder::core::testing {
namespace {

std::vector<uint8_t> b(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Layer (frozen first): rows 4 "apple", 2 "grape"; active: 9 "pineapple",
// 4 "apple pie" (row 4 again), 7 "kiwi".
FmIndex layered() {
    FmIndex index;
    index.insert(b("apple"), 4);
    index.insert(b("grape"), 2);
    index.freeze();
    index.insert(b("pineapple"), 9);
    index.insert(b("apple pie"), 4);
    index.insert(b("kiwi"), 7);
    return index;
}

TEST(FmPatternSetsTest, DistinctSearchListsActiveRowsFirstAndEachRowOnce) {
    const FmIndex index = layered();
    // The active part in its order, then the layer's new rows.
    EXPECT_EQ(index.search_all(b("")), (std::vector<uint64_t>{9, 4, 7, 2}));
    const std::vector<uint64_t> apple = index.search_all(b("apple"));
    EXPECT_EQ(apple.size(), 2u);
    EXPECT_TRUE(index.search_all(b("mango")).empty());
    FmIndex flat;
    flat.insert(b("aa"), 3);
    flat.insert(b("ab"), 3);
    EXPECT_EQ(flat.search_all(b("")), (std::vector<uint64_t>{3}));
    EXPECT_EQ(flat.search_all(b("a")), flat.search(b("a")));
}

TEST(FmPatternSetsTest, OneSortedSetPerPatternInPatternOrder) {
    const FmIndex index = layered();
    EXPECT_TRUE(collect_pattern_row_sets({}, index).empty());
    std::vector<RowIdSet> sets = collect_pattern_row_sets({b("apple"), b("mango"), b("p")}, index);
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(std::move(sets[0]).to_sorted_vec(), (std::vector<uint64_t>{4, 9}));
    EXPECT_EQ(sets[1].cardinality(), 0u);
    EXPECT_EQ(std::move(sets[2]).to_sorted_vec(), (std::vector<uint64_t>{2, 4, 9}));
}

}  // namespace
}  // namespace rerazuder::core::testing
