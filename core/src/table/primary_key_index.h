#pragma once

// The layered map from encoded primary key to the row id that owns it: an
// active ordered map with a set of keys removed since the last freeze, over
// shared frozen layers searched newest first.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace rerazuder::core {

using KeyBytes = std::vector<uint8_t>;

struct PrimaryKeyLayer {
    std::map<KeyBytes, uint64_t> entries;
    std::set<KeyBytes> removed;
};

struct PrimaryKeyIndex {
    PrimaryKeyLayer active;
    // Oldest first; shared by copies of the table state, never changed.
    std::shared_ptr<const std::vector<std::shared_ptr<const PrimaryKeyLayer>>> frozen =
        std::make_shared<const std::vector<std::shared_ptr<const PrimaryKeyLayer>>>();
};

std::optional<uint64_t> primary_key_lookup(const PrimaryKeyIndex& index, const KeyBytes& key);
void primary_key_insert(PrimaryKeyIndex& index, KeyBytes key, uint64_t row_id);
// Later lookups of `key` find no owner, whatever the frozen layers hold.
void primary_key_remove(PrimaryKeyIndex& index, const KeyBytes& key);
// Every key with its current owner, over all layers.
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
    void track(const PrimaryKeyIndex& index) {
        keys_.clear();
        for (auto& [key, row_id] : primary_key_entries(index)) keys_.insert_or_assign(row_id, key);
        tracked_ = true;
    }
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
