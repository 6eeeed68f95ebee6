#include "core/src/memtable/mutable_run_scan.h"

#include <algorithm>
#include <tuple>

#include "core/src/memtable/visibility.h"

namespace rerazuder::core {
namespace {

// Max-heap order inverted: the smallest (key, source) is on top.
template <class Item>
bool heap_after(const Item& a, const Item& b) {
    return std::tie(a.key, a.source) > std::tie(b.key, b.source);
}

}  // namespace

const RowVersion* SlotArraySource::next_filled() {
    while (pos_ < slots_.size()) {
        const auto& slot = slots_[pos_++];
        if (slot) return &*slot;
    }
    return nullptr;
}

MutableRunScan::MutableRunScan(std::vector<std::unique_ptr<MutableRunLayerSource>> sources, const SnapshotStamp& at)
    : sources_(std::move(sources)), read_point_(at) {
    heap_.reserve(sources_.size());
    for (uint32_t source = 0; source < sources_.size(); ++source) refill(source);
}

void MutableRunScan::refill(uint32_t source) {
    if (const RowVersion* v = sources_[source]->next_filled()) {
        heap_.push_back({v, v->row_id(), source});
        std::push_heap(heap_.begin(), heap_.end(), heap_after<HeapItem>);
    }
}

MutableRunScan::HeapItem MutableRunScan::pop() {
    std::pop_heap(heap_.begin(), heap_.end(), heap_after<HeapItem>);
    HeapItem item = heap_.back();
    heap_.pop_back();
    return item;
}

std::optional<ScannedVersion> mutable_run_scan_next(MutableRunScan& scan) {
    scan.versions_examined_ = 0;
    while (!scan.heap_.empty()) {
        const MutableRunScan::HeapItem first = scan.pop();
        scan.versions_examined_ += 1;
        scan.refill(first.source);
        const RowVersion* best = nullptr;
        keep_newest_visible(scan.read_point_, best, *first.version);
        while (!scan.heap_.empty() && scan.heap_.front().key == first.key) {
            const MutableRunScan::HeapItem next = scan.pop();
            scan.versions_examined_ += 1;
            scan.refill(next.source);
            keep_newest_visible(scan.read_point_, best, *next.version);
        }
        if (best == nullptr) continue;
        scan.max_versions_examined_ = std::max(scan.max_versions_examined_, scan.versions_examined_);
        return ScannedVersion{best->row_id(), best->epoch(), best};
    }
    return std::nullopt;
}

}  // namespace rerazuder::core
