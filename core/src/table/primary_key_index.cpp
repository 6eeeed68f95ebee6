#include "core/src/table/primary_key_index.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/src/binary_codec.h"

namespace rerazuder::core {

namespace {

// Layers below this size are searched as they are.
constexpr std::size_t kFlatLayerMinimum = 256;

// A frozen layer whose keys are all 8 bytes long (an integer key's encoding)
// laid out as sorted arrays of those keys read as big-endian numbers, which
// order as the bytes do: a search touches a few cache lines instead of a
// tree node and a key buffer per step. It answers as the layer does.
class FlatKeyLayer {
public:
    static std::shared_ptr<const FlatKeyLayer> of(const PrimaryKeyLayer& layer) {
        auto flat = std::make_shared<FlatKeyLayer>();
        flat->keys_.reserve(layer.entries.size());
        flat->owners_.reserve(layer.entries.size());
        for (const auto& [key, row_id] : layer.entries) {
            if (key.size() != 8) return nullptr;
            flat->keys_.push_back(platform::load_be<uint64_t>(key));
            flat->owners_.push_back(row_id);
        }
        flat->removed_.reserve(layer.removed.size());
        for (const KeyBytes& key : layer.removed) {
            if (key.size() != 8) return nullptr;
            flat->removed_.push_back(platform::load_be<uint64_t>(key));
        }
        return flat;
    }

    std::optional<std::optional<uint64_t>> lookup(const KeyBytes& key) const {
        const uint64_t wanted = platform::load_be<uint64_t>(key);
        auto it = std::lower_bound(keys_.begin(), keys_.end(), wanted);
        if (it != keys_.end() && *it == wanted) {
            return std::optional<uint64_t>(owners_[static_cast<std::size_t>(it - keys_.begin())]);
        }
        if (std::binary_search(removed_.begin(), removed_.end(), wanted)) return std::optional<uint64_t>();
        return std::nullopt;
    }

private:
    std::vector<uint64_t> keys_;    // ascending
    std::vector<uint64_t> owners_;  // the row id of each key
    std::vector<uint64_t> removed_;  // ascending
};

// The flat forms of frozen layers, kept while their layers live: a frozen
// layer never changes, and an entry whose layer is gone is never taken for
// a layer later built at the same address. Shared by every table, as layers
// are shared by copies of a table's state.
class FlatKeyLayers {
public:
    static FlatKeyLayers& shared() {
        static FlatKeyLayers layers;
        return layers;
    }

    // The layer's flat form; none when a key is not 8 bytes long.
    std::shared_ptr<const FlatKeyLayer> flat(const std::shared_ptr<const PrimaryKeyLayer>& layer) {
        {
            std::lock_guard lock(mutex_);
            auto it = entries_.find(layer.get());
            if (it != entries_.end() && it->second.layer.lock() == layer) return it->second.flat;
        }
        // Built outside the lock; a racing reader at worst builds it twice.
        auto built = FlatKeyLayer::of(*layer);
        std::lock_guard lock(mutex_);
        entries_.insert_or_assign(layer.get(), Entry{layer, built});
        if (entries_.size() >= 2 * entries_at_last_sweep_ + 16) {
            std::erase_if(entries_, [](const auto& item) { return item.second.layer.expired(); });
            entries_at_last_sweep_ = entries_.size();
        }
        return built;
    }

private:
    struct Entry {
        std::weak_ptr<const PrimaryKeyLayer> layer;
        std::shared_ptr<const FlatKeyLayer> flat;
    };

    std::mutex mutex_;
    std::map<const PrimaryKeyLayer*, Entry> entries_;
    std::size_t entries_at_last_sweep_ = 0;
};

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
        const PrimaryKeyLayer& layer = **it;
        if (key.size() == 8 && layer.entries.size() + layer.removed.size() >= kFlatLayerMinimum) {
            if (auto flat = FlatKeyLayers::shared().flat(*it)) {
                if (auto hit = flat->lookup(key)) return *hit;
                continue;
            }
        }
        if (auto hit = layer_lookup(layer, key)) return *hit;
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
