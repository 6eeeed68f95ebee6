#include "core/src/column_map.h"

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

std::vector<std::pair<uint16_t, Value>> cells_of(const ColumnMap& map) { return {map.begin(), map.end()}; }
std::vector<std::pair<uint16_t, Value>> cells_of(const std::map<uint16_t, Value>& map) {
    return {map.begin(), map.end()};
}

// Random inserts, overwrites and erasures over a few column ids leave the same
// cells, in the same ascending order, as an ordered map given the same calls.
TEST(ColumnMapTest, AgreesWithAnOrderedMapUnderRandomEdits) {
    std::mt19937 rng(11);
    ColumnMap flat;
    std::map<uint16_t, Value> reference;
    for (int step = 0; step < 4000; ++step) {
        const auto column = static_cast<uint16_t>(rng() % 24);
        const Value value = Value::int64(step);
        switch (rng() % 6) {
            case 0:
                EXPECT_EQ(flat.insert({column, value}).second, reference.insert({column, value}).second);
                break;
            case 1:
                EXPECT_EQ(flat.emplace(column, value).second, reference.emplace(column, value).second);
                break;
            case 2:
                EXPECT_EQ(flat.insert_or_assign(column, value).second, reference.insert_or_assign(column, value).second);
                break;
            case 3:
                flat[column] = value;
                reference[column] = value;
                break;
            case 4:
                EXPECT_EQ(flat.erase(column), reference.erase(column));
                break;
            default:
                if (auto it = flat.find(column); it != flat.end()) flat.erase(it);
                if (auto it = reference.find(column); it != reference.end()) reference.erase(it);
                break;
        }
        ASSERT_EQ(cells_of(flat), cells_of(reference)) << "after step " << step;
        EXPECT_EQ(flat.contains(column), reference.contains(column));
        EXPECT_EQ(flat.count(column), reference.count(column));
    }
}

TEST(ColumnMapTest, LookupsAndConstruction) {
    // As with an ordered map, a repeated id in a list keeps its first value.
    const ColumnMap map = {{7, Value::int64(1)}, {2, Value::int64(2)}, {7, Value::int64(3)}};
    EXPECT_EQ(cells_of(map), (std::vector<std::pair<uint16_t, Value>>{{2, Value::int64(2)}, {7, Value::int64(1)}}));
    EXPECT_EQ(map.at(7), Value::int64(1));
    EXPECT_THROW((void)map.at(3), platform::InvariantFailure);
    EXPECT_EQ(map.find(3), map.end());
    EXPECT_TRUE(ColumnMap{}.empty());
    EXPECT_EQ(map, (ColumnMap{{2, Value::int64(2)}, {7, Value::int64(1)}}));
    EXPECT_NE(map, (ColumnMap{{2, Value::int64(2)}}));
}

}  // namespace
}  // namespace rerazuder::core
