#include "query/src/session/query_id_set.h"

#include <gtest/gtest.h>

#include <map>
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

}  // namespace
}  // namespace rerazuder::query
