#pragma once

// A table's cached results in memory: each under its 64-bit key, ordered by
// recency (a stamp per key, the smallest the least recently used), indexed
// by the condition columns that name it and by an empty footprint, and
// charged against a byte budget. Not thread-safe: the owning cache's mutex
// guards it.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/src/serialization/result_cache_entry.h"

namespace rerazuder::core {

// The bytes an entry is charged, also its estimated size when persisted:
// per column its values (8 per Int64 or Float64 value, 1 per Bool value, 4
// per Bytes offset plus the value bytes) and validity bytes, plus 16; per
// row 32 plus each value's estimate. Saturates at the largest u64.
uint64_t result_charge(const CachedResult& entry);

class ResultCacheEntries {
public:
    // `first_stamp` is the stamp the first refreshed key receives.
    explicit ResultCacheEntries(uint64_t byte_budget, uint64_t first_stamp = 0);

    // The entry, made the most recently used; none (recency untouched) when
    // the key has none.
    std::shared_ptr<const CachedResult> get(uint64_t key);
    // Keeps `entry` under `key` as the most recently used, replacing (and
    // un-indexing) an earlier entry of the key. Does not evict.
    void insert(uint64_t key, std::shared_ptr<const CachedResult> entry);
    // Drops least recently used entries until the charged bytes are within
    // the budget.
    void evict_until_within_budget();
    // Forgets the key's entry; a key without one is left alone.
    void erase(uint64_t key);
    void clear();

    uint64_t cached_bytes() const { return cached_bytes_; }
    uint64_t byte_budget() const { return byte_budget_; }
    std::size_t size() const { return entries_.size(); }
    bool contains(uint64_t key) const { return entries_.contains(key); }
    // Least recently used first.
    std::vector<uint64_t> keys_by_recency() const;
    std::optional<uint64_t> stamp_of(uint64_t key) const;
    uint64_t next_stamp() const { return next_stamp_; }
    // The keys whose entries name `column`, ascending; empty when none do.
    std::vector<uint64_t> keys_naming(uint16_t column) const;
    std::size_t indexed_column_count() const { return column_sets_.size(); }
    bool footprint_less(uint64_t key) const { return footprint_less_.contains(key); }

private:
    struct Slot {
        std::shared_ptr<const CachedResult> entry;
        uint64_t charge = 0;
    };

    void refresh(uint64_t key);
    void renumber();
    void index(uint64_t key, const CachedResult& entry);
    void unindex(uint64_t key, const Slot& slot);

    std::unordered_map<uint64_t, Slot> entries_;
    std::unordered_map<uint64_t, uint64_t> recency_;
    std::set<std::pair<uint64_t, uint64_t>> recency_index_;  // (stamp, key)
    uint64_t next_stamp_;
    std::unordered_map<uint16_t, std::unordered_set<uint64_t>> column_sets_;
    std::unordered_set<uint64_t> footprint_less_;
    uint64_t cached_bytes_ = 0;
    uint64_t byte_budget_;
};

}  // namespace rerazuder::core
