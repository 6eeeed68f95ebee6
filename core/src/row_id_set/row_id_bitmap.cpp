#include "core/src/row_id_set/row_id_bitmap.h"

#include <algorithm>
#include <utility>

namespace rerazuder::core {
namespace {

uint32_t high_of(uint64_t id) { return static_cast<uint32_t>(id >> 32); }
uint32_t low_of(uint64_t id) { return static_cast<uint32_t>(id); }

bool before(const std::pair<uint32_t, Roaring>& entry, uint32_t high) { return entry.first < high; }

}  // namespace

RowIdBitmap::Buckets::iterator RowIdBitmap::find(uint32_t high) {
    const auto it = std::lower_bound(buckets_.begin(), buckets_.end(), high, before);
    return it != buckets_.end() && it->first == high ? it : buckets_.end();
}

RowIdBitmap::Buckets::const_iterator RowIdBitmap::find(uint32_t high) const {
    const auto it = std::lower_bound(buckets_.begin(), buckets_.end(), high, before);
    return it != buckets_.end() && it->first == high ? it : buckets_.end();
}

Roaring& RowIdBitmap::bucket(uint32_t high) {
    auto it = std::lower_bound(buckets_.begin(), buckets_.end(), high, before);
    if (it == buckets_.end() || it->first != high) it = buckets_.emplace(it, high, Roaring());
    return it->second;
}

RowIdBitmap::RowIdBitmap(Roaring low) {
    if (!low.isEmpty()) buckets_.emplace_back(0, std::move(low));
}

RowIdBitmap RowIdBitmap::of(std::initializer_list<uint64_t> ids) {
    RowIdBitmap bitmap;
    for (uint64_t id : ids) bitmap.add(id);
    return bitmap;
}

void RowIdBitmap::add(uint64_t id) { bucket(high_of(id)).add(low_of(id)); }

bool RowIdBitmap::remove(uint64_t id) {
    const auto it = find(high_of(id));
    if (it == buckets_.end() || !it->second.removeChecked(low_of(id))) return false;
    if (it->second.isEmpty()) buckets_.erase(it);
    return true;
}

bool RowIdBitmap::contains(uint64_t id) const {
    const auto it = find(high_of(id));
    return it != buckets_.end() && it->second.contains(low_of(id));
}

uint64_t RowIdBitmap::cardinality() const {
    uint64_t count = 0;
    for (const auto& [high, low] : buckets_) count += low.cardinality();
    return count;
}

uint64_t RowIdBitmap::minimum() const {
    const auto& [high, low] = *buckets_.begin();
    return (uint64_t{high} << 32) | low.minimum();
}

RowIdBitmap& RowIdBitmap::operator&=(const RowIdBitmap& other) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        const auto match = other.find(it->first);
        if (match != other.buckets_.end()) it->second &= match->second;
        if (match == other.buckets_.end() || it->second.isEmpty()) {
            it = buckets_.erase(it);
        } else {
            ++it;
        }
    }
    return *this;
}

RowIdBitmap& RowIdBitmap::operator|=(const RowIdBitmap& other) {
    for (const auto& [high, low] : other.buckets_) bucket(high) |= low;
    return *this;
}

RowIdBitmap& RowIdBitmap::operator-=(const RowIdBitmap& other) {
    for (const auto& [high, low] : other.buckets_) {
        const auto it = find(high);
        if (it == buckets_.end()) continue;
        it->second -= low;
        if (it->second.isEmpty()) buckets_.erase(it);
    }
    return *this;
}

std::vector<uint64_t> RowIdBitmap::to_vector() const {
    std::vector<uint64_t> ids;
    ids.reserve(cardinality());
    std::vector<uint32_t> lows;
    for (const auto& [high, low] : buckets_) {
        lows.resize(low.cardinality());
        low.toUint32Array(lows.data());
        for (uint32_t v : lows) ids.push_back((uint64_t{high} << 32) | v);
    }
    return ids;
}

void RowIdBitmap::add_bucket(uint32_t high, Roaring low) {
    if (low.isEmpty()) return;
    Roaring& target = bucket(high);
    if (target.isEmpty()) {
        target = std::move(low);
    } else {
        target |= low;
    }
}

void RowIdBitmap::run_optimize() {
    for (auto& [high, low] : buckets_) low.runOptimize();
}

}  // namespace rerazuder::core
