#include "core/src/memtable/key_order.h"

#include <algorithm>
#include <utility>

namespace rerazuder::core {

TreeKeyOrder::TreeKeyOrder(std::vector<Entry> entries, uint16_t column_id)
    : entries_(std::move(entries)), column_id_(column_id) {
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

TreeKeyOrder TreeKeyOrder::merged(std::span<const TreeKeyOrder* const> parts, uint16_t column_id) {
    std::vector<Entry> entries;
    std::size_t total = 0;
    for (const TreeKeyOrder* part : parts) total += part->entries_.size();
    entries.reserve(total);
    for (const TreeKeyOrder* part : parts) {
        const auto middle = static_cast<std::ptrdiff_t>(entries.size());
        entries.insert(entries.end(), part->entries_.begin(), part->entries_.end());
        std::inplace_merge(entries.begin(), entries.begin() + middle, entries.end());
    }
    // Already sorted: the constructor then only drops repeats.
    return TreeKeyOrder(std::move(entries), column_id);
}

namespace {

// The index of the first entry of `entries` (ascending by key) whose key is
// at least `key`, or their count when none is.
template <class Entries>
std::size_t first_at_least(const Entries& entries, int64_t key) {
    const std::size_t n = entries.size();
    if (n == 0 || entries.front().key >= key) return 0;
    if (entries.back().key < key) return n;
    // Now entry 0 is below the key and entry n - 1 is not. The search starts
    // where the key would sit if the keys were dense between the ends (an
    // ordered integer key mostly is, so it answers at the first probe) and
    // gallops from there: never worse than a few times a binary search.
    // The distances are taken unsigned, so that keys far apart cannot
    // overflow; the key lies in (front, back], so the guess is below n.
    const uint64_t span = static_cast<uint64_t>(entries.back().key) - static_cast<uint64_t>(entries.front().key);
    const uint64_t offset = static_cast<uint64_t>(key) - static_cast<uint64_t>(entries.front().key);
    const auto guess = static_cast<std::size_t>(static_cast<unsigned __int128>(offset) * (n - 1) / span);
    const auto below = [&](std::size_t i) { return entries[i].key < key; };
    // The answer lies in (lo, hi]: entry lo is below the key, entry hi not.
    std::size_t lo = 0;
    std::size_t hi = n - 1;
    std::size_t step = 1;
    if (below(guess)) {
        lo = guess;
        while (lo + step < n - 1 && below(lo + step)) {
            lo += step;
            step *= 2;
        }
        hi = std::min(n - 1, lo + step);
    } else {
        hi = guess;
        while (hi >= step && !below(hi - step)) {
            hi -= step;
            step *= 2;
        }
        lo = hi >= step ? hi - step : 0;
    }
    const auto first = entries.begin() + static_cast<std::ptrdiff_t>(lo + 1);
    const auto last = entries.begin() + static_cast<std::ptrdiff_t>(hi);
    return static_cast<std::size_t>(std::partition_point(first, last, [&](const auto& e) { return e.key < key; }) -
                                    entries.begin());
}

}  // namespace

void TreeKeyOrder::row_ids_in(int64_t lo, int64_t hi, std::vector<uint64_t>& out) const {
    if (lo > hi) return;
    auto it = entries_.begin() + static_cast<std::ptrdiff_t>(first_at_least(entries_, lo));
    for (; it != entries_.end() && it->key <= hi; ++it) out.push_back(it->row_id);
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

std::optional<uint16_t> KeptKeyOrder::kept_column() const {
    std::lock_guard lock(mutex_);
    if (!order_) return std::nullopt;
    return order_->column_id();
}

void KeptKeyOrder::keep(std::shared_ptr<const TreeKeyOrder> order) {
    std::lock_guard lock(mutex_);
    order_ = std::move(order);
}

}  // namespace rerazuder::core
