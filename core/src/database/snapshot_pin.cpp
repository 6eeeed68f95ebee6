#include "core/src/database/snapshot_pin.h"

#include <optional>

#include "core/src/table/table_reads.h"
#include "core/src/wal/commit_services.h"

namespace rerazuder::core {

namespace {

// `epoch` is visible (pinned or read as visible just now), so only its
// recorded timestamp is looked up: read_point_at's check against the visible
// epoch, another read of the shared visibility, cannot refuse it.
Result<SnapshotStamp> stamp_visible(const DatabaseCore& core, std::uint64_t epoch) {
    const std::optional<types::HlcTimestamp> ts = core.epoch_timestamps()->find_at_or_below(epoch);
    if (!ts || *ts == types::HlcTimestamp{}) return fail(Error::conflict(unrecorded_commit_timestamp_text(epoch)));
    return SnapshotStamp{*ts, epoch};
}

}  // namespace

SnapshotPin& SnapshotPin::operator=(SnapshotPin&& other) noexcept {
    if (this != &other) {
        release();
        pins_ = std::move(other.pins_);
        at_ = other.at_;
    }
    return *this;
}

void SnapshotPin::release() {
    if (!pins_) return;
    pins_->unpin(at_.epoch);
    pins_.reset();
}

Result<SnapshotPin> begin_snapshot(const DatabaseCore& core) {
    const std::uint64_t epoch = core.epoch_pins()->pin_visible(*core.visibility());
    auto at = stamp_visible(core, epoch);
    if (!at) {
        core.epoch_pins()->unpin(epoch);
        return fail(std::move(at.error()));
    }
    return SnapshotPin(core.epoch_pins(), *at);
}

Result<SnapshotStamp> current_read_point(const DatabaseCore& core) {
    return stamp_visible(core, core.data_version());
}

}  // namespace rerazuder::core
