#include "core/src/table/primary_key_index.h"

#include <utility>

namespace rerazuder::core {

namespace {

// The layer's answer: owned, removed (a definite "absent"), or not known here.
std::optional<std::optional<uint64_t>> layer_lookup(const PrimaryKeyLayer& layer, const KeyBytes& key) {
    if (!layer.entries.empty()) {
        if (auto it = layer.entries.find(key); it != layer.entries.end()) return std::optional<uint64_t>(it->second);
    }
    if (!layer.removed.empty() && layer.removed.contains(key)) return std::optional<uint64_t>();
    return std::nullopt;
}

}  // namespace

std::optional<uint64_t> primary_key_lookup(const PrimaryKeyIndex& index, const KeyBytes& key) {
    if (auto hit = layer_lookup(index.active, key)) return *hit;
    for (auto it = index.frozen->rbegin(); it != index.frozen->rend(); ++it) {
        if (auto hit = layer_lookup(**it, key)) return *hit;
    }
    return std::nullopt;
}

void primary_key_insert(PrimaryKeyIndex& index, KeyBytes key, uint64_t row_id) {
    index.active.removed.erase(key);
    index.active.entries.insert_or_assign(std::move(key), row_id);
}

void primary_key_remove(PrimaryKeyIndex& index, const KeyBytes& key) {
    index.active.entries.erase(key);
    index.active.removed.insert(key);
}

std::map<KeyBytes, uint64_t> primary_key_entries(const PrimaryKeyIndex& index) {
    std::map<KeyBytes, uint64_t> entries;
    auto overlay = [&](const PrimaryKeyLayer& layer) {
        for (const KeyBytes& key : layer.removed) entries.erase(key);
        for (const auto& [key, row_id] : layer.entries) entries.insert_or_assign(key, row_id);
    };
    for (const auto& layer : *index.frozen) overlay(*layer);
    overlay(index.active);
    return entries;
}

bool primary_key_index_is_empty(const PrimaryKeyIndex& index) {
    return index.active.entries.empty() && index.active.removed.empty() && index.frozen->empty();
}

}  // namespace rerazuder::core
