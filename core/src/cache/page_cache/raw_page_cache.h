#pragma once

// The database's raw page cache: run page bytes before decryption and
// decoding, charged to the governor's class page_cache. Shared by every
// table of the open database.

#include <cstdint>
#include <memory>

#include "core/src/cache/page_cache/page_cache_shard.h"
#include "core/src/cache/page_cache/sharded_page_cache.h"
#include "core/src/memory_governor/memory_governor.h"

namespace rerazuder::core {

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
