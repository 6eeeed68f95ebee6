#include "core/src/pma/packed_memory_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace rerazuder::core {
namespace {

struct Version {
    PmaKey key;
    int tag = 0;
    PmaKey pma_key() const { return key; }
    bool operator==(const Version&) const = default;
};

std::vector<Version> batch(std::initializer_list<std::pair<uint64_t, uint64_t>> keys, int tag = 0) {
    std::vector<Version> out;
    for (auto [row, epoch] : keys) out.push_back({{row, epoch}, tag});
    return out;
}

std::vector<std::size_t> occupied(const PackedMemoryArray<Version>& pma) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < pma.slots().size(); ++i) {
        if (pma.slots()[i]) out.push_back(i);
    }
    return out;
}

// At most four entries in five slots once past the initial eight slots.
TEST(PackedMemoryArray, SpreadsEntriesAtFourFifthsDensityAtMost) {
    struct Case {
        std::size_t n;
        std::size_t capacity;
        std::vector<std::size_t> slots;
    };
    for (const Case& c : std::vector<Case>{{3, 8, {0, 2, 5}},
                                           {4, 8, {0, 2, 4, 6}},
                                           {8, 10, {0, 1, 2, 3, 5, 6, 7, 8}},
                                           {10, 13, {0, 1, 2, 3, 5, 6, 7, 9, 10, 11}},
                                           {12, 15, {0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13}}}) {
        PackedMemoryArray<Version> pma;
        std::vector<Version> entries;
        for (std::size_t i = 0; i < c.n; ++i) entries.push_back({{i + 1, 1}, 0});
        pma.insert_batch(entries);
        EXPECT_EQ(pma.capacity(), c.capacity);
        EXPECT_EQ(occupied(pma), c.slots);
        pma.insert_batch({});
        EXPECT_EQ(occupied(pma), c.slots);
    }
}

TEST(PackedMemoryArray, MergesKeepingEarlierEqualKeysFirst) {
    PackedMemoryArray<Version> pma;
    pma.insert_batch(batch({{1, 1}, {3, 1}, {5, 2}}, 1));
    pma.insert_batch(batch({{3, 1}, {4, 0}, {9, 9}}, 2));
    std::vector<Version> seen;
    pma.for_each([&](const Version& v) { seen.push_back(v); });
    std::vector<Version> expected = batch({{1, 1}}, 1);
    expected.push_back({{3, 1}, 1});
    expected.push_back({{3, 1}, 2});
    expected.push_back({{4, 0}, 2});
    expected.push_back({{5, 2}, 1});
    expected.push_back({{9, 9}, 2});
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(pma.len(), 6u);
    EXPECT_EQ(pma.capacity(), 8u);
}

TEST(PackedMemoryArray, RangeFromFindsTheLowerBound) {
    PackedMemoryArray<Version> empty;
    EXPECT_TRUE(empty.range_from({0, 0}).empty());

    PackedMemoryArray<Version> pma;
    pma.insert_batch(batch({{2, 1}, {2, 4}, {6, 1}, {8, 3}}));
    const auto first = [](std::span<const std::optional<Version>> range) -> std::optional<PmaKey> {
        for (const auto& slot : range) {
            if (slot) return slot->key;
        }
        return std::nullopt;
    };
    EXPECT_EQ(first(pma.range_from({2, 0})), (PmaKey{2, 1}));
    EXPECT_EQ(first(pma.range_from({3, 0})), (PmaKey{6, 1}));
    EXPECT_EQ(first(pma.range_from({8, 3})), (PmaKey{8, 3}));
    EXPECT_TRUE(pma.range_from({9, 0}).empty());
    EXPECT_EQ(pma.range_from({0, 0}).size(), pma.capacity());
}

