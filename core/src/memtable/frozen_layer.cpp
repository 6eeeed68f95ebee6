/*
 * Lays row versions out as one array of key and pointer pairs in key order and searches it by row
 * id. The versions sit in heap vectors that the layer co-owns through storage_, so the pointers
 * hold as long as any layer keeps those vectors. A layer starts from a tree or a plain vector,
 * while a merge combines the entry arrays of finished layers and shares their storage. The
 * searches rely on the order set up while building.
 */
#include "core/src/memtable/frozen_layer.h"

#include <algorithm>
#include <tuple>

#include "core/src/memtable/interpolated_search.h"
#include "core/src/memtable/resident_room.h"

namespace rerazuder::core {

FrozenLayer FrozenLayer::of_tree(BeTree tree) {
    std::vector<RowVersion> stored;
    stored.reserve(static_cast<std::size_t>(tree.message_count));
    // The tree's stored order keeps equal keys in arrival order.
    tree_for_each_version(tree.root, [&](RowVersion& v) { stored.push_back(std::move(v)); });
    return of_versions(std::move(stored));
}

FrozenLayer FrozenLayer::of_versions(std::vector<RowVersion> versions) {
    // The vector gets its final home before any pointer into it is taken: moving the shared_ptr
    // later leaves the versions where they are.
    auto stored = std::make_shared<std::vector<RowVersion>>(std::move(versions));
    FrozenLayer layer;
    layer.entries_.reserve(stored->size());
    // Must follow the reserve, which allocates the block data() names; the pushes below stay
    // within that capacity, so the block is not replaced.
    make_resident_on_workers(layer.entries_.data(), stored->size() * sizeof(Entry));
    // The entries are taken in the pass that checks the order: versions
    // that arrived in key order, as most do, are read once.
    bool sorted = true;
    for (const RowVersion& v : *stored) {
        const VersionKey key = v.key();
        // Only a key strictly below its predecessor clears the flag: (5, 1), (5, 1), (5, 3) counts
        // as sorted, (5, 3), (5, 1) does not.
        sorted = sorted && (layer.entries_.empty() || !(key < layer.entries_.back().key));
        layer.entries_.push_back({key, &v});
    }
    if (!sorted) {
        const auto by_key = [](const RowVersion& a, const RowVersion& b) { return a.key() < b.key(); };
        std::stable_sort(stored->begin(), stored->end(), by_key);
        // Sorting moved versions between slots, so the pointers taken above may now lead to
        // versions with other keys; every entry is taken again.
        layer.entries_.clear();
        for (const RowVersion& v : *stored) layer.entries_.push_back({v.key(), &v});
    }
    if (!stored->empty()) layer.storage_.push_back(std::move(stored));
    return layer;
}

FrozenLayer FrozenLayer::merged(std::span<const FrozenLayer* const> parts) {
    FrozenLayer layer;
    std::size_t total = 0;
    for (const FrozenLayer* part : parts) {
        total += part->size();
        // Holding the parts' vectors keeps the versions alive after the parts themselves are gone.
        layer.storage_.insert(layer.storage_.end(), part->storage_.begin(), part->storage_.end());
    }
    layer.entries_.reserve(total);
    // A k-way merge ordered by (key, part): the part of the smallest head
    // gives every version that still sorts before all other heads at once,
    // so parts over disjoint row ids are copied whole.
    std::vector<std::size_t> heads(parts.size(), 0);
    // Both parts must still have an unread entry. Equal keys fall to the lower index, which is the
    // older part.
    const auto head_before = [&](std::size_t a, std::size_t b) {
        return std::tie(parts[a]->entries_[heads[a]].key, a) < std::tie(parts[b]->entries_[heads[b]].key, b);
    };
    for (;;) {
        std::size_t best = parts.size();
        std::size_t runner_up = parts.size();
        for (std::size_t p = 0; p < parts.size(); ++p) {
            if (heads[p] == parts[p]->size()) continue;
            if (best == parts.size() || head_before(p, best)) {
                // The former best is the smallest of the other heads seen so far, so one pass
                // finds both.
                runner_up = best;
                best = p;
            } else if (runner_up == parts.size() || head_before(p, runner_up)) {
                runner_up = p;
            }
        }
        if (best == parts.size()) break;
        const FrozenLayer& from = *parts[best];
        std::size_t end = from.size();
        if (runner_up != parts.size()) {
            const VersionKey bound = parts[runner_up]->entries_[heads[runner_up]].key;
            // Equal keys of an older part come first.
            const auto first = from.entries_.begin() + static_cast<std::ptrdiff_t>(heads[best]);
            // With one epoch throughout, let part 0 hold rows 1, 4, 6 and part 1 rows 4, 5. Part 0
            // first gives 1 and 4, as it is older and may pass the bound's equal; part 1 then
            // gives 4 and 5, stopping before 6; part 0 ends with 6. The best head itself always
            // qualifies, so each round advances.
            const auto stop =
                best < runner_up
                    ? std::partition_point(first, from.entries_.end(), [&](const Entry& e) { return !(bound < e.key); })
                    : std::partition_point(first, from.entries_.end(), [&](const Entry& e) { return e.key < bound; });
            end = static_cast<std::size_t>(stop - from.entries_.begin());
        }
        const auto begin = static_cast<std::ptrdiff_t>(heads[best]);
        layer.entries_.insert(layer.entries_.end(), from.entries_.begin() + begin,
                              from.entries_.begin() + static_cast<std::ptrdiff_t>(end));
        heads[best] = end;
    }
    return layer;
}

std::size_t FrozenLayer::lower_bound(uint64_t row_id) const {
    return interpolated_lower_bound(entries_.size(), row_id,
                                    [&](std::size_t i) { return entries_[i].key.row_id; });
}

std::size_t FrozenLayer::lower_bound_from(std::size_t from, uint64_t row_id) const {
    const std::size_t n = entries_.size();
    // The gallop needs the value at its start to be below the target, so a start already at or
    // past the answer, or past the end, is settled here.
    if (from >= n || entries_[from].key.row_id >= row_id) return std::min(from, n);
    return galloping_lower_bound(n, from, row_id, [&](std::size_t i) { return entries_[i].key.row_id; });
}

std::pair<std::size_t, std::size_t> FrozenLayer::row_versions(uint64_t row_id) const {
    // An id outside the ends gives {0, 0}, but an absent id between them gives an empty pair at
    // the place it would take, so absence shows as first == last.
    if (entries_.empty() || row_id < entries_.front().key.row_id || row_id > entries_.back().key.row_id) return {0, 0};
    const std::size_t first = lower_bound(row_id);
    std::size_t last = first;
    // The versions of one id are few: walked, not searched.
    while (last < entries_.size() && entries_[last].key.row_id == row_id) ++last;
    return {first, last};
}

}  // namespace rerazuder::core
