#pragma once

// The ordered read of a whole memtable: a position in each frozen layer and
// a cursor over the active tree, merged by a min-heap, yielding for each row id in ascending order the newest version
// visible at a read point. Deletion markers are returned like any version;
// hiding deleted rows is the caller's business. The memtable must outlive
// the scan.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/memtable/cell_prefetch.h"
#include "core/src/memtable/memtable.h"
#include "core/src/memtable/read_point.h"
#include "core/src/memtable/tree_cursor.h"
#include "core/src/memtable/visibility.h"

namespace rerazuder::core {

// One row id's newest visible version, referenced inside the memtable.
struct ScannedVersion {
    uint64_t row_id = 0;
    uint64_t committed_epoch = 0;
    const RowVersion* version = nullptr;
};

class MemtableScan {
public:
    // The largest number of versions any one call took from the heap; the
    // caller accounts its growth to the current trace frame.
    uint64_t max_versions_examined() const { return max_versions_examined_; }

    // Hands each row id's newest visible version, ascending, to `visit`
    // (Result<void>(const RowVersion&)), exactly as memtable_scan_next yields
    // them one call at a time. The stretch of a frozen layer walked as a lane
    // is handed out in a loop of its own, with no call per row, asking for
    // the cells of a row a few ahead so that their misses overlap. The first
    // error, the visitor's or the scope's cancellation, stops it.
    template <class Visit>
    Result<void> each(const CancellationScope* scope, Visit&& visit);

private:
    friend MemtableScan be_tree_cursor_from(const Memtable& memtable, const SnapshotStamp& at,
                                            uint64_t from_row_id);
    friend Result<std::optional<ScannedVersion>> memtable_scan_next(MemtableScan& scan,
                                                                   const CancellationScope* scope);

    struct HeapItem {
        const RowVersion* version;
        uint64_t row_id;
        uint64_t epoch;
        uint32_t source;
    };

    // Where a scan stands in one frozen layer.
    struct LayerPosition {
        const FrozenLayer* layer;
        std::size_t next;
    };

    Result<void> prime(const CancellationScope* scope);
    // Takes the heap's top off into a lane when it comes from a frozen layer
    // whose next row ids lie below every other source's: the layer is then
    // walked straight, without the heap, up to the first row id another
    // source may hold. False when the top cannot run so.
    bool open_lane();
    // The same for the active tree when the heap's top is its version and
    // the leaf it came from goes on with versions below every other
    // source's head: the lane is the leaf's stretch from the top on, cut
    // before the last row id whose versions may go on past it.
    bool open_active_lane();
    // The active lane's next row id, all its versions taken: the newest
    // visible one, or null when none is. The lane must not be spent.
    Result<const RowVersion*> take_active_row(const CancellationScope* scope);
    // The lane's next row id's newest visible version (null when none of
    // its versions is visible), or none once the lane is spent; its layer's
    // head then goes back on the heap.
    Result<std::optional<const RowVersion*>> lane_next(const CancellationScope* scope);
    // Pulls the source's next item onto the heap.
    Result<void> refill(uint32_t source, const CancellationScope* scope);
    HeapItem pop();

    // Sources 0..n-1 are the frozen layers oldest first, source n the active tree.
    std::vector<LayerPosition> layers_;
    TreeCursor active_;
    std::vector<HeapItem> heap_;  // at most one item per source, none for the lane's
    // The source walked as a lane (a frozen layer, or the active tree as
    // source n), and for a layer the end of its stretch: every row id before
    // `lane_end_` is below the head of every other source.
    std::optional<uint32_t> lane_;
    std::size_t lane_end_ = 0;
    // The active tree's lane, when one is open: versions the tree cursor
    // has passed over already, every row id's versions whole, each below
    // the head of every other source.
    const RowVersion* active_next_ = nullptr;
    const RowVersion* active_end_ = nullptr;
    uint64_t layer_steps_ = 0;    // versions taken from the layers and lanes; paces the checks
    SnapshotStamp read_point_;
    uint64_t versions_examined_ = 0;  // since the last row handed out
    uint64_t max_versions_examined_ = 0;
    bool primed_ = false;
    bool exhausted_ = false;
};

MemtableScan be_tree_cursor(const Memtable& memtable, const SnapshotStamp& at);

// The same scan starting at the first row id at least `from_row_id`: a jump
// costs a descent per tree, not a walk over the lower row ids.
MemtableScan be_tree_cursor_from(const Memtable& memtable, const SnapshotStamp& at, uint64_t from_row_id);

// The next row id's newest visible version, or none at the end (and on every
// call after it). Fails only with the scope's cancellation error.
Result<std::optional<ScannedVersion>> memtable_scan_next(MemtableScan& scan,
                                                         const CancellationScope* scope = nullptr);

inline Result<const RowVersion*> MemtableScan::take_active_row(const CancellationScope* scope) {
    const uint64_t row_id = active_next_->row_id();
    const RowVersion* best = nullptr;
    // The lane holds every version of its row ids.
    do {
        keep_newest_visible(read_point_, best, *active_next_);
        ++active_next_;
        versions_examined_ += 1;
        layer_steps_ += 1;
        if (scope != nullptr && layer_steps_ % kCancellationCadence == 0) {
            if (auto r = check_cancellation(*scope); !r) return tl::unexpected(std::move(r.error()));
        }
    } while (active_next_ != active_end_ && active_next_->row_id() == row_id);
    return best;
}

template <class Visit>
Result<void> MemtableScan::each(const CancellationScope* scope, Visit&& visit) {
    constexpr std::size_t kCellsAhead = 4;
    for (;;) {
        if (lane_ && *lane_ == layers_.size()) {
            while (active_next_ != active_end_) {
                if (active_next_ + kCellsAhead < active_end_) prefetch_cells(active_next_[kCellsAhead].row);
                auto best = take_active_row(scope);
                if (!best) return tl::unexpected(std::move(best.error()));
                if (*best == nullptr) continue;
                max_versions_examined_ = std::max(max_versions_examined_, versions_examined_);
                versions_examined_ = 0;
                if (auto r = visit(**best); !r) return r;
            }
        } else if (lane_) {
            LayerPosition& at = layers_[*lane_];
            const FrozenLayer& layer = *at.layer;
            while (at.next < lane_end_) {
                if (at.next + kCellsAhead < layer.size()) prefetch_cells(layer.version(at.next + kCellsAhead).row);
                const uint64_t row_id = layer.key(at.next).row_id;
                const RowVersion* best = nullptr;
                // A row id below the lane's bound is held by no other source:
                // all its versions are taken here, even past the stretch's end.
                do {
                    keep_newest_visible(read_point_, best, layer.version(at.next));
                    at.next += 1;
                    versions_examined_ += 1;
                    layer_steps_ += 1;
                    if (scope != nullptr && layer_steps_ % kCancellationCadence == 0) {
                        if (auto r = check_cancellation(*scope); !r) return r;
                    }
                } while (at.next < layer.size() && layer.key(at.next).row_id == row_id);
                if (best == nullptr) continue;
                // Counted as memtable_scan_next counts: every version taken
                // since the last row handed out, a lane's end included.
                max_versions_examined_ = std::max(max_versions_examined_, versions_examined_);
                versions_examined_ = 0;
                if (auto r = visit(*best); !r) return r;
            }
        }
        // The step that ends a lane or opens the next, and every row the heap
        // merges, come one call at a time.
        auto next = memtable_scan_next(*this, scope);
        if (!next) return tl::unexpected(std::move(next.error()));
        if (!*next) return {};
        if (auto r = visit(*(*next)->version); !r) return r;
    }
}

}  // namespace rerazuder::core
