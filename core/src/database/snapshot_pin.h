#pragma once

#include <cstdint>
#include <memory>

#include "core/src/database/database_core.h"
#include "core/src/error.h"
#include "core/src/memtable/read_point.h"

namespace rerazuder::core {

// A reader's pinned read point: while it lives, history cleanup keeps what
// its epoch needs. Released when dropped (or by release()).
class SnapshotPin {
public:
    SnapshotPin(std::shared_ptr<EpochPins> pins, SnapshotStamp at) : pins_(std::move(pins)), at_(at) {}
    SnapshotPin(SnapshotPin&& other) noexcept = default;
    SnapshotPin& operator=(SnapshotPin&& other) noexcept;
    SnapshotPin(const SnapshotPin&) = delete;
    SnapshotPin& operator=(const SnapshotPin&) = delete;
    // A moved-from pin, as most are on the way to their cursor, has nothing
    // to release.
    ~SnapshotPin() {
        if (pins_) release();
    }

    // The epoch read and its recorded commit timestamp.
    const SnapshotStamp& read_point() const { return at_; }
    std::uint64_t epoch() const { return at_.epoch; }

    // Unpins now; later calls do nothing.
    void release();

private:
    std::shared_ptr<EpochPins> pins_;
    SnapshotStamp at_;
};

// Pins the visible epoch and stamps it with that epoch's recorded commit
// timestamp, so a commit applied to the tables but not yet published (a later
// epoch, a later timestamp) stays invisible to the snapshot. Conflict "read
// point at epoch {} has no recorded commit timestamp" when the timestamp is
// unknown (nothing is pinned then).
Result<SnapshotPin> begin_snapshot(const DatabaseCore& core);

// The read point of the visible epoch, unpinned, for a read that holds its
// table state while it reads; the same refusal as begin_snapshot.
Result<SnapshotStamp> current_read_point(const DatabaseCore& core);

}  // namespace rerazuder::core
