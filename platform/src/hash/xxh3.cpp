/*
 * Wraps xxHash's one-shot seeded XXH3 calls, taking spans and returning the 128-bit result as
 * separate low and high halves.
 */
#include "platform/src/hash/xxh3.h"

#include <xxhash.h>

namespace rerazuder::platform {

uint64_t xxh3_64(std::span<const uint8_t> data, uint64_t seed) {
    return XXH3_64bits_withSeed(data.data(), data.size(), seed);
}

Xxh3Hash128 xxh3_128(std::span<const uint8_t> data, uint64_t seed) {
    const XXH128_hash_t h = XXH3_128bits_withSeed(data.data(), data.size(), seed);
    return {h.low64, h.high64};
}

}  // namespace rerazuder::platform
