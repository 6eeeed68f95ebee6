#pragma once

// The database's decoded-page cache: pages decoded into native columns,
// charged to the governor's class decoded_cache. Callers get copies, so a
// cached column is never changed.
//
// Eviction in each of its sixteen shards always takes the key at the
// cursor, which stays at 0, so each eviction removes the first key and the
// last takes its place. Every shard operation needs the shard's mutex held.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/src/cache/page_cache/page_key.h"
#include "core/src/cache/page_cache/shard_reservation.h"
#include "core/src/cache/page_cache/sharded_page_cache.h"
#include "core/src/columnar/native_column.h"
#include "core/src/memory_governor/memory_governor.h"

namespace rerazuder::core {

using SharedColumn = std::shared_ptr<const NativeColumn>;

// Bytes a decoded page is charged: 8 per Int64/Float64 value, 1 per Bool
// value, 4 per Bytes offset plus the value bytes; validity bytes for all.
uint64_t decoded_page_size(const NativeColumn& column);

// One of the cache's sixteen shards.
struct DecodedCacheShard {
    std::vector<PageKey> keys;
    std::unordered_map<PageKey, SharedColumn, PageKeyHash> entries;
    std::size_t cursor = 0;
    uint64_t capacity_bytes = kPageCacheShardCapacity;
    uint64_t used_bytes = 0;
    std::atomic<uint64_t> hits{0};
    std::atomic<uint64_t> misses{0};
    std::optional<MemoryReservation> reservation;

    // Null on a miss.
    SharedColumn get(const PageKey& key);
    void insert(const PageKey& key, SharedColumn column);
    // Keeps the page only where it fits beside what the shard holds and the
    // governor grants its bytes; nothing is evicted for it, and a key
    // already held keeps its page. True when the page was kept.
    bool insert_if_room(const PageKey& key, SharedColumn column);
    bool evict_one();
};

class DecodedPageCache final : public ShardedPageCache<DecodedCacheShard> {
public:
    static std::shared_ptr<DecodedPageCache> create(const std::shared_ptr<MemoryGovernor>& governor);

private:
    explicit DecodedPageCache(const std::shared_ptr<MemoryGovernor>& governor);
};

}  // namespace rerazuder::core
