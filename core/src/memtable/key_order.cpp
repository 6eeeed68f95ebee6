#include "core/src/memtable/key_order.h"

#include <algorithm>
#include <utility>

namespace rerazuder::core {

TreeKeyOrder::TreeKeyOrder(std::vector<Entry> entries, uint16_t column_id)
    : entries_(std::move(entries)), column_id_(column_id) {
    if (!std::is_sorted(entries_.begin(), entries_.end())) std::sort(entries_.begin(), entries_.end());
    entries_.erase(std::unique(entries_.begin(), entries_.end()), entries_.end());
}

TreeKeyOrder TreeKeyOrder::of_tree(const BeTree& tree, uint16_t column_id) {
    std::vector<Entry> entries;
    entries.reserve(tree.message_count);
    tree_for_each_version(tree.root, [&](const RowVersion& version) {
        auto cell = version.row.columns.find(column_id);
        if (cell == version.row.columns.end() || cell->second.kind() != ValueKind::Int64) return;
        entries.push_back({cell->second.as_int64(), version.row_id()});
    });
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

void TreeKeyOrder::row_ids_in(int64_t lo, int64_t hi, std::vector<uint64_t>& out) const {
    if (lo > hi) return;
    auto it = std::lower_bound(entries_.begin(), entries_.end(), Entry{lo, 0});
    for (; it != entries_.end() && it->key <= hi; ++it) out.push_back(it->row_id);
}

FrozenKeyOrders& FrozenKeyOrders::shared() {
    static FrozenKeyOrders orders;
    return orders;
}

const FrozenKeyOrders::Entry* FrozenKeyOrders::live_entry(const std::shared_ptr<const FrozenTree>& tree) const {
    auto it = entries_.find(tree.get());
    if (it == entries_.end() || it->second.tree.lock() != tree) return nullptr;
    return &it->second;
}

std::shared_ptr<const TreeKeyOrder> FrozenKeyOrders::order(const std::shared_ptr<const FrozenTree>& tree,
                                                           uint16_t column_id) {
    if (auto found = kept(tree, column_id)) return found;
    // Built outside the lock: other tables' readers are not held up, and a
    // reader racing this one at worst builds the same order.
    auto built = std::make_shared<const TreeKeyOrder>(TreeKeyOrder::of_tree(tree->tree, column_id));
    keep(tree, built);
    return built;
}

std::shared_ptr<const TreeKeyOrder> FrozenKeyOrders::kept(const std::shared_ptr<const FrozenTree>& tree,
                                                          uint16_t column_id) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = live_entry(tree);
    if (entry == nullptr || entry->order->column_id() != column_id) return nullptr;
    return entry->order;
}

std::optional<uint16_t> FrozenKeyOrders::kept_column(const std::shared_ptr<const FrozenTree>& tree) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = live_entry(tree);
    if (entry == nullptr) return std::nullopt;
    return entry->order->column_id();
}

void FrozenKeyOrders::keep(const std::shared_ptr<const FrozenTree>& tree, std::shared_ptr<const TreeKeyOrder> order) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(tree.get(), Entry{tree, std::move(order)});
    // Entries of dead trees are swept whenever the map has doubled since the
    // last sweep, so it stays within twice the live trees' count.
    if (entries_.size() >= 2 * entries_at_last_sweep_ + 16) {
        std::erase_if(entries_, [](const auto& item) { return item.second.tree.expired(); });
        entries_at_last_sweep_ = entries_.size();
    }
}

}  // namespace rerazuder::core
