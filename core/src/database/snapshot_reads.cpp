#include "core/src/database/snapshot_reads.h"

#include <utility>

#include <fmt/format.h>

#include "core/src/execution/clock.h"
#include "core/src/table/scan_cursors.h"
#include "core/src/table/visible_scan.h"

namespace rerazuder::core {

Result<SnapshotPin> pin_read_epoch(const DatabaseCore& core, std::uint64_t epoch) {
    const std::uint64_t current = core.data_version();
    if (epoch > current) {
        return fail(Error::invalid_argument(
            fmt::format("epoch {} is in the future; current epoch is {}", epoch, current)));
    }
    EpochPins& pins = *core.epoch_pins();
    pins.pin(epoch);
    const std::uint64_t earliest = pins.earliest_retained(core.data_version());
    if (epoch < earliest) {
        pins.unpin(epoch);
        return fail(Error::invalid_argument(
            fmt::format("epoch {} is no longer retained; earliest available epoch is {}", epoch, earliest)));
    }
    auto at = core.read_point_at(epoch);
    if (!at) {
        pins.unpin(epoch);
        return fail(std::move(at.error()));
    }
    return SnapshotPin(core.epoch_pins(), *at);
}

SnapshotCursor::SnapshotCursor(std::shared_ptr<const TableEngine> table, SnapshotPin pin, std::vector<RunHold> holds,
                               std::shared_ptr<ReaderRunHolds> registry,
                               std::optional<OperationRegistration> registration)
    : table_(std::move(table)),
      pin_(std::move(pin)),
      holds_(std::move(holds)),
      registry_(std::move(registry)),
      registration_(std::move(registration)) {
    // A state without runs (all in memory) has nothing to hold: the
    // database-wide registry is not locked for it.
    if (!holds_.empty()) registry_->hold(holds_);
}

SnapshotCursor::~SnapshotCursor() {
    // A moved-from cursor holds nothing.
    if (registry_ && !holds_.empty()) registry_->release(holds_);
    pin_.release();
    // The entry describes the state: it goes first.
    registration_.reset();
    table_.reset();
}

Result<std::vector<Row>> SnapshotCursor::rows(const CancellationScope* scope) const {
    return collect_visible_rows(*table_, read_point(), unix_nanos_now(), scope);
}

Result<SnapshotCursor> open_snapshot_cursor(const DatabaseCore& core, const TableHandle& handle,
                                            const AiQueryBudget* budget, ReadTarget target) {
    std::optional<CancellationScope> scope;
    if (budget != nullptr) scope = budget->scope();
    auto guard = lock_table_cancellable(handle, scope);
    if (!guard) return fail(std::move(guard.error()));
    auto pin = target.kind == ReadTarget::Kind::AsOfEpoch ? pin_read_epoch(core, target.epoch) : begin_snapshot(core);
    if (!pin) return fail(std::move(pin.error()));
    std::shared_ptr<const TableEngine> table = guard->share();
    std::vector<RunHold> holds;
    holds.reserve(table->files().run_refs.size());
    for (const RunRef& run : table->files().run_refs) holds.push_back(RunHold{table->table_id(), run.run_id});
    return SnapshotCursor(std::move(table), std::move(*pin), std::move(holds), core.reader_run_holds());
}

Result<std::optional<ColumnSet>> scan_table_cached(const DatabaseCore& core, const TableHandle& handle,
                                                   const ConditionResolver& resolver,
                                                   const std::vector<QueryCondition>& conditions,
                                                   const std::optional<std::vector<uint16_t>>& projection,
                                                   ReadTarget target, const CancellationScope* scope) {
    auto cursor = open_snapshot_cursor(core, handle, nullptr, target);
    if (!cursor) return fail(std::move(cursor.error()));
    return open_cursor_cached(cursor->table(), resolver, conditions, projection, cursor->read_point(), scope);
}

}  // namespace rerazuder::core
