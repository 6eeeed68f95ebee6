#pragma once

// Row-id lists as row-id sets and run lookups expect them.

#include <cstdint>
#include <vector>

namespace rerazuder::core {

// Ascending (unsigned), every id once; sorts in place and keeps the capacity.
std::vector<uint64_t> sort_dedup_u64(std::vector<uint64_t> ids);

}  // namespace rerazuder::core
