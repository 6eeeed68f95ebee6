/*
 * Caches row-id sets within a byte budget, using two maps that change together under one mutex.
 * One finds an entry by its key; the other lists the keys by tick, so its first element is the
 * least recently used. Each stored entry carries the tick it is listed under, and a hit or an
 * insertion gives it a new, higher one.
 */
#include "core/src/database/rls_visibility_cache.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "core/src/saturating.h"

namespace rerazuder::core {

namespace {

constexpr std::uint64_t kBytesPerRowId = 24;
constexpr std::uint64_t kEntryOverhead = 64;

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string rls_principal_key(const Principal& principal) {
    // Sorting a copy makes the same roles in another order give the same key. User 7 created at
    // epoch 3, named ann, not an admin, with roles b and a, gives 7:3:"ann":false:["a","b"].
    std::vector<std::string> roles = principal.roles;
    std::sort(roles.begin(), roles.end());
    std::vector<std::string> quoted_roles;
    quoted_roles.reserve(roles.size());
    for (const std::string& role : roles) quoted_roles.push_back(quoted(role));
    return fmt::format("{}:{}:{}:{}:[{}]", principal.user_id, principal.created_epoch, quoted(principal.username),
                       principal.is_admin ? "true" : "false", fmt::join(quoted_roles, ","));
}

// A 6-byte table name, a 20-byte principal key and 1000 rows come to 6 + 20 + 24000 + 64 = 24090
// bytes.
std::uint64_t RlsVisibilityCache::estimate_bytes(const RlsCacheKey& key, const RowIdBitmap& rows) {
    const std::uint64_t cardinality = rows.cardinality();
    const std::uint64_t id_bytes = cardinality > std::numeric_limits<std::uint64_t>::max() / kBytesPerRowId
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : cardinality * kBytesPerRowId;
    std::uint64_t bytes = saturating_add_u64(key.table_name.size(), key.principal_key.size());
    bytes = saturating_add_u64(bytes, id_bytes);
    return saturating_add_u64(bytes, kEntryOverhead);
}

std::uint64_t RlsVisibilityCache::next_lru_tick() {
    // Walking the ticks in ascending order keeps the relative ages: three listed entries become 0,
    // 1 and 2, and 3 is returned. A key that find() has just unlisted is skipped and takes the
    // returned tick.
    if (next_tick_ == std::numeric_limits<std::uint64_t>::max()) {
        std::map<std::uint64_t, RlsCacheKey> renumbered;
        std::uint64_t tick = 0;
        for (auto& [old_tick, key] : recency_) {
            entries_.at(key).tick = tick;
            renumbered.emplace(tick++, std::move(key));
        }
        recency_ = std::move(renumbered);
        next_tick_ = tick;
    }
    return next_tick_++;
}

void RlsVisibilityCache::remove_locked(std::map<RlsCacheKey, Entry>::iterator it) {
    bytes_in_use_ -= std::min(bytes_in_use_, it->second.bytes);
    recency_.erase(it->second.tick);
    entries_.erase(it);
}

std::shared_ptr<const RowIdBitmap> RlsVisibilityCache::find(const RlsCacheKey& key) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    // The old position must go before the tick is overwritten, or the key would stay listed twice.
    recency_.erase(it->second.tick);
    it->second.tick = next_lru_tick();
    recency_.emplace(it->second.tick, key);
    return it->second.rows;
}

void RlsVisibilityCache::insert(const RlsCacheKey& key, std::shared_ptr<const RowIdBitmap> rows) {
    const std::uint64_t bytes = estimate_bytes(key, *rows);
    if (bytes > byte_budget_) return;
    std::lock_guard lock(mu_);
    // Removing the old entry first keeps its bytes out of the eviction sum, and the emplace below
    // would not overwrite an existing key.
    if (auto same = entries_.find(key); same != entries_.end()) remove_locked(same);
    // With a budget of 1000, 900 in use and 300 to add, evicting an oldest entry of 400 leaves
    // 500, and 800 fits. Readers still holding an evicted set keep it alive through their pointer.
    while (saturating_add_u64(bytes_in_use_, bytes) > byte_budget_ && !recency_.empty()) {
        remove_locked(entries_.find(recency_.begin()->second));
    }
    const std::uint64_t tick = next_lru_tick();
    bytes_in_use_ = saturating_add_u64(bytes_in_use_, bytes);
    recency_.emplace(tick, key);
    entries_.emplace(key, Entry{std::move(rows), bytes, tick});
}

std::uint64_t RlsVisibilityCache::bytes_in_use() const {
    std::lock_guard lock(mu_);
    return bytes_in_use_;
}

std::uint64_t RlsVisibilityCache::entry_count() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

}  // namespace rerazuder::core
