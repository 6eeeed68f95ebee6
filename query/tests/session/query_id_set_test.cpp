#include "query/src/session/query_id_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace rerazuder::query {
namespace {

// Adds and removes drawn from a few hundred ids, so that probe runs grow
// long, wrap and are cut by removals; every id is checked against a plain
// count after each step, with hash keys that place the ids differently.
TEST(QueryIdSet, AgreesWithAPlainCountThroughAddsAndRemoves) {
    for (const std::uint64_t key : {0ULL, 1ULL, 0x9e3779b97f4a7c15ULL}) {
        QueryIdSet set(QueryIdHash{key});
        std::map<QueryId, int> counts;
        std::vector<QueryId> ids;
        for (int i = 0; i < 300; ++i) {
            QueryId id{};
            id[15] = static_cast<std::uint8_t>(i);
            id[7] = static_cast<std::uint8_t>(i >> 8);
            ids.push_back(id);
        }
        std::mt19937 rng(static_cast<unsigned>(key));
        for (int step = 0; step < 6000; ++step) {
            const QueryId& id = ids[rng() % ids.size()];
            // More adds than removes early, more removes later.
            if (rng() % 100 < (step < 3000 ? 70u : 30u)) {
                set.add(id);
                ++counts[id];
            } else {
                set.remove(id);
                if (counts[id] > 0) --counts[id];
            }
            if (step % 97 == 0) {
                for (const QueryId& each : ids) ASSERT_EQ(set.contains(each), counts[each] > 0) << step;
            }
        }
        for (const QueryId& each : ids) EXPECT_EQ(set.contains(each), counts[each] > 0);
        set.clear();
        for (const QueryId& each : ids) EXPECT_FALSE(set.contains(each));
    }
}

// A tier filled and emptied at random beside a plain deque, looked up at
// random moments: every look finds each id at its place from the front, or
// not at all once it has left, however far the index had fallen behind.
TEST(ArrivalIndex, FindsEachIdAtItsPlaceHoweverLateItIsAsked) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        ArrivalIndex index(QueryIdHash{seed});
        std::deque<QueryId> tier;
        std::vector<QueryId> gone;
        std::mt19937 rng(seed);
        std::uint32_t next = 0;
        for (int step = 0; step < 4000; ++step) {
            const unsigned roll = rng() % 100;
            if (roll < 55 || tier.empty()) {
                QueryId id{};
                std::memcpy(id.data() + 4, &next, sizeof next);
                ++next;
                tier.push_back(id);
            } else if (roll < 95) {
                index.pop_front(tier.front());
                gone.push_back(tier.front());
                tier.pop_front();
            } else {
                const auto id_at = [&](std::size_t at) { return tier[at]; };
                for (std::size_t at = 0; at < tier.size(); ++at) {
                    ASSERT_EQ(index.find(tier[at], tier.size(), id_at), std::optional<std::size_t>(at)) << step;
                }
                for (const QueryId& id : gone) ASSERT_FALSE(index.find(id, tier.size(), id_at)) << step;
            }
        }
    }
}

}  // namespace
}  // namespace rerazuder::query
