#pragma once

// The rows a learned-range index files under a range of values: the model
// predicts a window around each end's position, a binary search inside it
// finds the boundary, and a galloping search from there corrects a window
// that missed, so a poor model costs time, never rows. An empty range is an
// answer: nothing scans the keys to confirm it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/src/index/learned_range/learned_range_snapshot.h"

namespace rerazuder::core {

// The first position whose key is at least `key` (the key count when none is).
std::size_t learned_lower_bound(const ColumnLearnedRangeSnapshot& index, uint64_t key);
// The first position whose key is above `key`.
std::size_t learned_upper_bound(const ColumnLearnedRangeSnapshot& index, uint64_t key);

// Row ids of every key k with lo_key <= k <= hi_key, ascending, each once.
std::vector<uint64_t> learned_range_row_ids(const ColumnLearnedRangeSnapshot& index, uint64_t lo_key,
                                            uint64_t hi_key);

// Rows of an Int64 model whose values lie in [lo, hi]; hi < lo selects none.
std::vector<uint64_t> learned_range_lookup(const ColumnLearnedRangeSnapshot& index, int64_t lo, int64_t hi);

// Rows of a Float64 model between the bounds, each end included or not by
// its flag, bounds compared in the total order of doubles (-0.0 below +0.0);
// lo > hi selects none.
std::vector<uint64_t> learned_range_lookup_f64(const ColumnLearnedRangeSnapshot& index, double lo, bool lo_inclusive,
                                               double hi, bool hi_inclusive);

}  // namespace rerazuder::core