// Small batches into a large array (appends, middle keys, keys equal to
// held ones, runs that fill the gaps near one place) keep every entry in key
// order, equal keys in arrival order, and range_from finding the lower bound.
TEST(PackedMemoryArray, SmallBatchesKeepKeyOrder) {
    PackedMemoryArray<Version> pma;
    std::vector<Version> first;
    for (uint64_t row = 0; row < 400; row += 2) first.push_back({{row, 1}, 0});
    pma.insert_batch(first);
    std::vector<Version> expected = first;
    int tag = 1;
    const auto add = [&](std::vector<Version> batch) {
        for (Version& v : batch) v.tag = tag;
        ++tag;
        for (const Version& v : batch) {
            const auto at = std::upper_bound(expected.begin(), expected.end(), v,
                                             [](const Version& a, const Version& b) { return a.key < b.key; });
            expected.insert(at, v);
        }
        pma.insert_batch(std::move(batch));
    };
    for (uint64_t row = 400; row < 460; ++row) add(batch({{row, 1}}));        // appends
    for (uint64_t row = 1; row < 120; row += 2) add(batch({{row, 2}}));       // between held keys
    for (int k = 0; k < 90; ++k) add(batch({{200, 1}}));                      // one place, over and over
    add(batch({{0, 0}, {201, 5}, {999, 1}}));
    std::vector<Version> seen;
    pma.for_each([&](const Version& v) { seen.push_back(v); });
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(pma.len(), expected.size());
    const auto first_from = [&](PmaKey key) -> std::optional<Version> {
        for (const auto& slot : pma.range_from(key)) {
            if (slot) return *slot;
        }
        return std::nullopt;
    };
    EXPECT_EQ(first_from({200, 0}), (Version{{200, 1}, 0}));
    EXPECT_EQ(first_from({201, 0}), (Version{{201, 5}, tag - 1}));
    EXPECT_EQ(first_from({460, 0}), (Version{{999, 1}, tag - 1}));
}

// Single entries placed where the array has no gap near (neighbouring keys
// one after another, upwards and downwards, one key over and over, two
// places in turn, every key once) keep every entry in key order, and spread
// out only a stretch around their place: the entries moved to keep the gaps
// stay a small number per entry placed, not a share of the array's.
TEST(PackedMemoryArray, EntriesGatheredInOnePartSpreadThatPartNotTheArray) {
    constexpr uint64_t kRows = 20000;
    constexpr uint64_t kPlaced = 3000;
    struct Pattern {
        const char* name;
        uint64_t (*row)(uint64_t k);
    };
    const Pattern patterns[] = {
        {"upwards", [](uint64_t k) { return 100 + k; }},
        {"downwards", [](uint64_t k) { return 9000 - k; }},
        {"one key", [](uint64_t) { return uint64_t{5000}; }},
        {"two places in turn", [](uint64_t k) { return k % 2 == 0 ? 3000 + k / 2 : 15000 + k / 2; }},
        {"each key twice over", [](uint64_t k) { return 7000 + k / 2; }},
        {"spread", [](uint64_t k) { return k * 7919 % kRows; }},
    };
    for (const Pattern& pattern : patterns) {
        SCOPED_TRACE(pattern.name);
        PackedMemoryArray<Version> pma;
        std::vector<Version> expected;
        for (uint64_t row = 0; row < kRows; ++row) expected.push_back({{row, 1}, 0});
        pma.insert_batch(expected);
        const std::size_t laid_out = pma.respread_entries();
        for (uint64_t k = 0; k < kPlaced; ++k) {
            const Version v{{pattern.row(k), 2 + k}, static_cast<int>(k)};
            expected.insert(std::upper_bound(expected.begin(), expected.end(), v,
                                             [](const Version& a, const Version& b) { return a.key < b.key; }),
                            v);
            pma.insert_batch({v});
        }
        std::vector<Version> seen;
        pma.for_each([&](const Version& v) { seen.push_back(v); });
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(pma.len(), expected.size());
        EXPECT_LE(pma.respread_entries() - laid_out, 256 * kPlaced);
    }
}

}  // namespace
}  // namespace rerazuder::core
