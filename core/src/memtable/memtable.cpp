#include "core/src/memtable/memtable.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include "core/src/memtable/key_order.h"
#include "core/src/memtable/visibility.h"
#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

// Versions sized by one task: enough that a task outweighs its start.
constexpr std::size_t kVersionsSizedAtOnce = 16384;

uint64_t saturating_add(uint64_t a, uint64_t b) {
    const uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<uint64_t>::max() : sum;
}

std::shared_ptr<const FrozenTree> merge_frozen(const FrozenTreeList& list, uint64_t bytes) {
    std::vector<const FrozenLayer*> layers;
    layers.reserve(list.size());
    for (const auto& frozen : list) layers.push_back(&frozen->layer());
    auto merged = std::make_shared<const FrozenTree>(FrozenLayer::merged(layers), bytes);
    // Key orders every part kept over one column merge into the new layer's.
    const std::optional<uint16_t> column = list.empty() ? std::nullopt : list.front()->key_orders().kept_column();
    if (!column) return merged;
    std::vector<std::shared_ptr<const TreeKeyOrder>> held;
    std::vector<const TreeKeyOrder*> parts;
    for (const auto& frozen : list) {
        held.push_back(frozen->key_orders().kept(*column));
        if (!held.back()) return merged;
        parts.push_back(held.back().get());
    }
    merged->key_orders().keep(std::make_shared<const TreeKeyOrder>(TreeKeyOrder::merged(parts, *column)));
    return merged;
}

// Once key ranges are read, a newly frozen layer gets its order at once; it
// is small, and a later merge then only merges orders.
void order_like_previous(const FrozenTreeList& list) {
    if (list.size() < 2) return;
    const std::optional<uint16_t> column = list[list.size() - 2]->key_orders().kept_column();
    if (!column) return;
    (void)list.back()->key_orders().order(list.back()->layer(), *column);
}

// Appends `layer` to the frozen list as its newest, merging the list into
// one layer at its limit.
void add_frozen(Memtable& memtable, FrozenLayer layer, uint64_t bytes, std::shared_ptr<const TreeKeyOrder> order) {
    auto list = std::make_shared<FrozenTreeList>(*memtable.frozen);
    list->push_back(std::make_shared<const FrozenTree>(std::move(layer), bytes));
    if (order) list->back()->key_orders().keep(std::move(order));
    order_like_previous(*list);
    if (list->size() >= kFrozenListLimit) {
        auto merged = merge_frozen(*list, memtable.bytes_total);
        list->assign(1, std::move(merged));
    }
    memtable.frozen = std::move(list);
}

// The newest version of the layer's `row_id` with an epoch at or below
// `epoch`; of equal epochs the last stored, which arrived last.
const RowVersion* layer_get_at_epoch(const FrozenLayer& layer, uint64_t row_id, uint64_t epoch) {
    const auto [first, last] = layer.row_versions(row_id);
    for (std::size_t i = last; i > first; --i) {
        if (layer.key(i - 1).epoch <= epoch) return &layer.version(i - 1);
    }
    return nullptr;
}

}  // namespace

Memtable memtable_keyed_by(std::optional<uint16_t> column_id) {
    Memtable memtable;
    if (column_id) memtable.active_keys.keep_over(*column_id, memtable.active);
    return memtable;
}

uint64_t estimated_version_bytes(const RowVersion& version) {
    uint64_t bytes = 32;
    for (const auto& [column_id, value] : version.row.columns) {
        bytes = saturating_add(bytes, value.encoded_len());
    }
    return bytes;
}

void memtable_put(Memtable& memtable, RowVersion&& version) {
    const uint64_t bytes = estimated_version_bytes(version);
    memtable.bytes_since_freeze = saturating_add(memtable.bytes_since_freeze, bytes);
    memtable.bytes_total = saturating_add(memtable.bytes_total, bytes);
    memtable.active_keys.record(version);
    be_tree_insert(memtable.active, std::move(version));
}

void memtable_put_tombstone(Memtable& memtable, uint64_t row_id, uint64_t epoch) {
    const SnapshotStamp before{.ts = {}, .epoch = epoch == 0 ? 0 : epoch - 1};
    RowVersion marker;
    marker.row.row_id = RowId{row_id};
    marker.row.committed_epoch = epoch;
    marker.row.deleted = true;
    if (auto previous = be_tree_get(memtable, row_id, before); previous && !previous->row.deleted) {
        marker.row.columns = std::move(previous->row.columns);
    }
    memtable_put(memtable, std::move(marker));
}

std::optional<RowVersion> be_tree_get(const Memtable& memtable, uint64_t row_id, const SnapshotStamp& at) {
    const RowVersion* best = memtable_visible_version(memtable, row_id, at);
    if (best == nullptr) return std::nullopt;
    return *best;
}

