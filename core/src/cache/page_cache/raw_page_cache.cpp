#include "core/src/cache/page_cache/raw_page_cache.h"

namespace rerazuder::core {
namespace {

uint64_t minus_floor_zero(uint64_t a, uint64_t b) { return a >= b ? a - b : 0; }

}  // namespace

PageBytes PageCacheShard::lookup(const PageKey& key, bool reference) {
    auto it = entries.find(key);
    if (it == entries.end()) {
        misses.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    hits.fetch_add(1, std::memory_order_relaxed);
    if (reference && it->second.reference < 3) ++it->second.reference;
    return it->second.bytes;
}

PageBytes PageCacheShard::get(const PageKey& key) { return lookup(key, true); }

PageBytes PageCacheShard::peek(const PageKey& key) { return lookup(key, false); }

void PageCacheShard::insert(const PageKey& key, PageBytes bytes) {
    const uint64_t length = bytes->size();
    auto [it, fresh] = entries.try_emplace(key);
    if (fresh) {
        keys.push_back(key);
    } else {
        used_bytes = minus_floor_zero(used_bytes, it->second.bytes->size());
    }
    it->second = PageEntry{std::move(bytes), 1};
    used_bytes += length;
    while (used_bytes > capacity_bytes && evict_one()) {
    }
    settle_reservation(*this);
}

bool PageCacheShard::insert_if_room(const PageKey& key, PageBytes bytes) {
    const uint64_t length = bytes->size();
    if (entries.contains(key) || !reserve_room(*this, length)) return false;
    entries.emplace(key, PageEntry{std::move(bytes), 1});
    keys.push_back(key);
    used_bytes += length;
    return true;
}

bool PageCacheShard::evict_one() {
    if (keys.empty()) return false;
    const std::size_t n = keys.size();
    std::size_t i = clock % n;
    // Bounded to 2n + 1 steps: at step 2n the entry reached goes regardless.
    for (std::size_t step = 0;; ++step) {
        auto it = entries.find(keys[i]);
        if (it == entries.end()) platform::invariant_failed("page cache key list and entries disagree");
        if (it->second.reference == 0) break;
        --it->second.reference;
        if (step == 2 * n) break;
        i = (i + 1) % n;
        clock = i;
    }
    evict_at(i);
    return true;
}

void PageCacheShard::evict_at(std::size_t position) {
    auto it = entries.find(keys[position]);
    used_bytes = minus_floor_zero(used_bytes, it->second.bytes->size());
    entries.erase(it);
    keys[position] = keys.back();
    keys.pop_back();
    clock = keys.empty() ? 0 : position % keys.size();
}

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
