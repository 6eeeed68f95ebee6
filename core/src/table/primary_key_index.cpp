#include "core/src/table/primary_key_index.h"

#include <array>
#include <utility>

namespace rerazuder::core {

namespace {

// The overflow is folded in once it holds this many keys and a quarter of
// the active layer's, so each fold is paid for by the writes that filled it.
constexpr std::size_t kOverflowMergeFloor = 4096;

std::optional<uint64_t> owner_of(uint64_t owner) {
    if (owner == kRemovedKeyOwner) return std::nullopt;
    return owner;
}

}  // namespace

PrimaryKeyIndex PrimaryKeyIndex::from_sorted(PrimaryKeyLayer keys) {
    PrimaryKeyIndex index;
    if (!keys.empty()) {
        index.frozen_ = std::make_shared<const Layers>(Layers{std::make_shared<const PrimaryKeyLayer>(std::move(keys))});
    }
    return index;
}

std::optional<uint64_t> PrimaryKeyIndex::lookup(std::span<const uint8_t> key) const {
    if (!overflow_.empty()) {
        if (auto it = overflow_.find(key); it != overflow_.end()) {
            return owner_of(it->second);
        }
    }
    if (!active_.empty()) {
        if (auto position = active_.find(key)) return owner_of(active_.owner(*position));
    }
    if (frozen_) {
        for (auto it = frozen_->rbegin(); it != frozen_->rend(); ++it) {
            if (auto owner = (*it)->find_owner(key)) return owner_of(*owner);
        }
    }
    return std::nullopt;
}

void PrimaryKeyIndex::insert(std::span<const uint8_t> key, uint64_t row_id) { write(key, row_id); }

void PrimaryKeyIndex::remove(std::span<const uint8_t> key) { write(key, kRemovedKeyOwner); }

void PrimaryKeyIndex::write(std::span<const uint8_t> key, uint64_t owner) {
    if (!overflow_.empty()) {
        if (auto it = overflow_.find(key); it != overflow_.end()) {
            it->second = owner;
            return;
        }
    }
    if (active_.sorts_last(key)) {
        active_.append(key, owner);
        return;
    }
    if (auto position = active_.find(key)) {
        active_.set_owner(*position, owner);
        return;
    }
    overflow_.emplace(KeyBytes(key.begin(), key.end()), owner);
    merge_overflow(false);
}

void PrimaryKeyIndex::merge_overflow(bool force) {
    if (overflow_.empty()) return;
    if (!force && (overflow_.size() < kOverflowMergeFloor || overflow_.size() * 4 < active_.size())) return;
    // Disjoint from the active layer's keys, so neither replaces the other.
    active_ = PrimaryKeyLayer::merged(active_, overflow_layer(), false);
    overflow_.clear();
}

void PrimaryKeyIndex::freeze() {
    if (active_.empty() && overflow_.empty()) return;
    merge_overflow(true);
    Layers layers = frozen_ ? *frozen_ : Layers();
    layers.push_back(std::make_shared<const PrimaryKeyLayer>(std::move(active_)));
    active_ = PrimaryKeyLayer();
    while (layers.size() >= 2 && 2 * layers.back()->size() >= layers[layers.size() - 2]->size()) {
        // A removal must keep masking the layers beneath unless none is left.
        auto merged = std::make_shared<const PrimaryKeyLayer>(
            PrimaryKeyLayer::merged(*layers[layers.size() - 2], *layers.back(), layers.size() == 2));
        layers.pop_back();
        layers.back() = std::move(merged);
    }
    frozen_ = std::make_shared<const Layers>(std::move(layers));
}

PrimaryKeyLayer PrimaryKeyIndex::live_keys() const {
    // Newest first, so that what is carried along stays as small as the
    // newer layers until the last merge, into the oldest.
    PrimaryKeyLayer keys = overflow_.empty() ? active_ : PrimaryKeyLayer::merged(active_, overflow_layer(), false);
    if (!frozen_ || frozen_->empty()) {
        // Over nothing, a merge only leaves the removals out: without one,
        // the layer is already the result, and a large load's keys are not
        // appended one by one again.
        if (!keys.holds_removal()) return keys;
        return PrimaryKeyLayer::merged(PrimaryKeyLayer(), keys, true);
    }
    // Once merged into the oldest layer, a removal masks nothing.
    for (std::size_t i = frozen_->size(); i-- > 0;) keys = PrimaryKeyLayer::merged(*(*frozen_)[i], keys, i == 0);
    return keys;
}

PrimaryKeyLayer PrimaryKeyIndex::overflow_layer() const {
    PrimaryKeyLayer written;
    written.reserve(overflow_.size());
    for (const auto& [key, owner] : overflow_) written.append(key, owner);
    return written;
}

std::optional<uint64_t> primary_key_lookup(const PrimaryKeyIndex& index, const KeyBytes& key) {
    return index.lookup(key);
}

void primary_key_insert(PrimaryKeyIndex& index, KeyBytes key, uint64_t row_id) { index.insert(key, row_id); }

void primary_key_remove(PrimaryKeyIndex& index, const KeyBytes& key) { index.remove(key); }

std::map<KeyBytes, uint64_t> primary_key_entries(const PrimaryKeyIndex& index) { return index.entries(); }

std::map<KeyBytes, uint64_t> PrimaryKeyIndex::entries() const {
    const PrimaryKeyLayer keys = live_keys();
    std::map<KeyBytes, uint64_t> entries;
    std::array<uint8_t, 8> scratch;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::span<const uint8_t> key = keys.key(i, scratch);
        entries.emplace_hint(entries.end(), KeyBytes(key.begin(), key.end()), keys.owner(i));
    }
    return entries;
}

bool primary_key_index_is_empty(const PrimaryKeyIndex& index) { return index.empty(); }

void KeysByRow::track(const PrimaryKeyIndex& index) {
    keys_.clear();
    const PrimaryKeyLayer keys = index.live_keys();
    std::array<uint8_t, 8> scratch;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::span<const uint8_t> key = keys.key(i, scratch);
        keys_.insert_or_assign(keys.owner(i), KeyBytes(key.begin(), key.end()));
    }
    tracked_ = true;
}

}  // namespace rerazuder::core
