#include "core/src/cache/page_cache/raw_page_cache.h"

namespace rerazuder::core {

RawPageCache::RawPageCache(const std::shared_ptr<MemoryGovernor>& governor)
    : ShardedPageCache(governor, MemoryClass::PageCache) {}

std::shared_ptr<RawPageCache> RawPageCache::create(const std::shared_ptr<MemoryGovernor>& governor) {
    return registered(std::shared_ptr<RawPageCache>(new RawPageCache(governor)), governor);
}

PageCacheStats RawPageCache::stats() const {
    PageCacheStats stats;
    for (const Slot& slot : slots()) {
        std::lock_guard lock(slot.mutex);
        stats.hits += slot.shard.hits.load(std::memory_order_relaxed);
        stats.misses += slot.shard.misses.load(std::memory_order_relaxed);
    }
    stats.try_lock_misses = try_lock_misses();
    return stats;
}

}  // namespace rerazuder::core
