// Each raw score kind names the SQL scoring function the SQL layer offers for
// it, and carries its value exactly (the Hamming count as an integer).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kit/src/query/search_spec.h"

namespace rerazuder::kit {
namespace {

TEST(SearchScoreNames, EachKindNamesItsScoringFunction) {
    const std::pair<RawScore, std::pair<std::string, double>> cases[] = {
        {HammingDistance{4'294'967'295u}, {"ann_hamming_distance", 4'294'967'295.0}},
        {CosineDistance{0.25f}, {"ann_cosine_distance", 0.25}},
        {SparseDotProduct{1e300}, {"sparse_dot_product", 1e300}},
        {EstimatedJaccard{0.5f}, {"minhash_estimated_jaccard", 0.5}},
    };
    for (const auto& [score, expected] : cases) EXPECT_EQ(raw_score_parts(score), expected);
    // Values are passed on unchecked, non-finite ones too.
    const auto [name, value] = raw_score_parts(CosineDistance{std::numeric_limits<float>::infinity()});
    EXPECT_EQ(name, "ann_cosine_distance");
    EXPECT_TRUE(std::isinf(value));
}

}  // namespace
}  // namespace rerazuder::kit
