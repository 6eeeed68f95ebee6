#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <mutex>

namespace rerazuder::core {

// A cache shard as the memory hooks see it: a lock and the bytes it holds.
template <class Shard>
concept ByteCountedShard = requires(const Shard& s) {
    s.mutex.lock();
    { s.bytes } -> std::convertible_to<std::uint64_t>;
};

// The resident bytes a sharded cache reports to the memory governor. Shards
// are locked one at a time, never two at once, so the total is a sum of
// per-shard snapshots; a cache operation holding a shard is waited for.
template <class Shards>
    requires ByteCountedShard<typename Shards::value_type>
std::uint64_t resident_bytes_of_shards(const Shards& shards) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t total = 0;
    for (const auto& shard : shards) {
        std::uint64_t bytes;
        {
            std::lock_guard lock(shard.mutex);
            bytes = shard.bytes;
        }
        total = bytes > kMax - total ? kMax : total + bytes;
    }
    return total;
}

}  // namespace rerazuder::core
