#pragma once

// The layered map from encoded primary key to the row id that owns it: the
// keys written since the last freeze, over shared frozen layers searched
// newest first. Every layer is flat (primary_key_layer.h); the keys being
// written append to the newest one while they ascend, and a key written out
// of order goes to a small ordered overflow folded into it as it grows.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "core/src/table/primary_key_layer.h"

namespace rerazuder::core {

class PrimaryKeyIndex {
public:
    using Layers = std::vector<std::shared_ptr<const PrimaryKeyLayer>>;

    PrimaryKeyIndex() = default;
    // The index whose keys are `keys` (ascending, none removed), as one
    // frozen layer that copies share; nothing of them is copied.
    static PrimaryKeyIndex from_sorted(PrimaryKeyLayer keys);

    std::optional<uint64_t> lookup(std::span<const uint8_t> key) const;
    // `key` is owned by `row_id` from now on (`row_id` below 2^64 - 1).
    void insert(std::span<const uint8_t> key, uint64_t row_id);
    // Later lookups of `key` find no owner, whatever the frozen layers hold.
    void remove(std::span<const uint8_t> key);
    // No entry, no removal and no frozen layer.
    bool empty() const { return active_.empty() && overflow_.empty() && (!frozen_ || frozen_->empty()); }

    // Moves the keys written since the last freeze onto the frozen list,
    // which copies of the index share; lookups answer as before. A frozen
    // layer at least half the size of the one beneath it is merged into it,
    // so the list stays logarithmic in the keys it holds and each key is
    // copied a logarithmic number of times over all freezes.
    void freeze();

    // Every key with its current owner, ascending, over all layers: one
    // flat layer without removals.
    PrimaryKeyLayer live_keys() const;
    // The same as a map: a copy, for checks.
    std::map<KeyBytes, uint64_t> entries() const;

    // What a freeze would move: any write since the last one.
    bool has_unfrozen_writes() const { return !active_.empty() || !overflow_.empty(); }
    // The frozen list, oldest first; none before the first freeze. Shared
    // by the copies taken since it last changed.
    const std::shared_ptr<const Layers>& frozen_layers() const { return frozen_; }
    std::size_t frozen_layer_count() const { return frozen_ ? frozen_->size() : 0; }

private:
    // Byte order, searchable by a view of the key.
    struct KeyOrder {
        using is_transparent = void;
        bool operator()(std::span<const uint8_t> a, std::span<const uint8_t> b) const {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
        }
    };

    // The key's owner or removal, in the unfrozen part first.
    void write(std::span<const uint8_t> key, uint64_t owner);
    // The overflow folded into `active_` once it holds enough keys (always
    // when `force`), so that out-of-order writes stay amortised.
    void merge_overflow(bool force);
    // The overflow as a layer of its own.
    PrimaryKeyLayer overflow_layer() const;

    // Written since the last freeze and owned by this index alone, so kept
    // up to date in place; keys in `overflow_` are never also here.
    PrimaryKeyLayer active_;
    std::map<KeyBytes, uint64_t, KeyOrder> overflow_;
    // Oldest first; shared by copies of the table state, never changed.
    // None: no frozen layer.
    std::shared_ptr<const Layers> frozen_;
};

// Forwarders to the members above, for table code not yet calling them.
std::optional<uint64_t> primary_key_lookup(const PrimaryKeyIndex& index, const KeyBytes& key);
void primary_key_insert(PrimaryKeyIndex& index, KeyBytes key, uint64_t row_id);
// Later lookups of `key` find no owner, whatever the frozen layers hold.
void primary_key_remove(PrimaryKeyIndex& index, const KeyBytes& key);
// Every key with its current owner, over all layers: a copy, for checks.
std::map<KeyBytes, uint64_t> primary_key_entries(const PrimaryKeyIndex& index);
// No entry, no removal and no frozen layer.
bool primary_key_index_is_empty(const PrimaryKeyIndex& index);

// Which key each row id holds. Kept only once recovery built it whole from
// the primary-key index; until then writes leave it empty, and the key of a
// deleted row is found through its stored version instead.
class KeysByRow {
public:
    bool tracked() const { return tracked_; }
    bool contains(uint64_t row_id) const { return keys_.contains(row_id); }
    // None: no key known for the row.
    const KeyBytes* find(uint64_t row_id) const {
        auto found = keys_.find(row_id);
        return found == keys_.end() ? nullptr : &found->second;
    }
    const std::map<uint64_t, KeyBytes>& keys() const { return keys_; }

    // A row written under `key`; nothing while untracked.
    void note(uint64_t row_id, const KeyBytes& key) {
        if (tracked_) keys_.insert_or_assign(row_id, key);
    }
    void forget(uint64_t row_id) { keys_.erase(row_id); }
    // Tracks from now on, starting from every key of `index`.
    void track(const PrimaryKeyIndex& index);
    // Untracked and empty.
    void reset() {
        keys_.clear();
        tracked_ = false;
    }

private:
    std::map<uint64_t, KeyBytes> keys_;
    bool tracked_ = false;
};

}  // namespace rerazuder::core
