// The ranking orders fix how ties, signed zeros and NaNs come out, since the
// order of returned rows shows them; the top-k cut must equal a full sort
// followed by truncation.

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/sorted_run/search/ranking_order.h"

namespace rerazuder::core {
namespace {

template <class Candidate>
std::vector<uint64_t> ids_of(const std::vector<Candidate>& list) {
    std::vector<uint64_t> out;
    for (const Candidate& c : list) {
        if constexpr (requires { c.row_id; }) {
            out.push_back(c.row_id);
        } else {
            out.push_back(c.id);
        }
    }
    return out;
}

TEST(RankingOrderTest, TotalOrderOfFloats) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> ascending = {-nan, -inf, -1.5, -0.0, 0.0, 1e-30, 2.0, inf, nan};
    for (std::size_t i = 1; i < ascending.size(); ++i) {
        EXPECT_LT(total_order_key(ascending[i - 1]), total_order_key(ascending[i])) << i;
        const auto low = static_cast<float>(ascending[i - 1]);
        const auto high = static_cast<float>(ascending[i]);
        EXPECT_LT(total_order_key(low), total_order_key(high)) << i;
    }
}

TEST(RankingOrderTest, ScoreDescendingBreaksTiesBySmallerRowId) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<ScoredCandidate> list = {{9, 0.5}, {4, 0.5}, {7, -0.0}, {8, 0.0}, {3, nan}, {2, -nan},
                                         {1, std::numeric_limits<double>::infinity()}};
    top_k_cut(list, 10);  // k above the length: the whole list, sorted
    EXPECT_EQ(ids_of(list), (std::vector<uint64_t>{3, 1, 4, 9, 8, 7, 2}));
    top_k_cut(list, 0);
    EXPECT_TRUE(list.empty());

    std::vector<SimilarityCandidate> similar = {{5, 0.25F}, {2, 0.75F}, {1, 0.25F}};
    top_k_cut(similar, 2);
    EXPECT_EQ(ids_of(similar), (std::vector<uint64_t>{2, 1}));
}

TEST(RankingOrderTest, DistanceOrders) {
    std::vector<QuantizedCandidate> quantized = {{1.0F, 8}, {0.5F, 9}, {1.0F, 3}};
    top_k_cut(quantized, 3);
    EXPECT_EQ(ids_of(quantized), (std::vector<uint64_t>{9, 3, 8}));

    using Kind = TypedDistanceCandidate::Kind;
    std::vector<TypedDistanceCandidate> typed = {{10, Kind::Count, 3, 0}, {11, Kind::Float, 0, 0.5F},
                                                 {12, Kind::Count, 1, 0}};
    top_k_cut(typed, 3);
    EXPECT_EQ(ids_of(typed), (std::vector<uint64_t>{12, 10, 11}));

    struct Neighbour {
        float distance;
        int entry;
    };
    std::vector<Neighbour> neighbours = {{2.0F, 1}, {1.0F, 2}, {2.0F, 3}, {1.0F, 4}};
    sort_by_distance_only(neighbours, [](const Neighbour& n) { return n.distance; });
    std::vector<int> entries;
    for (const Neighbour& n : neighbours) entries.push_back(n.entry);
    EXPECT_EQ(entries, (std::vector<int>{2, 4, 1, 3}));  // equal distances keep their order
}

TEST(RankingOrderTest, TopKCutEqualsFullSortThenTruncation) {
    std::mt19937_64 rng(5);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<ScoredCandidate> list;
        const std::size_t n = rng() % 200;
        for (std::size_t i = 0; i < n; ++i) list.push_back({i, static_cast<double>(rng() % 20) / 4.0});
        const std::size_t k = rng() % 50;
        std::vector<ScoredCandidate> expected = list;
        std::sort(expected.begin(), expected.end(),
                  [](const ScoredCandidate& a, const ScoredCandidate& b) { return ranks_before(a, b); });
        if (expected.size() > k) expected.resize(k);
        top_k_cut(list, k);
        EXPECT_EQ(ids_of(list), ids_of(expected));
    }
}

}  // namespace
}  // namespace rerazuder::core
