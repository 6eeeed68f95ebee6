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

// A full ring turning its oldest slot into its newest: order kept across
// the wrap, the size unchanged, and the slot handed back is the one that
// held the value let go.
TEST(ArrivalRing, AFullRingTurnsItsOldestSlotIntoItsNewest) {
    ArrivalRing<std::string> ring;
    std::deque<std::string> expected;
    for (int i = 0; i < 16; ++i) {
        ring.push_back("value " + std::to_string(i));
        expected.push_back("value " + std::to_string(i));
    }
    ASSERT_TRUE(ring.full());
    for (int i = 16; i < 50; ++i) {
        const std::string* oldest = &ring.front();
        std::string& slot = ring.rotate_oldest_to_newest();
        EXPECT_EQ(&slot, oldest);
        EXPECT_EQ(slot, expected.front());
        slot = "value " + std::to_string(i);
        expected.pop_front();
        expected.push_back("value " + std::to_string(i));
        ASSERT_TRUE(ring.full());
        ASSERT_EQ(ring.size(), expected.size());
        for (std::size_t at = 0; at < expected.size(); ++at) ASSERT_EQ(ring.at(at), expected[at]);
    }
    ring.pop_front();
    EXPECT_FALSE(ring.full());
}

}  // namespace
}  // namespace rerazuder::query
