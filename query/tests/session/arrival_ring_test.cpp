#include "query/src/session/arrival_ring.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace rerazuder::query {
namespace {

// Values come out in arrival order through growth that happens while the
// oldest value sits mid-array, with a plain deque as the reference; a value
// let go leaves nothing of itself in its slot to be handed out again.
TEST(ArrivalRing, KeepsArrivalOrderThroughWrapsAndGrowth) {
    ArrivalRing<std::string> ring;
    std::deque<std::string> expected;
    int next = 0;
    // (values taken in, values let go) per step.
    const std::pair<int, int> steps[] = {{10, 7}, {30, 5}, {1, 20}, {100, 90}, {3, 12}, {0, 10}};
    for (const auto& [in, out] : steps) {
        for (int i = 0; i < in; ++i) {
            ring.push_back("value " + std::to_string(next));
            expected.push_back("value " + std::to_string(next++));
        }
        for (int i = 0; i < out; ++i) {
            ASSERT_FALSE(ring.empty());
            ASSERT_EQ(ring.front(), expected.front());
            ring.pop_front();
            expected.pop_front();
        }
        ASSERT_EQ(ring.size(), expected.size());
    }
    EXPECT_TRUE(ring.empty());
}

}  // namespace
}  // namespace rerazuder::query
