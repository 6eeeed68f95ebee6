#include "core/src/memtable/memtable_scan.h"

#include <algorithm>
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
    scan.versions_examined_ = 0;
    for (;;) {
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
        return ScannedVersion{best->row_id(), best->epoch(), best};
    }
}

}  // namespace rerazuder::core
