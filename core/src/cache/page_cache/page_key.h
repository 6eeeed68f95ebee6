#pragma once

// The key under which both page caches know one stored page of a run.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/include/codec.h"

namespace rerazuder::core {

inline constexpr std::size_t kPageCacheShardCount = 16;

// SHA-256 of (table id, run id high, run id low, column id, page sequence),
// all big-endian: pages of different runs or tables never share a key.
using PageKey = std::array<uint8_t, 32>;

PageKey page_key(uint64_t table_id, platform::uint128 run_id, uint16_t column_id, uint64_t page_seq);

// The first four bytes, little-endian, spread keys evenly over the shards.
inline std::size_t page_key_shard(const PageKey& key) {
    return platform::load_le<uint32_t>(key) % kPageCacheShardCount;
}

// The key is already a digest: any eight of its bytes hash well.
struct PageKeyHash {
    std::size_t operator()(const PageKey& key) const {
        std::size_t h;
        std::memcpy(&h, key.data() + 8, sizeof h);
        return h;
    }
};

}  // namespace rerazuder::core
