#include "core/src/cache/result_cache_entries.h"

#include <algorithm>
#include <limits>

#include "core/src/cache/page_cache/decoded_page_cache.h"
#include "core/src/row.h"
#include "core/src/saturating.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

uint64_t result_charge(const CachedResult& entry) {
    uint64_t total = 0;
    std::visit(platform::Overloaded{[&](const std::vector<Row>& rows) {
                                        for (const Row& row : rows) {
                                            total = saturating_add_u64(total, 32);
                                            for (const auto& [id, value] : row.columns) {
                                                total = saturating_add_u64(total, estimate_value_bytes(value));
                                            }
                                        }
                                    },
                                    [&](const std::vector<CachedColumn>& columns) {
                                        for (const auto& [id, column] : columns) {
                                            total = saturating_add_u64(total, decoded_page_size(column));
                                            total = saturating_add_u64(total, 16);
                                        }
                                    }},
               entry.data);
    return total;
}

ResultCacheEntries::ResultCacheEntries(uint64_t byte_budget, uint64_t first_stamp)
    : next_stamp_(first_stamp), byte_budget_(byte_budget) {}

std::shared_ptr<const CachedResult> ResultCacheEntries::get(uint64_t key) {
    const auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    refresh(key);
    return found->second.entry;
}

void ResultCacheEntries::insert(uint64_t key, std::shared_ptr<const CachedResult> entry) {
    const uint64_t charge = result_charge(*entry);
    if (const auto earlier = entries_.find(key); earlier != entries_.end()) {
        unindex(key, earlier->second);
        entries_.erase(earlier);
    }
    cached_bytes_ = saturating_add_u64(cached_bytes_, charge);
    index(key, *entry);
    entries_.emplace(key, Slot{std::move(entry), charge});
    refresh(key);
}

void ResultCacheEntries::evict_until_within_budget() {
    while (cached_bytes_ > byte_budget_ && !recency_index_.empty()) {
        const uint64_t key = recency_index_.begin()->second;
        recency_index_.erase(recency_index_.begin());
        recency_.erase(key);
        const auto found = entries_.find(key);
        if (found == entries_.end()) continue;
        unindex(key, found->second);
        entries_.erase(found);
    }
}

void ResultCacheEntries::erase(uint64_t key) {
    const auto found = entries_.find(key);
    if (found == entries_.end()) return;
    unindex(key, found->second);
    entries_.erase(found);
    if (const auto stamp = recency_.find(key); stamp != recency_.end()) {
        recency_index_.erase({stamp->second, key});
        recency_.erase(stamp);
    }
}

void ResultCacheEntries::clear() {
    entries_.clear();
    recency_.clear();
    recency_index_.clear();
    column_sets_.clear();
    footprint_less_.clear();
    cached_bytes_ = 0;
}

std::vector<uint64_t> ResultCacheEntries::keys_by_recency() const {
    std::vector<uint64_t> keys;
    keys.reserve(recency_index_.size());
    for (const auto& [stamp, key] : recency_index_) keys.push_back(key);
    return keys;
}

std::optional<uint64_t> ResultCacheEntries::stamp_of(uint64_t key) const {
    const auto found = recency_.find(key);
    if (found == recency_.end()) return std::nullopt;
    return found->second;
}

std::vector<uint64_t> ResultCacheEntries::keys_naming(uint16_t column) const {
    const auto found = column_sets_.find(column);
    if (found == column_sets_.end()) return {};
    std::vector<uint64_t> keys(found->second.begin(), found->second.end());
    std::ranges::sort(keys);
    return keys;
}

void ResultCacheEntries::refresh(uint64_t key) {
    if (const auto stamp = recency_.find(key); stamp != recency_.end()) {
        recency_index_.erase({stamp->second, key});
        recency_.erase(stamp);
    }
    if (next_stamp_ == std::numeric_limits<uint64_t>::max()) renumber();
    const uint64_t stamp = next_stamp_++;
    recency_.emplace(key, stamp);
    recency_index_.emplace(stamp, key);
}

// The stamp counter is spent: the keys are stamped 0, 1, ... again in their
// recency order, so the order survives and stamps stay distinct.
void ResultCacheEntries::renumber() {
    std::set<std::pair<uint64_t, uint64_t>> old = std::move(recency_index_);
    recency_index_.clear();
    recency_.clear();
    uint64_t stamp = 0;
    for (const auto& [old_stamp, key] : old) {
        recency_.emplace(key, stamp);
        recency_index_.emplace(stamp, key);
        ++stamp;
    }
    next_stamp_ = stamp;
}

void ResultCacheEntries::index(uint64_t key, const CachedResult& entry) {
    for (uint16_t column : entry.condition_cols) column_sets_[column].insert(key);
    if (entry.footprint_bits.empty()) footprint_less_.insert(key);
}

void ResultCacheEntries::unindex(uint64_t key, const Slot& slot) {
    cached_bytes_ = cached_bytes_ >= slot.charge ? cached_bytes_ - slot.charge : 0;
    for (uint16_t column : slot.entry->condition_cols) {
        const auto set = column_sets_.find(column);
        if (set == column_sets_.end()) continue;
        set->second.erase(key);
        if (set->second.empty()) column_sets_.erase(set);
    }
    if (slot.entry->footprint_bits.empty()) footprint_less_.erase(key);
}

}  // namespace rerazuder::core
