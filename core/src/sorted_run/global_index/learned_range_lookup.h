#pragma once

// The rows a learned-range index files under a range of order keys: the
// model narrows the search to a window around the predicted position, and
// a plain binary search takes over wherever the window does not bracket the
// answer, so a poor model costs time, never rows.

#include <cstdint>
#include <vector>

#include "core/src/sorted_run/global_index/learned_range_snapshot.h"

namespace rerazuder::core {

// Row ids of every key k with lo_key <= k <= hi_key, ascending, each once.
std::vector<uint64_t> learned_range_row_ids(const ColumnLearnedRangeSnapshot& index, uint64_t lo_key,
                                            uint64_t hi_key);

}  // namespace rerazuder::core
