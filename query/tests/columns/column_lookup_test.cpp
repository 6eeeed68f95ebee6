#include "query/src/columns/column_lookup.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace rerazuder::query {
namespace {

core::ColumnDef column(uint16_t id, std::string name) {
    core::ColumnDef out;
    out.id = id;
    out.name = std::move(name);
    return out;
}

TEST(ColumnLookupTest, FindsExactNamesAndMovesPastThem) {
    const std::vector<core::ColumnDef> columns = {column(1, "id"), column(2, "Name"), column(3, "\"q\"")};
    std::span<const core::ColumnDef> rest(columns);
    const core::ColumnDef* found = find_next_named(rest, "Name");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, 2);
    EXPECT_EQ(rest.size(), 1u);
    EXPECT_EQ(find_next_named(rest, "Name"), nullptr);
    EXPECT_TRUE(rest.empty());

    for (const char* other : {"name", "q", "id ", ""}) {
        std::span<const core::ColumnDef> all(columns);
        EXPECT_EQ(find_next_named(all, other), nullptr) << other;
    }
}

TEST(ColumnLookupTest, FootprintCountsLengths) {
    using Pair = std::pair<uint16_t, core::NativeColumn>;
    std::vector<int64_t> ints;
    ints.reserve(100);  // capacity plays no part
    ints = {1, 2, 3};
    const std::vector<Pair> columns = {
        {1, core::NativeColumn(core::NativeBytes{{0, 2, 5, 5}, {1, 2, 3, 4, 5}, {0x3}})},
        {2, core::NativeColumn(core::NativeInt64{ints, {0x7}})},
        {3, core::NativeColumn(core::NativeBool{{1, 0}, {}})},
        {4, core::NativeColumn(core::NativeFloat64{{1.0}, {1}})},
    };
    EXPECT_EQ(native_columns_footprint(std::span(columns).subspan(0, 1)), 22u);
    EXPECT_EQ(native_columns_footprint(std::span(columns).subspan(1, 1)), 25u);
    EXPECT_EQ(native_columns_footprint(columns), 22u + 25 + 2 + 9);
    EXPECT_EQ(native_columns_footprint({}), 0u);
}

TEST(ColumnLookupTest, FootprintSaturatesInsteadOfWrapping) {
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    struct Case {
        uint64_t total;
        uint64_t bytes;
        uint64_t sum;
    };
    const Case cases[] = {
        {2, 3, 5},
        {max - 5, 5, max},
        {max - 5, 6, max},      // one past: the largest value, not 0
        {max - 1, max, max},    // far past: not max - 2
        {max, 0, max},
        {max, 1, max},          // stays there for the rest of the list
        {0, max, max},
    };
    for (const Case& c : cases) EXPECT_EQ(add_to_footprint(c.total, c.bytes), c.sum) << c.total << " + " << c.bytes;

    // The list is summed through the same step, column by column.
    const core::NativeColumn bytes(core::NativeBytes{{0, 2, 5, 5}, {1, 2, 3, 4, 5}, {0x3}});
    EXPECT_EQ(native_column_footprint(bytes), 22u);
    EXPECT_EQ(add_to_footprint(max - 21, native_column_footprint(bytes)), max);
}

}  // namespace
}  // namespace rerazuder::query
