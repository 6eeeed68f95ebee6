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

}  // namespace rerazuder::core
