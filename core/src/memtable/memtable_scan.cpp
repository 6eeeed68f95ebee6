#include "core/src/memtable/memtable_scan.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "core/src/memtable/visibility.h"

namespace rerazuder::core {
namespace {

// std heap functions build a max-heap; this order puts the smallest
// (row_id, epoch, source) on top. Older trees have lower sources, so of equal
// keys the older tree's version comes out first and the newer one wins.
template <class Item>
bool heap_after(const Item& a, const Item& b) {
    return std::tie(a.row_id, a.epoch, a.source) > std::tie(b.row_id, b.epoch, b.source);
}

// The most entries one lane walks before the heap is consulted again.
constexpr std::size_t kLaneSpan = 256;

}  // namespace

MemtableScan be_tree_cursor(const Memtable& memtable, const SnapshotStamp& at) {
    return be_tree_cursor_from(memtable, at, 0);
}

MemtableScan be_tree_cursor_from(const Memtable& memtable, const SnapshotStamp& at, uint64_t from_row_id) {
    MemtableScan scan;
    scan.layers_.reserve(memtable.frozen->size());
    for (const auto& frozen : *memtable.frozen) {
        const FrozenLayer& layer = frozen->layer();
        scan.layers_.push_back({&layer, layer.lower_bound(from_row_id)});
    }
    scan.active_ = be_tree_scan_from(memtable.active.root, from_row_id);
    scan.heap_.reserve(scan.layers_.size() + 1);
    scan.read_point_ = at;
    return scan;
}

Result<void> MemtableScan::refill(uint32_t source, const CancellationScope* scope) {
    if (source < layers_.size()) {
        LayerPosition& at = layers_[source];
        if (at.next == at.layer->size()) return {};
        const VersionKey& key = at.layer->key(at.next);
        heap_.push_back({&at.layer->version(at.next), key.row_id, key.epoch, source});
        std::push_heap(heap_.begin(), heap_.end(), heap_after<HeapItem>);
        at.next += 1;
        layer_steps_ += 1;
        if (scope != nullptr && layer_steps_ % kCancellationCadence == 0) return check_cancellation(*scope);
        return {};
    }
    auto item = tree_cursor_next(active_, scope);
    if (!item) return tl::unexpected(std::move(item.error()));
    const RowVersion* v = *item;
    if (v == nullptr) return {};
    heap_.push_back({v, v->row_id(), v->epoch(), source});
    std::push_heap(heap_.begin(), heap_.end(), heap_after<HeapItem>);
    return {};
}

Result<void> MemtableScan::prime(const CancellationScope* scope) {
    for (uint32_t source = 0; source <= layers_.size(); ++source) {
        if (auto r = refill(source, scope); !r) return r;
    }
    primed_ = true;
    return {};
}

bool MemtableScan::open_lane() {
    if (heap_.empty() || heap_.front().source >= layers_.size()) return false;
    const HeapItem top = heap_.front();
    // The smallest other head is one of the root's children.
    uint64_t bound = UINT64_MAX;
    for (std::size_t child = 1; child <= 2 && child < heap_.size(); ++child) bound = std::min(bound, heap_[child].row_id);
    if (top.row_id >= bound) return false;
    pop();
    // The top is the entry just before the layer's position: the lane starts
    // there, and its step is counted again when the lane takes it.
    LayerPosition& at = layers_[top.source];
    at.next -= 1;
    layer_steps_ -= 1;
    lane_ = top.source;
    // A lane spans at most kLaneSpan entries: a short read (a narrow range)
    // then never searches far ahead of what it takes, and a longer one opens
    // the next lane where this one ends.
    const std::size_t window_end = std::min(at.layer->size(), at.next + kLaneSpan);
    lane_end_ = bound == UINT64_MAX || at.layer->key(window_end - 1).row_id < bound
                    ? window_end
                    : at.layer->lower_bound_from(at.next, bound);
    return true;
}

bool MemtableScan::open_active_lane() {
    const auto active = static_cast<uint32_t>(layers_.size());
    if (heap_.empty() || heap_.front().source != active) return false;
    const HeapItem top = heap_.front();
    uint64_t bound = UINT64_MAX;
    for (std::size_t child = 1; child <= 2 && child < heap_.size(); ++child) bound = std::min(bound, heap_[child].row_id);
    if (top.row_id >= bound) return false;
    // The top was the cursor's last step: the lane starts there only when
    // the stretch the cursor stands in follows it in the same leaf.
    const std::span<const RowVersion> after = active_.leaf_stretch();
    if (after.empty() || top.version + 1 != after.data()) return false;
    const RowVersion* first = top.version;
    const RowVersion* stretch_end = after.data() + after.size();
    auto row_id_below = [](const RowVersion& v, uint64_t id) { return v.row_id() < id; };
    const RowVersion* end = std::lower_bound(first, stretch_end, bound, row_id_below);
    // The last row id of a stretch cut by its leaf's end or a buffered
    // version may have versions past it: it is left to the heap.
    if (end == stretch_end) end = std::lower_bound(first, end, (end - 1)->row_id(), row_id_below);
    if (end == first) return false;
    pop();
    active_.skip(static_cast<std::size_t>(end - after.data()));
    lane_ = active;
    active_next_ = first;
    active_end_ = end;
    return true;
}

// Inlined into memtable_scan_next: a lane hands out most rows of a scan.
[[gnu::always_inline]] inline Result<std::optional<const RowVersion*>> MemtableScan::lane_next(
    const CancellationScope* scope) {
    const uint32_t source = *lane_;
    if (source == layers_.size()) {
        if (active_next_ == active_end_) {
            lane_.reset();
            if (auto r = refill(source, scope); !r) return tl::unexpected(std::move(r.error()));
            return std::nullopt;
        }
        auto best = take_active_row(scope);
        if (!best) return tl::unexpected(std::move(best.error()));
        return std::optional<const RowVersion*>(*best);
    }
    LayerPosition& at = layers_[source];
    if (at.next >= lane_end_) {
        lane_.reset();
        if (auto r = refill(source, scope); !r) return tl::unexpected(std::move(r.error()));
        return std::nullopt;
    }
    const uint64_t row_id = at.layer->key(at.next).row_id;
    const RowVersion* best = nullptr;
    do {
        keep_newest_visible(read_point_, best, at.layer->version(at.next));
        at.next += 1;
        versions_examined_ += 1;
        layer_steps_ += 1;
        if (scope != nullptr && layer_steps_ % kCancellationCadence == 0) {
            if (auto r = check_cancellation(*scope); !r) return tl::unexpected(std::move(r.error()));
        }
        // A row id below the bound is held by no other source, so its versions
        // are all taken here, even past a window's end.
    } while (at.next < at.layer->size() && at.layer->key(at.next).row_id == row_id);
    return std::optional<const RowVersion*>(best);
}

MemtableScan::HeapItem MemtableScan::pop() {
    std::pop_heap(heap_.begin(), heap_.end(), heap_after<HeapItem>);
    HeapItem item = heap_.back();
    heap_.pop_back();
    return item;
}

Result<std::optional<ScannedVersion>> memtable_scan_next(MemtableScan& scan, const CancellationScope* scope) {
    if (scan.exhausted_) return std::nullopt;
    if (!scan.primed_) {
        if (auto r = scan.prime(scope); !r) return tl::unexpected(std::move(r.error()));
    }
    for (;;) {
        // A frozen layer ahead of every other source is walked straight.
        if (scan.lane_ || scan.open_lane() || scan.open_active_lane()) {
            auto taken = scan.lane_next(scope);
            if (!taken) return tl::unexpected(std::move(taken.error()));
            if (!*taken) continue;
            const RowVersion* best = **taken;
            if (best == nullptr) continue;
            scan.max_versions_examined_ = std::max(scan.max_versions_examined_, scan.versions_examined_);
            scan.versions_examined_ = 0;
            return ScannedVersion{best->row_id(), best->epoch(), best};
        }
        if (scan.heap_.empty()) {
            scan.exhausted_ = true;
            return std::nullopt;
        }
        const MemtableScan::HeapItem first = scan.pop();
        scan.versions_examined_ += 1;
        if (auto r = scan.refill(first.source, scope); !r) return tl::unexpected(std::move(r.error()));
        // A row id none of whose versions is visible yields nothing; the
        // invisible versions before the first visible one are skipped here.
        if (!is_visible(scan.read_point_, *first.version)) continue;

        const RowVersion* best = first.version;
        uint64_t extra_versions = 0;
        while (!scan.heap_.empty() && scan.heap_.front().row_id == first.row_id) {
            extra_versions += 1;
            if (scope != nullptr && extra_versions % kCancellationCadence == 0) {
                if (auto checked = check_cancellation(*scope); !checked) {
                    return tl::unexpected(std::move(checked.error()));
                }
            }
            const MemtableScan::HeapItem next = scan.pop();
            scan.versions_examined_ += 1;
            if (auto r = scan.refill(next.source, scope); !r) return tl::unexpected(std::move(r.error()));
            keep_newest_visible(scan.read_point_, best, *next.version);
        }
        scan.max_versions_examined_ = std::max(scan.max_versions_examined_, scan.versions_examined_);
        scan.versions_examined_ = 0;
        return ScannedVersion{best->row_id(), best->epoch(), best};
    }
}

}  // namespace rerazuder::core
