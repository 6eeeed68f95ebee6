#pragma once

// XXH3 with the standard secret: run-set fingerprints and MinHash member
// tokens. Values are persisted, so the algorithm is fixed.

#include <cstdint>
#include <span>

namespace rerazuder::platform {

uint64_t xxh3_64(std::span<const uint8_t> data, uint64_t seed = 0);

struct Xxh3Hash128 {
    uint64_t low;
    uint64_t high;
    bool operator==(const Xxh3Hash128&) const = default;
};

Xxh3Hash128 xxh3_128(std::span<const uint8_t> data, uint64_t seed = 0);

}  // namespace rerazuder::platform
