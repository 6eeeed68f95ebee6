#include "core/src/cache/page_cache/decoded_page_cache.h"

#include <algorithm>
#include <variant>

#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

uint64_t minus_floor_zero(uint64_t a, uint64_t b) { return a >= b ? a - b : 0; }

}  // namespace

uint64_t decoded_page_size(const NativeColumn& column) {
    return std::visit(platform::Overloaded{
                          [](const NativeInt64& c) { return 8 * c.data.size() + c.validity.size(); },
                          [](const NativeFloat64& c) { return 8 * c.data.size() + c.validity.size(); },
                          [](const NativeBool& c) { return c.data.size() + c.validity.size(); },
                          [](const NativeBytes& c) {
                              return 4 * c.offsets.size() + c.values.size() + c.validity.size();
                          },
                      },
                      column.storage());
}

SharedColumn DecodedCacheShard::get(const PageKey& key) {
    auto it = entries.find(key);
    if (it == entries.end()) {
        misses.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    hits.fetch_add(1, std::memory_order_relaxed);
    return it->second;
}

void DecodedCacheShard::insert(const PageKey& key, SharedColumn column) {
    const uint64_t size = decoded_page_size(*column);
    auto [it, fresh] = entries.try_emplace(key);
    if (fresh) {
        keys.push_back(key);
    } else {
        used_bytes = minus_floor_zero(used_bytes, decoded_page_size(*it->second));
    }
    it->second = std::move(column);
    used_bytes += size;
    while (used_bytes > capacity_bytes && evict_one()) {
    }
    settle_reservation(*this);
}

bool DecodedCacheShard::insert_if_room(const PageKey& key, SharedColumn column) {
    const uint64_t size = decoded_page_size(*column);
    if (entries.contains(key) || !reserve_room(*this, size)) return false;
    entries.emplace(key, std::move(column));
    keys.push_back(key);
    used_bytes += size;
    return true;
}

bool DecodedCacheShard::evict_one() {
    if (keys.empty()) return false;
    const std::size_t position = std::min(cursor, keys.size() - 1);
    auto it = entries.find(keys[position]);
    if (it == entries.end()) platform::invariant_failed("decoded cache key list and entries disagree");
    used_bytes = minus_floor_zero(used_bytes, decoded_page_size(*it->second));
    entries.erase(it);
    keys[position] = keys.back();
    keys.pop_back();
    cursor = keys.empty() ? 0 : cursor % keys.size();
    return true;
}

DecodedPageCache::DecodedPageCache(const std::shared_ptr<MemoryGovernor>& governor)
    : ShardedPageCache(governor, MemoryClass::DecodedCache) {}

std::shared_ptr<DecodedPageCache> DecodedPageCache::create(const std::shared_ptr<MemoryGovernor>& governor) {
    return registered(std::shared_ptr<DecodedPageCache>(new DecodedPageCache(governor)), governor);
}

}  // namespace rerazuder::core
