/*
 * Keeps row versions in one active layer that takes the inserts and a list of frozen layers.
 * Lookups and scans go through all layers and settle on the newest version visible at the
 * snapshot. Freezing builds a new list rather than changing the old one, so whoever still holds
 * the old list keeps seeing the same layers. When the list reaches its limit, its layers are
 * merged into one.
 */
#include "core/src/table/mutable_run.h"

#include <algorithm>
#include <utility>

#include "core/src/memtable/memtable.h"
#include "core/src/memtable/visibility.h"
#include "core/src/saturating.h"

namespace rerazuder::core {

namespace {

// The scan's view of one packed memory array.
class PmaLayerSource final : public MutableRunLayerSource {
public:
    explicit PmaLayerSource(const PackedMemoryArray<MutableRunEntry>& slots) : slots_(slots.slots()) {}

    // Skips the array's empty slots. Null marks the end, and further calls keep returning it.
    const RowVersion* next_filled() override {
        while (pos_ < slots_.size()) {
            const auto& slot = slots_[pos_++];
            if (slot) return &slot->version;
        }
        return nullptr;
    }

private:
    const std::vector<std::optional<MutableRunEntry>>& slots_;
    std::size_t pos_ = 0;
};

template <class F>
void for_each_layer(const MutableRun& run, F&& f) {
    for (const auto& layer : *run.frozen) f(*layer);
    f(run.active);
}

// Starts at second key part 0 and stops at the first filled slot of another row. The best version
// so far is carried in from the layers before, so the result spans them all.
void offer_row_versions(const MutableRunLayer& layer, uint64_t row_id, const SnapshotStamp& at, const RowVersion*& best) {
    for (const auto& slot : layer.slots.range_from(PmaKey{row_id, 0})) {
        if (!slot) continue;
        if (slot->version.row_id() != row_id) break;
        keep_newest_visible(at, best, slot->version);
    }
}

}  // namespace

void mutable_run_insert_sorted(MutableRun& run, std::vector<RowVersion> sorted) {
    std::vector<MutableRunEntry> batch;
    batch.reserve(sorted.size());
    for (RowVersion& version : sorted) {
        // Estimated before the version is moved into the batch. Both totals grow: the active
        // layer's own and the run's.
        const uint64_t bytes = estimated_version_bytes(version);
        run.active.bytes = saturating_add_u64(run.active.bytes, bytes);
        run.total_bytes = saturating_add_u64(run.total_bytes, bytes);
        batch.push_back(MutableRunEntry{std::move(version)});
    }
    run.active.slots.insert_batch(std::move(batch));
}

// The pointer leads into a layer's slots and holds only while they stay unchanged;
// mutable_run_get_visible returns a copy instead.
const RowVersion* mutable_run_visible_version(const MutableRun& run, uint64_t row_id, const SnapshotStamp& at) {
    const RowVersion* best = nullptr;
    for_each_layer(run, [&](const MutableRunLayer& layer) { offer_row_versions(layer, row_id, at, best); });
    return best;
}

std::optional<RowVersion> mutable_run_get_visible(const MutableRun& run, uint64_t row_id, const SnapshotStamp& at) {
    const RowVersion* best = mutable_run_visible_version(run, row_id, at);
    if (best == nullptr) return std::nullopt;
    return *best;
}

// The sources refer to the layers' slots in place, so the run must outlive the scan and its layers
// stay unchanged meanwhile.
MutableRunScan mutable_run_merge_cursor(const MutableRun& run, const SnapshotStamp& at) {
    std::vector<std::unique_ptr<MutableRunLayerSource>> sources;
    sources.reserve(run.frozen->size() + 1);
    for_each_layer(run, [&](const MutableRunLayer& layer) { sources.push_back(std::make_unique<PmaLayerSource>(layer.slots)); });
    return MutableRunScan(std::move(sources), at);
}

std::vector<RowVersion> mutable_run_collect_visible(const MutableRun& run, const SnapshotStamp& at) {
    std::vector<RowVersion> out;
    MutableRunScan scan = mutable_run_merge_cursor(run, at);
    while (auto next = mutable_run_scan_next(scan)) out.push_back(*next->version);
    return out;
}

std::vector<RowVersion> mutable_run_sorted_versions(const MutableRun& run) {
    std::vector<RowVersion> out;
    out.reserve(mutable_run_len(run));
    for_each_layer(run, [&](const MutableRunLayer& layer) {
        layer.slots.for_each([&](const MutableRunEntry& entry) { out.push_back(entry.version); });
    });
    // Layers drained from fresh inserts follow one another in row-id order.
    const auto by_key = [](const RowVersion& a, const RowVersion& b) { return a.key() < b.key(); };
    // Layers with row ids 1 to 5 and then 6 to 9 need no sort; a new version of row 3 in the
    // second layer does. Equal keys keep their layer order.
    if (!std::is_sorted(out.begin(), out.end(), by_key)) std::stable_sort(out.begin(), out.end(), by_key);
    return out;
}

void mutable_run_freeze(MutableRun& run) {
    // An empty layer must not enter the list, as mutable_run_is_empty takes any frozen layer for
    // content.
    if (run.active.slots.len() == 0) return;
    auto list = std::make_shared<FrozenLayerList>(*run.frozen);
    list->push_back(std::make_shared<const MutableRunLayer>(std::exchange(run.active, MutableRunLayer{})));
    if (list->size() >= kFrozenLayerLimit) {
        MutableRun frozen_only;
        frozen_only.frozen = list;
        frozen_only.active = MutableRunLayer{};
        std::vector<RowVersion> versions = mutable_run_sorted_versions(frozen_only);
        auto merged = std::make_shared<MutableRunLayer>();
        std::vector<MutableRunEntry> batch;
        batch.reserve(versions.size());
        for (RowVersion& version : versions) batch.push_back(MutableRunEntry{std::move(version)});
        merged->slots.insert_batch(std::move(batch));
        // The active layer was just emptied, so the merged layer holds all of the run's versions
        // and its size is the run's total.
        merged->bytes = run.total_bytes;
        list = std::make_shared<FrozenLayerList>(FrozenLayerList{std::move(merged)});
    }
    run.frozen = std::move(list);
}

uint64_t mutable_run_len(const MutableRun& run) {
    uint64_t n = 0;
    for_each_layer(run, [&](const MutableRunLayer& layer) { n += layer.slots.len(); });
    return n;
}

bool mutable_run_is_empty(const MutableRun& run) { return run.active.slots.len() == 0 && run.frozen->empty(); }

}  // namespace rerazuder::core
