#include "core/src/row_id_set/row_id_key_lookup.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace rerazuder::core {
namespace {

constexpr uint64_t kBig = uint64_t{1} << 33;

// One indexed column (7) whose index files keys "a", "b"; conditions are
// sets to intersect with, or a failure.
struct FakeTable {
    using Condition = std::optional<RowIdBitmap>;  // none: the condition fails
    using Snapshot = uint64_t;

    bool indexed = true;
    mutable int resolved = 0;

    bool has_bitmap_index(uint16_t column_id) const { return indexed && column_id == 7; }
    RowIdBitmap bitmap_rows_for_key(uint16_t, std::span<const uint8_t> key) const {
        const std::string k(key.begin(), key.end());
        if (k == "a") return RowIdBitmap::of({1, 2, 3, kBig});
        if (k == "b") return RowIdBitmap::of({3, 4});
        return {};
    }
    Result<RowIdSet> condition_row_ids(const Condition& c, const Snapshot&) const {
        ++resolved;
        if (!c) return tl::unexpected(Error::invalid_argument("bad condition"));
        return RowIdSet::from_bitmap(*c);
    }
};

std::vector<std::vector<uint8_t>> keys(std::initializer_list<std::string> ks) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& k : ks) out.emplace_back(k.begin(), k.end());
    return out;
}

TEST(RowIdKeyLookup, Cases) {
    const FakeTable::Condition fails = std::nullopt;
    struct Case {
        const char* name;
        uint16_t column;
        std::vector<std::vector<uint8_t>> keys;
        std::vector<FakeTable::Condition> conditions;
        std::optional<std::vector<uint64_t>> want;  // none: the condition's error
    };
    const Case cases[] = {
        {"no index ignores failing condition", 8, keys({"a"}), {fails}, std::vector<uint64_t>{}},
        {"unknown keys", 7, keys({"zz"}), {}, std::vector<uint64_t>{}},
        {"overlapping keys counted once", 7, keys({"a", "b", "a"}), {}, std::vector<uint64_t>{1, 2, 3, 4, kBig}},
        {"with a condition", 7, keys({"a", "b"}), {RowIdBitmap::of({2, 4, kBig, 99})},
         std::vector<uint64_t>{2, 4, kBig}},
        {"empty keys still resolve a failing condition", 7, {}, {fails}, std::nullopt},
        {"empty keys with a good condition", 7, {}, {RowIdBitmap::of({1, 2})}, std::vector<uint64_t>{}},
        {"second condition fails", 7, keys({"a"}), {RowIdBitmap::of({1, 2}), fails}, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeTable table;
        auto count = count_rows_with_keys(table, c.column, std::span(c.keys), std::span(c.conditions), 5);
        auto ids = row_ids_with_keys(table, c.column, std::span(c.keys), std::span(c.conditions), 5);
        if (!c.want) {
            ASSERT_FALSE(count) << c.name;
            ASSERT_FALSE(ids) << c.name;
            EXPECT_EQ(ids.error().message(), "invalid argument: bad condition") << c.name;
            continue;
        }
        ASSERT_TRUE(count && ids) << c.name;
        EXPECT_EQ(*count, c.want->size()) << c.name;
        EXPECT_EQ(*ids, *c.want) << c.name;
    }
}

TEST(RowIdKeyLookup, ResolvesConditionsInOrderUpToTheFirstFailure) {
    const FakeTable::Condition good = RowIdBitmap::of({1, 2});
    const FakeTable::Condition fails = std::nullopt;
    struct Case {
        const char* name;
        uint16_t column;
        std::vector<std::vector<uint8_t>> keys;
        std::vector<FakeTable::Condition> conditions;
        int resolved;
    };
    const Case cases[] = {
        {"no index resolves nothing", 8, keys({"a"}), {good, fails}, 0},
        {"stops at the first failure", 7, keys({"a"}), {fails, good, good}, 1},
        {"a later failure after earlier successes", 7, keys({"a"}), {good, good, fails, good}, 3},
        {"an empty key union still resolves every condition", 7, keys({"zz"}), {good, good}, 2},
    };
    for (const auto& c : cases) {
        FakeTable counted;
        (void)count_rows_with_keys(counted, c.column, std::span(c.keys), std::span(c.conditions), 5);
        EXPECT_EQ(counted.resolved, c.resolved) << c.name;
        FakeTable listed;
        (void)row_ids_with_keys(listed, c.column, std::span(c.keys), std::span(c.conditions), 5);
        EXPECT_EQ(listed.resolved, c.resolved) << c.name;
    }
}

}  // namespace
}  // namespace rerazuder::core
