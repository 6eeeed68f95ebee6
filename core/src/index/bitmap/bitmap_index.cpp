#include "core/src/index/bitmap/bitmap_index.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

#include <roaring/roaring.hh>

#include "core/src/row_id_set/row_id_bitmap_codec.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "platform/include/codec.h"

namespace rerazuder::core::index {

BitmapIndex::BitmapIndex() : layers_(std::make_shared<const Layers>()) {}

BitmapIndex::BitmapIndex(Map live) : layers_(std::make_shared<const Layers>()), live_(std::move(live)) {}

void BitmapIndex::insert(Key key, uint64_t row_id) {
    if (!removed_.empty()) unremove(key, row_id);
    live_[std::move(key)].add(row_id);
}

void BitmapIndex::insert_copying(const Key& key, uint64_t row_id) {
    if (!removed_.empty()) unremove(key, row_id);
    if (RowIdBitmap* postings = recent_.find(key); postings != nullptr) {
        postings->add(row_id);
        return;
    }
    auto it = live_.find(key);
    if (it == live_.end()) it = live_.emplace(key, RowIdBitmap()).first;
    it->second.add(row_id);
    recent_.remember(it->first, it->second);
}

uint64_t BitmapIndex::RecentPostings::tag_of(const Key& key) {
    uint64_t tail = 0;
    const std::size_t n = std::min<std::size_t>(key.size(), sizeof(tail));
    if (n != 0) std::memcpy(&tail, key.data() + key.size() - n, n);
    return tail ^ (static_cast<uint64_t>(key.size()) * 0x9e3779b97f4a7c15ULL);
}

RowIdBitmap* BitmapIndex::RecentPostings::find(const Key& key) {
    if (used_ == 0) return nullptr;
    const uint64_t tag = tag_of(key);
    for (std::size_t i = 0; i < used_; ++i) {
        const Entry& entry = entries_[i];
        if (entry.tag == tag && *entry.key == key) return entry.postings;
    }
    return nullptr;
}

void BitmapIndex::RecentPostings::remember(const Key& key, RowIdBitmap& postings) {
    // Round robin: a column cycling through up to kEntries values keeps
    // every one of them.
    entries_[next_] = Entry{tag_of(key), &key, &postings};
    next_ = (next_ + 1) % kEntries;
    used_ = std::max(used_, next_ == 0 ? kEntries : next_);
}

void BitmapIndex::unremove(const Key& key, uint64_t row_id) {
    auto it = removed_.find(key);
    if (it == removed_.end() || !it->second.remove(row_id)) return;
    --pending_removals_;
    if (it->second.is_empty()) removed_.erase(it);
}

bool BitmapIndex::in_layers(const Key& key, uint64_t row_id) {
    for (const auto& layer : *layers_) {
        ++removal_work_;
        if (auto it = layer->find(key); it != layer->end() && it->second.contains(row_id)) return true;
    }
    return false;
}

bool BitmapIndex::remove(const Key& key, uint64_t row_id) {
    bool removed = false;
    ++removal_work_;
    if (auto it = live_.find(key); it != live_.end()) {
        removed = it->second.remove(row_id);
        if (it->second.is_empty()) {
            recent_.clear();
            live_.erase(it);
        }
    }
    if (!in_layers(key, row_id)) return removed;
    // Readers may hold the layers: the removal is kept beside them.
    ++removal_work_;
    RowIdBitmap& gone = removed_[key];
    if (gone.contains(row_id)) return removed;
    gone.add(row_id);
    ++pending_removals_;
    return true;
}

RowIdBitmap BitmapIndex::get(const Key& key) const {
    RowIdBitmap out;
    for (const auto& layer : *layers_) {
        if (auto it = layer->find(key); it != layer->end()) out |= it->second;
    }
    if (auto it = removed_.find(key); it != removed_.end()) out -= it->second;
    if (auto it = live_.find(key); it != live_.end()) out |= it->second;
    return out;
}

std::vector<BitmapIndex::Key> BitmapIndex::keys() const {
    std::unordered_set<Key, KeyedBytesHash> seen;
    std::vector<Key> out;
    for (const auto& [key, ids] : live_) {
        if (seen.insert(key).second) out.push_back(key);
    }
    for (const auto& layer : *layers_) {
        for (const auto& [key, ids] : *layer) {
            if (!seen.insert(key).second) continue;
            // A key whose every id was removed is gone.
            if (removed_.contains(key) && get(key).is_empty()) continue;
            out.push_back(key);
        }
    }
    return out;
}

void BitmapIndex::merge_layers(Layers& layers) {
    Map merged;
    for (const auto& layer : layers) {
        for (const auto& [key, ids] : *layer) merged[key] |= ids;
    }
    for (const auto& [key, gone] : removed_) {
        auto it = merged.find(key);
        if (it == merged.end()) continue;
        it->second -= gone;
        if (it->second.is_empty()) merged.erase(it);
    }
    removed_.clear();
    pending_removals_ = 0;
    layers.clear();
    layers.push_back(std::make_shared<const Map>(std::move(merged)));
}

void BitmapIndex::freeze() {
    const bool merge_removals = pending_removals_ > kMaxPendingRemovals;
    if (live_.empty() && !merge_removals) return;
    Layers layers = *layers_;
    // The live postings are about to be shared read-only.
    recent_.clear();
    if (!live_.empty()) layers.push_back(std::make_shared<const Map>(std::exchange(live_, Map())));
    if (layers.size() > kMaxFrozenLayers || merge_removals) merge_layers(layers);
    layers_ = std::make_shared<const Layers>(std::move(layers));
}

bool BitmapIndex::empty() const {
    if (!live_.empty()) return false;
    if (!removed_.empty()) return keys().empty();
    for (const auto& layer : *layers_) {
        if (!layer->empty()) return false;
    }
    return true;
}

std::optional<std::vector<BitmapSnapshotEntry>> bitmap_index_snapshot(const BitmapIndex& index,
                                                                       std::span<const std::vector<uint8_t>> keys) {
    std::vector<BitmapSnapshotEntry> out;
    out.reserve(keys.size());
    for (const auto& key : keys) {
        const RowIdBitmap ids = index.get(key);
        Roaring low;
        for (const auto& [high, bucket] : ids.buckets()) {
            if (high != 0) return std::nullopt;
            low = bucket;
        }
        out.push_back({key, serialize_roaring32(low)});
    }
    return out;
}

Result<BitmapIndex> bitmap_index_from_snapshot(std::span<const BitmapSnapshotEntry> entries) {
    BitmapIndex::Map live;
    for (const BitmapSnapshotEntry& entry : entries) {
        // The one Roaring reader checks every container and offset.
        auto low = deserialize_roaring32(entry.bitmap);
        if (!low) return fail(Error::invalid_argument("bad bitmap bytes"));
        live.insert_or_assign(entry.key, RowIdBitmap(std::move(*low)));
    }
    // No empty posting stays under a key.
    std::erase_if(live, [](const auto& entry) { return entry.second.is_empty(); });
    return BitmapIndex(std::move(live));
}

std::vector<uint8_t> encode_bitmap_snapshot(std::span<const BitmapSnapshotEntry> entries) {
    return platform::encode_exact([&](auto& out) {
        out.put_len(entries.size());
        for (const BitmapSnapshotEntry& entry : entries) {
            out.put_bytes(entry.key);
            out.put_bytes(entry.bitmap);
        }
    });
}

Result<std::vector<BitmapSnapshotEntry>> decode_bitmap_snapshot(std::span<const uint8_t> payload) {
    platform::BinaryReader in(payload);
    auto entries = platform::read_list<BitmapSnapshotEntry>(
        in, [](platform::BinaryReader& r) -> platform::CodecResult<BitmapSnapshotEntry> {
            auto key = r.bytes();
            if (!key) return tl::make_unexpected(key.error());
            auto bitmap = r.bytes();
            if (!bitmap) return tl::make_unexpected(bitmap.error());
            return BitmapSnapshotEntry{{key->begin(), key->end()}, {bitmap->begin(), bitmap->end()}};
        });
    if (!entries) return fail(Error::serialization(std::move(entries.error())));
    if (auto end = in.expect_end(); !end) return fail(Error::serialization(std::move(end.error())));
    return std::move(*entries);
}

void bitmap_index_update_row(std::span<const IndexDef> definitions, BitmapIndexMap& indexes, const Row& old_row,
                             const Row& new_row) {
    auto key_of = [](const Row& row, uint16_t column_id) -> std::optional<std::vector<uint8_t>> {
        auto cell = row.columns.find(column_id);
        if (cell == row.columns.end()) return std::nullopt;
        return value_key_bytes(cell->second);
    };
    const uint64_t old_id = old_row.row_id.value;
    const uint64_t new_id = new_row.row_id.value;
    for (const IndexDef& definition : definitions) {
        if (definition.kind != IndexKind::Bitmap) continue;
        auto index = indexes.find(definition.column_id);
        if (index == indexes.end()) continue;
        auto old_key = key_of(old_row, definition.column_id);
        auto new_key = key_of(new_row, definition.column_id);
        if (old_key && new_key && *old_key == *new_key && old_id == new_id) {
            // Filed again, which changes nothing when it is there: a run
            // reads a missing cell back as Null, so the old version's key
            // may never have been filed.
            index->second.insert(std::move(*new_key), new_id);
            continue;
        }
        if (old_key) index->second.remove(*old_key, old_id);
        if (new_key) index->second.insert(std::move(*new_key), new_id);
    }
}

}  // namespace rerazuder::core::index
