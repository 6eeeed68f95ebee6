#include "core/src/table/bitmap_distinct_count.h"

#include <gtest/gtest.h>

#include "core/tests/table/table_fixture.h"

namespace rerazuder::core::testing {
namespace {

// A bitmap index on column 2 only.
class FixedKeys final : public BitmapIndexKeySource {
public:
    explicit FixedKeys(BitmapIndexKeys keys) : keys_(keys) {}
    Result<std::optional<BitmapIndexKeys>> bitmap_index_keys(const TableEngine&, uint16_t column_id) const override {
        ++calls;
        if (column_id != 2) return std::optional<BitmapIndexKeys>();
        return std::optional<BitmapIndexKeys>(keys_);
    }
    mutable int calls = 0;

private:
    BitmapIndexKeys keys_;
};

TEST(BitmapDistinctCountTest, CountsTheIndexKeysLessTheNullKey) {
    struct Case {
        BitmapIndexKeys keys;
        uint64_t distinct;
    };
    for (const Case& c : std::vector<Case>{{{3, false}, 3}, {{4, true}, 3}, {{1, true}, 0}, {{0, true}, 0}}) {
        TableFixture f;
        f.in_new_run({{1, 1, 10}, {2, 1, 20}, {3, 1, 30}});
        f.table.row_count = 3;
        auto count = bitmap_distinct_count(f.table, *unavailable_index_maintenance(), FixedKeys(c.keys), 2);
        ASSERT_TRUE(count) << describe(count.error());
        EXPECT_EQ(*count, std::optional<uint64_t>(c.distinct));
    }
}

TEST(BitmapDistinctCountTest, OtherShapesGiveNone) {
    const FixedKeys keys({3, false});
    const auto& maintenance = *unavailable_index_maintenance();
    TableFixture two_runs;
    two_runs.in_new_run({{1, 1, 10}});
    two_runs.in_new_run({{2, 1, 20}});
    two_runs.table.row_count = 2;
    EXPECT_EQ(*bitmap_distinct_count(two_runs.table, maintenance, keys, 2), std::nullopt);

    TableFixture in_memory;
    in_memory.in_new_run({{1, 1, 10}});
    in_memory.in_memtable({{2, 2, 20}});
    in_memory.table.row_count = 2;
    EXPECT_EQ(*bitmap_distinct_count(in_memory.table, maintenance, keys, 2), std::nullopt);

    TableFixture old_versions;  // the run holds more versions than live rows
    old_versions.in_new_run({{1, 1, 10}, {1, 2, 11}});
    old_versions.table.row_count = 1;
    EXPECT_EQ(*bitmap_distinct_count(old_versions.table, maintenance, keys, 2), std::nullopt);

    TableFixture unindexed;
    unindexed.in_new_run({{1, 1, 10}});
    unindexed.table.row_count = 1;
    EXPECT_EQ(*bitmap_distinct_count(unindexed.table, maintenance, keys, 1), std::nullopt);
    EXPECT_EQ(keys.calls, 1);
}

}  // namespace
}  // namespace rerazuder::core::testing
