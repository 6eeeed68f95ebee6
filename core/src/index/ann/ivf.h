#pragma once

// The inverted-file index: k-means centroids over a sample of the vectors, each
// vector filed in its nearest centroid's list, queries scanning the lists of
// their nprobe nearest centroids. Untrained, it searches its pending vectors
// exactly.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace rerazuder::core::index {

// (cosine distance to the query, centroid position) for every centroid, in
// centroid order.
std::vector<std::pair<float, uint64_t>> centroid_distances(std::span<const float> query,
                                                           const std::vector<std::vector<float>>& centroids);

}  // namespace rerazuder::core::index