const RowVersion* memtable_visible_version(const Memtable& memtable, uint64_t row_id, const SnapshotStamp& at) {
    if (!at.has_ts()) {
        // Newest tree first; a later tree only wins with a strictly newer epoch.
        const RowVersion* best = tree_find_at_epoch(memtable.active, row_id, at.epoch);
        for (auto it = memtable.frozen->rbegin(); it != memtable.frozen->rend(); ++it) {
            const RowVersion* found = layer_get_at_epoch((*it)->layer(), row_id, at.epoch);
            if (found && (!best || best->epoch() < found->epoch())) best = found;
        }
        return best;
    }
    const RowVersion* best = nullptr;
    for (const auto& tree : *memtable.frozen) {
        const FrozenLayer& layer = tree->layer();
        const auto [first, last] = layer.row_versions(row_id);
        for (std::size_t i = first; i < last; ++i) keep_newest_visible(at, best, layer.version(i));
    }
    // A snapshot freezes the tree it reads, so a read mostly finds it empty.
    if (memtable.active.message_count != 0) tree_visit_key_versions(memtable.active, row_id, at, best);
    return best;
}

void memtable_freeze(Memtable& memtable) {
    if (memtable.active.message_count == 0) return;
    // Once key ranges are read, the newly frozen layer gets its order at
    // once (order_like_previous): the active tree's serves when it needs no
    // sort. Else it is let go, so that merges of layers no range has read
    // pay for no orders.
    const bool ranges_read = !memtable.frozen->empty() && memtable.active_keys.column() &&
                             memtable.frozen->back()->key_orders().kept_column() == memtable.active_keys.column();
    std::shared_ptr<const TreeKeyOrder> order;
    if (ranges_read) order = memtable.active_keys.take_sorted();
    memtable.active_keys.clear();
    const uint64_t bytes = std::exchange(memtable.bytes_since_freeze, 0);
    add_frozen(memtable, FrozenLayer::of_tree(std::exchange(memtable.active, BeTree{})), bytes, std::move(order));
}

void memtable_put_frozen(Memtable& memtable, std::vector<RowVersion> versions) {
    if (versions.empty()) return;
    memtable_freeze(memtable);
    // Each version's cells are read for its size: a million replayed rows'
    // first reads since their decode, spread over the workers.
    const uint64_t bytes = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, versions.size(), kVersionsSizedAtOnce), uint64_t{0},
        [&](const tbb::blocked_range<std::size_t>& range, uint64_t sum) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                sum = saturating_add(sum, estimated_version_bytes(versions[i]));
            }
            return sum;
        },
        saturating_add);
    memtable.bytes_total = saturating_add(memtable.bytes_total, bytes);
    add_frozen(memtable, FrozenLayer::of_versions(std::move(versions)), bytes, nullptr);
}

std::vector<RowVersion> memtable_drain(Memtable& memtable) {
    std::vector<RowVersion> versions;
    versions.reserve(memtable_len(memtable));
    auto collect = [&](const RowVersion& v) { versions.push_back(v); };
    for (const auto& frozen : *memtable.frozen) {
        const FrozenLayer& layer = frozen->layer();
        for (std::size_t i = 0; i < layer.size(); ++i) collect(layer.version(i));
    }
    // The active tree is ours alone, so its versions can be moved out.
    tree_for_each_version(memtable.active.root, [&](RowVersion& v) { versions.push_back(std::move(v)); });
    // Layers of rows that arrived in row-id order (fresh inserts) join in
    // order already: a check of the order then spares the sort's moves.
    const auto by_key = [](const RowVersion& a, const RowVersion& b) { return a.key() < b.key(); };
    if (!std::is_sorted(versions.begin(), versions.end(), by_key)) {
        std::stable_sort(versions.begin(), versions.end(), by_key);
    }
    memtable = memtable_keyed_by(memtable.active_keys.column());
    return versions;
}

std::vector<uint64_t> memtable_row_ids_in_key_range(const Memtable& memtable, uint16_t column_id, int64_t lo,
                                                    int64_t hi) {
    std::vector<uint64_t> ids;
    if (lo > hi) return ids;
    for (const auto& frozen : *memtable.frozen) {
        frozen->key_orders().order(frozen->layer(), column_id)->row_ids_in(lo, hi, ids);
    }
    if (memtable.active.message_count != 0 && memtable.active_keys.column() == column_id) {
        memtable.active_keys.row_ids_in(lo, hi, ids);
    } else if (memtable.active.message_count != 0) {
        tree_for_each_version(memtable.active.root, [&](const RowVersion& version) {
            auto cell = version.row.columns.find(column_id);
            if (cell == version.row.columns.end() || cell->second.kind() != ValueKind::Int64) return;
            const int64_t key = cell->second.as_int64();
            if (lo <= key && key <= hi) ids.push_back(version.row_id());
        });
    }
    // A key that grows with the row id (an ordered primary key) yields ids
    // already strictly ascending: one pass proves it, with nothing to sort
    // or drop.
    if (std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end()) return ids;
    if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

uint64_t memtable_len(const Memtable& memtable) {
    uint64_t len = memtable.active.message_count;
    for (const auto& frozen : *memtable.frozen) len += frozen->version_count();
    return len;
}

}  // namespace rerazuder::core
