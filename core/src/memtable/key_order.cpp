/*
 * Turns a range of Int64 keys into the row ids of the versions holding such a key. A frozen
 * layer's order is a sorted array of distinct pairs, built from its versions or merged from other
 * orders, and kept for one column at a time behind a lock. The writable tree's order is an array
 * that grows with each recorded version: its sorted prefix is searched and the rest scanned. When
 * that array is wholly sorted, it can be handed on as a frozen order without a rebuild.
 */
#include "core/src/memtable/key_order.h"

#include <algorithm>
#include <utility>

#include "core/src/memtable/interpolated_search.h"

namespace rerazuder::core {

TreeKeyOrder::TreeKeyOrder(std::vector<Entry> entries, uint16_t column_id)
    : entries_(std::move(entries)), column_id_(column_id) {
    // Input already in order costs one pass instead of a sort. Either way equal pairs end up
    // adjacent, as unique needs: (7, 2), (7, 1), (7, 2) becomes (7, 1), (7, 2).
    if (!std::is_sorted(entries_.begin(), entries_.end())) std::sort(entries_.begin(), entries_.end());
    entries_.erase(std::unique(entries_.begin(), entries_.end()), entries_.end());
}

TreeKeyOrder TreeKeyOrder::of_layer(const FrozenLayer& layer, uint16_t column_id) {
    std::vector<Entry> entries;
    entries.reserve(layer.size());
    for (std::size_t i = 0; i < layer.size(); ++i) {
        const RowVersion& version = layer.version(i);
        auto cell = version.row.columns.find(column_id);
        if (cell == version.row.columns.end() || cell->second.kind() != ValueKind::Int64) continue;
        entries.push_back({cell->second.as_int64(), version.row_id()});
    }
    return TreeKeyOrder(std::move(entries), column_id);
}

// The parts must all be over `column_id`, which is only written into the result, not compared with
// theirs.
TreeKeyOrder TreeKeyOrder::merged(std::span<const TreeKeyOrder* const> parts, uint16_t column_id) {
    std::vector<Entry> entries;
    std::size_t total = 0;
    for (const TreeKeyOrder* part : parts) total += part->entries_.size();
    entries.reserve(total);
    for (const TreeKeyOrder* part : parts) {
        const auto middle = static_cast<std::ptrdiff_t>(entries.size());
        entries.insert(entries.end(), part->entries_.begin(), part->entries_.end());
        // Everything before `middle` is sorted from the earlier rounds and the part is sorted by
        // its own constructor, which is what the merge requires.
        std::inplace_merge(entries.begin(), entries.begin() + middle, entries.end());
    }
    // Already sorted: the constructor then only drops repeats.
    return TreeKeyOrder(std::move(entries), column_id);
}

namespace {

// An Int64 key in unsigned order: the sign bit flipped.
uint64_t unsigned_order(int64_t key) { return static_cast<uint64_t>(key) ^ (uint64_t{1} << 63); }

}  // namespace

// The search compares unsigned values, so bound and keys both have their sign bit flipped: -1
// becomes 2^63 - 1 and 0 becomes 2^63, which keeps their order and their distance.
void TreeKeyOrder::row_ids_in(int64_t lo, int64_t hi, std::vector<uint64_t>& out) const {
    if (lo > hi) return;
    // Ordered integer keys are mostly dense: the guess usually answers.
    const std::size_t first = interpolated_lower_bound(
        entries_.size(), unsigned_order(lo), [&](std::size_t i) { return unsigned_order(entries_[i].key); });
    auto it = entries_.begin() + static_cast<std::ptrdiff_t>(first);
    // Mostly one entry per key: room for the width is kept at once, rather
    // than the list regrown step by step (its guess never past the entries).
    const std::size_t remaining = entries_.size() - first;
    // Subtracted as unsigned because hi - lo can overflow int64_t. For [10, 12] the span is 2 and
    // room is made for 3; the full range gives UINT64_MAX, where adding one would wrap, but then
    // `remaining` is used.
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);  // the width less one
    out.reserve(out.size() + (span < remaining ? static_cast<std::size_t>(span) + 1 : remaining));
    for (; it != entries_.end() && it->key <= hi; ++it) out.push_back(it->row_id);
}

