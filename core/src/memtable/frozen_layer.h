#pragma once

// A frozen tree's versions laid flat for reading: one sorted array of their
// keys ((row_id, committed_epoch), equal keys in arrival order), each beside
// a pointer to its version, so a look-up reads the line of its key and
// pointer together and then touches one version; a scan walks the array in
// order. The versions stay
// where the freeze put them, so layers merged into one share them instead
// of copying them. Never changed once built.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/src/memtable/be_tree.h"
#include "core/src/memtable/row_version.h"

namespace rerazuder::core {

class FrozenLayer {
public:
    FrozenLayer() = default;

    // The tree's versions, moved out of it, in key order; equal keys keep
    // the order the tree stored them in (their arrival order).
    static FrozenLayer of_tree(BeTree tree);
    // `versions` in arrival order, kept where they are: put in key order
    // stably, so equal keys keep their arrival order.
    static FrozenLayer of_versions(std::vector<RowVersion> versions);
    // `parts` oldest first: of equal keys the older part's versions come
    // first, then each part's own order.
    static FrozenLayer merged(std::span<const FrozenLayer* const> parts);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const VersionKey& key(std::size_t i) const { return entries_[i].key; }
    const RowVersion& version(std::size_t i) const { return *entries_[i].version; }

    // The first position whose row id is at least `row_id`.
    std::size_t lower_bound(uint64_t row_id) const;
    // The first position at or past `from` whose row id is at least
    // `row_id`, galloping from `from`: its cost grows with the distance
    // walked, not with the layer.
    std::size_t lower_bound_from(std::size_t from, uint64_t row_id) const;
    // The positions [first, last) of the row id's versions, epochs ascending.
    std::pair<std::size_t, std::size_t> row_versions(uint64_t row_id) const;

private:
    struct Entry {
        VersionKey key;
        const RowVersion* version;  // whose key is `key`
    };

    std::vector<Entry> entries_;
    // What the entries point into; shared with the layers this one was
    // merged from.
    std::vector<std::shared_ptr<const std::vector<RowVersion>>> storage_;
};

}  // namespace rerazuder::core
