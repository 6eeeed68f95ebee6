/*
 * Fixes one read point per database for an execution and opens table cursors at it. A scan through
 * open_table takes the table lock, then looks up or creates the pin under the mutex, and share_at
 * builds the cursor from both. open_table_at uses no pin list, because its caller supplies the
 * read point. Pins are found by the database's address and are not replaced here, so later scans
 * get the first one.
 */
#include "query/src/providers/execution_read_point.h"

namespace rerazuder::query::providers {

// The caller must hold mu_, which is not recursive: the public methods lock it and then come here.
core::Result<core::ReadPoint> ExecutionReadPoint::read_point_locked(const core::DatabaseCore& core) {
    for (const auto& [owner, pin] : pins_) {
        if (owner == &core) return pin.read_point();
    }
    auto pin = core::begin_snapshot(core);
    if (!pin) return core::fail(std::move(pin.error()));
    // Copied out before the pin is moved into the list.
    const core::ReadPoint at = pin->read_point();
    pins_.emplace_back(&core, std::move(*pin));
    return at;
}

core::Result<core::ReadPoint> ExecutionReadPoint::read_point(const core::DatabaseCore& core) {
    std::lock_guard lock(mu_);
    return read_point_locked(core);
}

std::optional<core::ReadPoint> ExecutionReadPoint::pinned(const core::DatabaseCore& core) const {
    std::lock_guard lock(mu_);
    for (const auto& [owner, pin] : pins_) {
        if (owner == &core) return pin.read_point();
    }
    return std::nullopt;
}

namespace {

core::SnapshotCursor share_at(const core::DatabaseCore& core, const core::TableLockGuard& guard,
                              const core::ReadPoint& at) {
    core.epoch_pins()->pin(at.epoch);
    core::SnapshotPin pin(core.epoch_pins(), at);
    std::shared_ptr<const core::TableEngine> table = guard.share();
    std::vector<core::RunHold> holds;
    holds.reserve(table->run_refs.size());
    // The holds name the runs of the very state shared above, so they match what the cursor will
    // read.
    for (const core::RunRef& run : table->run_refs) holds.push_back(core::RunHold{table->table_id, run.run_id});
    return core::SnapshotCursor(std::move(table), std::move(pin), std::move(holds), core.reader_run_holds());
}

core::Result<core::TableLockGuard> lock(const core::TableHandle& handle, const core::CancellationScope* scope) {
    std::optional<core::CancellationScope> lock_scope;
    if (scope != nullptr) lock_scope = *scope;
    return core::lock_table_cancellable(handle, lock_scope);
}

}  // namespace

core::Result<core::SnapshotCursor> ExecutionReadPoint::open_table(const core::DatabaseCore& core,
                                                                  const core::TableHandle& handle,
                                                                  const core::CancellationScope* scope) {
    // The wait for the table lock comes before the mutex, so a long wait does not block other
    // users of the pin list, and a cancelled wait pins nothing.
    auto guard = lock(handle, scope);
    if (!guard) return core::fail(std::move(guard.error()));
    core::ReadPoint at;
    {
        std::lock_guard held(mu_);
        auto fixed = read_point_locked(core);
        if (!fixed) return core::fail(std::move(fixed.error()));
        at = *fixed;
    }
    return share_at(core, *guard, at);
}

core::Result<core::SnapshotCursor> open_table_at(const core::DatabaseCore& core, const core::TableHandle& handle,
                                                 const core::ReadPoint& at, const core::CancellationScope* scope) {
    auto guard = lock(handle, scope);
    if (!guard) return core::fail(std::move(guard.error()));
    return share_at(core, *guard, at);
}

}  // namespace rerazuder::query::providers
