#pragma once

// The order by an Int64 key column of one frozen tree's versions, so that a
// key range finds the row ids whose versions hold a key in it without
// walking the tree. Every version counts, older and deleted ones included:
// the order names candidates, and the reader's own visibility rule picks
// among a row's versions afterwards. A version whose cell is absent or not
// Int64 is left out, as no key range holds it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/src/memtable/be_tree.h"
#include "core/src/memtable/memtable.h"

namespace rerazuder::core {

class TreeKeyOrder {
public:
    static TreeKeyOrder of_tree(const BeTree& tree, uint16_t column_id);
    // The orders of several trees over the same column as one.
    static TreeKeyOrder merged(std::span<const TreeKeyOrder* const> parts, uint16_t column_id);

    uint16_t column_id() const { return column_id_; }
    // Distinct (key, row id) pairs held.
    std::size_t size() const { return entries_.size(); }

    // Appends the row id of every pair whose key lies in [lo, hi], in key
    // order; a row id held under several keys is appended once per key.
    void row_ids_in(int64_t lo, int64_t hi, std::vector<uint64_t>& out) const;

private:
    struct Entry {
        int64_t key = 0;
        uint64_t row_id = 0;

        friend auto operator<=>(const Entry&, const Entry&) = default;
    };

    TreeKeyOrder(std::vector<Entry> entries, uint16_t column_id);

    std::vector<Entry> entries_;  // ascending, distinct
    uint16_t column_id_ = 0;
};

// The key orders of frozen trees, kept while their trees live. A frozen tree
// never changes, so an order built once stays true for it; an entry whose
// tree is gone is never taken for a tree later built at the same address.
// Shared by every table, as trees are shared by copies of a table's state.
class FrozenKeyOrders {
public:
    static FrozenKeyOrders& shared();

    // The tree's order over `column_id`, built when none is kept for it.
    std::shared_ptr<const TreeKeyOrder> order(const std::shared_ptr<const FrozenTree>& tree, uint16_t column_id);
    // The kept order over `column_id`, or none.
    std::shared_ptr<const TreeKeyOrder> kept(const std::shared_ptr<const FrozenTree>& tree, uint16_t column_id) const;
    // The column of the tree's kept order, or none.
    std::optional<uint16_t> kept_column(const std::shared_ptr<const FrozenTree>& tree) const;
    void keep(const std::shared_ptr<const FrozenTree>& tree, std::shared_ptr<const TreeKeyOrder> order);

private:
    struct Entry {
        std::weak_ptr<const FrozenTree> tree;
        std::shared_ptr<const TreeKeyOrder> order;
    };

    // The live entry of the tree, or none; the caller holds the lock.
    const Entry* live_entry(const std::shared_ptr<const FrozenTree>& tree) const;

    mutable std::mutex mutex_;
    std::map<const FrozenTree*, Entry> entries_;
    std::size_t entries_at_last_sweep_ = 0;
};

// The row ids, ascending and each once, of every version in any tree whose
// Int64 cell in `column_id` lies in [lo, hi], whatever the version's
// visibility or deletion: the candidates of a key range, which the reader's
// visibility rule then decides. The frozen trees answer from their key
// orders; the active tree, small wherever a snapshot reads it, is walked.
std::vector<uint64_t> memtable_row_ids_in_key_range(const Memtable& memtable, uint16_t column_id, int64_t lo,
                                                    int64_t hi);

}  // namespace rerazuder::core
