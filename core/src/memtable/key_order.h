#pragma once

// The order by an Int64 key column of one frozen layer's versions, so that
// a key range finds the row ids whose versions hold a key in it without
// walking the layer. Every version counts, older and deleted ones included:
// the order names candidates, and the reader's own visibility rule picks
// among a row's versions afterwards. A version whose cell is absent or not
// Int64 is left out, as no key range holds it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/src/memtable/be_tree.h"
#include "core/src/memtable/frozen_layer.h"
#include "core/src/memtable/row_version.h"

namespace rerazuder::core {

struct Memtable;

class TreeKeyOrder {
public:
    static TreeKeyOrder of_layer(const FrozenLayer& layer, uint16_t column_id);
    // The orders of several layers over the same column as one.
    static TreeKeyOrder merged(std::span<const TreeKeyOrder* const> parts, uint16_t column_id);

    uint16_t column_id() const { return column_id_; }
    // Distinct (key, row id) pairs held.
    std::size_t size() const { return entries_.size(); }

    // Appends the row id of every pair whose key lies in [lo, hi], in key
    // order; a row id held under several keys is appended once per key.
    void row_ids_in(int64_t lo, int64_t hi, std::vector<uint64_t>& out) const;

private:
    friend class ActiveKeyOrder;

    struct Entry {
        int64_t key = 0;
        uint64_t row_id = 0;

        friend auto operator<=>(const Entry&, const Entry&) = default;
    };

    TreeKeyOrder(std::vector<Entry> entries, uint16_t column_id);

    std::vector<Entry> entries_;  // ascending, distinct
    uint16_t column_id_ = 0;
};

// The order by an Int64 key column of the writable tree, kept as versions
// arrive, so that a key range over a large unfrozen tree (a table read
// without a freeze) need not walk it. One entry per version with an Int64
// cell in the column, in arrival order: keys arriving in order (an ordered
// primary key) form a sorted prefix a range finds by search, and only the
// entries after it are scanned. Once kept over a column it names every
// version the tree holds, with the same candidates rule as TreeKeyOrder.
class ActiveKeyOrder {
public:
    std::optional<uint16_t> column() const { return column_; }

    // Keeps the order over `column_id` from now on, starting from the
    // versions `tree` already holds.
    void keep_over(uint16_t column_id, const BeTree& tree);

    // Called with every version the tree takes, before it takes it.
    void record(const RowVersion& version) {
        if (!column_) return;
        auto cell = version.row.columns.find(*column_);
        if (cell == version.row.columns.end() || cell->second.kind() != ValueKind::Int64) return;
        const int64_t key = cell->second.as_int64();
        if (sorted_ == entries_.size() && (entries_.empty() || entries_.back().key <= key)) ++sorted_;
        entries_.push_back({key, version.row_id()});
    }

    // The tree was emptied; the column stays.
    void clear() {
        entries_.clear();
        sorted_ = 0;
    }

    // Appends the row id of every entry whose key lies in [lo, hi]: those of
    // the sorted prefix in key order, then the rest in arrival order.
    void row_ids_in(int64_t lo, int64_t hi, std::vector<uint64_t>& out) const;

    // The entries as a frozen layer's order, when they are sorted already
    // (no sort is paid for it), or none; the order is left empty either way.
    std::shared_ptr<const TreeKeyOrder> take_sorted();

private:
    std::vector<TreeKeyOrder::Entry> entries_;
    std::size_t sorted_ = 0;  // entries_[0, sorted_) have keys ascending
    std::optional<uint16_t> column_;
};

// The key order kept for one frozen layer: at most one, over one column. A
// frozen layer never changes, so an order built once stays true for it while
// the layer lives; it goes with the layer. Readers of copies of a table's
// state share the layer, hence the lock.
class KeptKeyOrder {
public:
    // The layer's order over `column_id`, built (and kept in place of an
    // order over another column) when none is kept.
    std::shared_ptr<const TreeKeyOrder> order(const FrozenLayer& layer, uint16_t column_id);
    // The kept order over `column_id`, or none.
    std::shared_ptr<const TreeKeyOrder> kept(uint16_t column_id) const;
    // The column of the kept order, or none.
    std::optional<uint16_t> kept_column() const;
    void keep(std::shared_ptr<const TreeKeyOrder> order);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const TreeKeyOrder> order_;
};

// The row ids, ascending and each once, of every version in any tree whose
// Int64 cell in `column_id` lies in [lo, hi], whatever the version's
// visibility or deletion: the candidates of a key range, which the reader's
// visibility rule then decides. The frozen layers answer from their key
// orders; the active tree answers from its own when kept over the column,
// else it is walked.
std::vector<uint64_t> memtable_row_ids_in_key_range(const Memtable& memtable, uint16_t column_id, int64_t lo,
                                                    int64_t hi);

}  // namespace rerazuder::core
