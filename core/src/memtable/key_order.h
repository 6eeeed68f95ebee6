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

#include "core/src/memtable/frozen_layer.h"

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
    struct Entry {
        int64_t key = 0;
        uint64_t row_id = 0;

        friend auto operator<=>(const Entry&, const Entry&) = default;
    };

    TreeKeyOrder(std::vector<Entry> entries, uint16_t column_id);

    std::vector<Entry> entries_;  // ascending, distinct
    uint16_t column_id_ = 0;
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
// orders; the active tree, small wherever a snapshot reads it, is walked.
std::vector<uint64_t> memtable_row_ids_in_key_range(const Memtable& memtable, uint16_t column_id, int64_t lo,
                                                    int64_t hi);

}  // namespace rerazuder::core
