#pragma once

// Counters of the table state saturate instead of wrapping.

#include <cstdint>
#include <limits>

namespace rerazuder::core {

inline uint64_t saturating_add_u64(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace rerazuder::core
