#pragma once

// Hashing of the byte-string keys the statement visitors keep in hash
// containers (foreign-key parent keys, a view's touched groups).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/src/hash/xxh3.h"

namespace rerazuder::core {

using ByteKey = std::vector<uint8_t>;

struct ByteKeyHash {
    std::size_t operator()(const ByteKey& key) const { return static_cast<std::size_t>(platform::xxh3_64(key)); }
};

}  // namespace rerazuder::core
