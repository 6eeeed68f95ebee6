#pragma once

// The ordered read of a table's mutable run: its layers (frozen ones oldest
// first, then the active one) are slot arrays in ascending row-id order with
// gaps. The scan merges them and yields, per row id, the newest version
// visible at a read point, by reference. The layers must outlive the scan.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/src/memtable/read_point.h"
#include "core/src/memtable/row_version.h"
#include "core/src/memtable/memtable_scan.h"

namespace rerazuder::core {

// One layer's occupied slots in slot order; the scan reads layers only
// through this, whatever their storage.
class MutableRunLayerSource {
public:
    virtual ~MutableRunLayerSource() = default;
    // The next occupied slot's version, or nullptr past the last slot.
    virtual const RowVersion* next_filled() = 0;
};

// A layer kept as a plain slot array; empty slots are gaps.
class SlotArraySource final : public MutableRunLayerSource {
public:
    explicit SlotArraySource(std::span<const std::optional<RowVersion>> slots) : slots_(slots) {}
    const RowVersion* next_filled() override;

private:
    std::span<const std::optional<RowVersion>> slots_;
    std::size_t pos_ = 0;
};

class MutableRunScan {
public:
    // `sources`: the frozen layers in list order, then the active layer.
    MutableRunScan(std::vector<std::unique_ptr<MutableRunLayerSource>> sources, const SnapshotStamp& at);

    uint64_t max_versions_examined() const { return max_versions_examined_; }

private:
    friend std::optional<ScannedVersion> mutable_run_scan_next(MutableRunScan& scan);

    struct HeapItem {
        const RowVersion* version;
        uint64_t key;
        uint32_t source;
    };

    void refill(uint32_t source);
    HeapItem pop();

    std::vector<std::unique_ptr<MutableRunLayerSource>> sources_;
    std::vector<HeapItem> heap_;  // at most one item per source
    SnapshotStamp read_point_;
    uint64_t versions_examined_ = 0;
    uint64_t max_versions_examined_ = 0;
};

// The next row id's newest visible version, or none at the end (and on every
// call after it). Of equally new versions the later layer, and within a layer
// the later slot, wins.
std::optional<ScannedVersion> mutable_run_scan_next(MutableRunScan& scan);

}  // namespace rerazuder::core
