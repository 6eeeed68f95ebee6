#pragma once

// Counters saturate instead of wrapping: a count that reaches the top stays
// there rather than reading as small.

#include <atomic>
#include <cstdint>
#include <limits>

namespace rerazuder::core {

inline uint64_t saturating_add_u64(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// A shared counter's add: racing adders never wrap it past the top.
inline void saturating_add_atomic(std::atomic<uint64_t>& counter, uint64_t amount) {
    uint64_t seen = counter.load(std::memory_order_relaxed);
    while (!counter.compare_exchange_weak(seen, saturating_add_u64(seen, amount), std::memory_order_relaxed)) {
    }
}

}  // namespace rerazuder::core
