#pragma once

// The database's raw page cache: run page bytes before decryption and
// decoding, charged to the governor's class page_cache. Shared by every
// table of the open database.
//
// Each of its sixteen shards holds page bytes exactly as stored in the run
// file (ciphertext for a sealed column), evicted by a clock whose small
// reference counts let re-read pages survive up to three passes. Every shard
// operation needs the shard's mutex held.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/src/cache/page_cache/page_key.h"
#include "core/src/cache/page_cache/shard_reservation.h"
#include "core/src/cache/page_cache/sharded_page_cache.h"
#include "core/src/memory_governor/memory_governor.h"

namespace rerazuder::core {

using PageBytes = std::shared_ptr<const std::vector<uint8_t>>;

struct PageEntry {
    PageBytes bytes;
    uint8_t reference = 1;  // 0 to 3
};

// One of the cache's sixteen shards.
struct PageCacheShard {
    // Every cached key once, in insertion order; the clock walks it.
    std::vector<PageKey> keys;
    std::unordered_map<PageKey, PageEntry, PageKeyHash> entries;
    std::size_t clock = 0;
    uint64_t capacity_bytes = kPageCacheShardCapacity;
    uint64_t used_bytes = 0;
    std::atomic<uint64_t> hits{0};
    std::atomic<uint64_t> misses{0};
    std::optional<MemoryReservation> reservation;

    // A found entry is referenced once more (up to 3); null on a miss.
    PageBytes get(const PageKey& key);
    // As get, leaving the reference count alone.
    PageBytes peek(const PageKey& key);
    // Replaces any entry under the key, then evicts past capacity and
    // settles the reservation (which may evict the new entry too).
    void insert(const PageKey& key, PageBytes bytes);
    // Keeps the bytes only where they fit beside what the shard holds and
    // the governor grants them; nothing is evicted for them, and a key
    // already held keeps its bytes. True when they were kept.
    bool insert_if_room(const PageKey& key, PageBytes bytes);
    // False when the shard holds nothing.
    bool evict_one();

private:
    PageBytes lookup(const PageKey& key, bool reference);
    void evict_at(std::size_t position);
};

struct PageCacheStats {
    uint64_t hits = 0;
    uint64_t misses = 0;
    uint64_t try_lock_misses = 0;
};

class RawPageCache final : public ShardedPageCache<PageCacheShard> {
public:
    static std::shared_ptr<RawPageCache> create(const std::shared_ptr<MemoryGovernor>& governor);

    // Hits and misses summed over the shards, each read under its lock.
    PageCacheStats stats() const;

private:
    explicit RawPageCache(const std::shared_ptr<MemoryGovernor>& governor);
};

}  // namespace rerazuder::core