void ActiveKeyOrder::keep_over(uint16_t column_id, const BeTree& tree) {
    if (column_ == column_id) return;
    // Set before the walk, since record() ignores versions while no column is chosen.
    column_ = column_id;
    clear();
    tree_for_each_version(tree.root, [&](const RowVersion& version) { record(version); });
}

void ActiveKeyOrder::row_ids_in(int64_t lo, int64_t hi, std::vector<uint64_t>& out) const {
    if (lo > hi) return;
    const auto sorted_end = entries_.begin() + static_cast<std::ptrdiff_t>(sorted_);
    const std::size_t first = interpolated_lower_bound(
        sorted_, unsigned_order(lo), [&](std::size_t i) { return unsigned_order(entries_[i].key); });
    auto it = entries_.begin() + static_cast<std::ptrdiff_t>(first);
    // The search must stop at the prefix's end, because the entries after it are in no key order.
    const auto last = std::upper_bound(it, sorted_end, hi, [](int64_t key, const auto& entry) { return key < entry.key; });
    out.reserve(out.size() + static_cast<std::size_t>(last - it));
    for (; it != last; ++it) out.push_back(it->row_id);
    // Keys recorded as 1, 3, 2, 4 leave a prefix of two, as it stops growing at the first key out
    // of order. The range [2, 4] then finds 3 by search and 2 and 4 here.
    for (auto rest = sorted_end; rest != entries_.end(); ++rest) {
        if (lo <= rest->key && rest->key <= hi) out.push_back(rest->row_id);
    }
}

std::shared_ptr<const TreeKeyOrder> ActiveKeyOrder::take_sorted() {
    std::shared_ptr<const TreeKeyOrder> order;
    // The prefix follows keys alone, while a frozen order compares row ids too: (5, 9), (5, 4)
    // fills the prefix yet fails the second test.
    if (column_ && sorted_ == entries_.size() && std::is_sorted(entries_.begin(), entries_.end())) {
        // The constructor is private and the friendship covers this class, not std::make_shared,
        // hence the plain new.
        order = std::shared_ptr<const TreeKeyOrder>(new TreeKeyOrder(std::move(entries_), *column_));
    }
    // Also brings the moved-from vector back to a known empty state; column_ survives, so
    // recording goes on.
    clear();
    return order;
}

std::shared_ptr<const TreeKeyOrder> KeptKeyOrder::order(const FrozenLayer& layer, uint16_t column_id) {
    if (auto found = kept(column_id)) return found;
    // Built outside the lock: other readers of the layer are not held up,
    // and a reader racing this one at worst builds the same order.
    auto built = std::make_shared<const TreeKeyOrder>(TreeKeyOrder::of_layer(layer, column_id));
    keep(built);
    return built;
}

std::shared_ptr<const TreeKeyOrder> KeptKeyOrder::kept(uint16_t column_id) const {
    std::lock_guard lock(mutex_);
    if (!order_ || order_->column_id() != column_id) return nullptr;
    return order_;
}

// The kept order may be replaced as soon as the lock is released, so a later kept() for this
// column can still return none.
std::optional<uint16_t> KeptKeyOrder::kept_column() const {
    std::lock_guard lock(mutex_);
    if (!order_) return std::nullopt;
    return order_->column_id();
}

void KeptKeyOrder::keep(std::shared_ptr<const TreeKeyOrder> order) {
    std::lock_guard lock(mutex_);
    // Only this holder's reference is dropped: a reader still using the replaced order keeps it
    // alive through its own pointer.
    order_ = std::move(order);
}

}  // namespace rerazuder::core
