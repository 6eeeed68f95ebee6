#pragma once

// What the raw and the decoded page cache share: sixteen shards, each behind
// its own mutex and charged to the memory governor in the cache's class, a
// count of non-waiting readers that found a shard busy, and the
// governor-facing shrink. No operation holds two shard locks at once.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/src/cache/page_cache/page_key.h"
#include "core/src/cache/page_cache/shard_reservation.h"
#include "core/src/memory_governor/memory_consumer.h"

namespace rerazuder::core {

template <class Shard>
class ShardedPageCache : public MemoryConsumer {
public:
    struct Slot {
        mutable std::mutex mutex;
        Shard shard;
    };

    Slot& slot_for(const PageKey& key) { return slots_[page_key_shard(key)]; }
    std::array<Slot, kPageCacheShardCount>& slots() { return slots_; }
    const std::array<Slot, kPageCacheShardCount>& slots() const { return slots_; }

    void count_try_lock_miss() { try_lock_misses_.fetch_add(1, std::memory_order_relaxed); }
    uint64_t try_lock_misses() const { return try_lock_misses_.load(std::memory_order_relaxed); }

    // Frees at least `bytes` where the shards allow, spreading the request
    // over the shards not yet visited; returns the bytes freed.
    uint64_t shrink(uint64_t bytes) {
        uint64_t freed = 0;
        for (std::size_t i = 0; i < slots_.size() && freed < bytes; ++i) {
            const uint64_t remaining = bytes - freed;
            const uint64_t left = slots_.size() - i;
            const uint64_t share = remaining / left + (remaining % left != 0 ? 1 : 0);
            Slot& slot = slots_[i];
            std::lock_guard lock(slot.mutex);
            const uint64_t before = slot.shard.used_bytes;
            while (before - slot.shard.used_bytes < share && slot.shard.evict_one()) {
            }
            settle_reservation(slot.shard);
            freed += before - slot.shard.used_bytes;
        }
        return freed;
    }

    uint64_t used_bytes() const {
        uint64_t total = 0;
        for (const Slot& slot : slots_) {
            std::lock_guard lock(slot.mutex);
            total += slot.shard.used_bytes;
        }
        return total;
    }

    uint64_t resident_bytes() const override { return used_bytes(); }
    uint64_t reclaim(uint64_t bytes) override { return shrink(bytes); }

protected:
    ShardedPageCache(const std::shared_ptr<MemoryGovernor>& governor, MemoryClass memory_class) {
        for (Slot& slot : slots_) attach_reservation(slot.shard, governor, memory_class);
    }

    // Registers only after construction: the governor keeps a weak reference.
    template <class Cache>
    static std::shared_ptr<Cache> registered(std::shared_ptr<Cache> cache,
                                             const std::shared_ptr<MemoryGovernor>& governor) {
        governor->register_consumer(std::weak_ptr<MemoryConsumer>(cache));
        return cache;
    }

private:
    std::array<Slot, kPageCacheShardCount> slots_;
    std::atomic<uint64_t> try_lock_misses_{0};
};

}  // namespace rerazuder::core
