#include "query/src/providers/table_read.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/include/database/snapshot_pin.h"
#include "core/include/database/snapshot_reads.h"
#include "core/include/database/table_handle.h"

namespace rerazuder::query::providers {

core::SnapshotCursor share_at(const core::DatabaseCore& core, const core::TableLockGuard& guard,
                              const core::SnapshotStamp& at) {
    core.epoch_pins()->pin(at.epoch);
    core::SnapshotPin pin(core.epoch_pins(), at);
    std::shared_ptr<const core::TableEngine> table = guard.share();
    std::vector<core::RunHold> holds;
    holds.reserve(table->files().run_refs.size());
    for (const core::RunRef& run : table->files().run_refs) holds.push_back(core::RunHold{table->table_id(), run.run_id});
    return core::SnapshotCursor(std::move(table), std::move(pin), std::move(holds), core.reader_run_holds());
}

namespace {

QueryResult<core::TableLockGuard> lock(const core::TableHandle& handle, const core::CancellationScope* scope) {
    auto guard = core::lock_table_cancellable(handle, scope);
    if (!guard) return fail(QueryError::core(std::move(guard.error())));
    return std::move(*guard);
}

}  // namespace

QueryResult<core::SnapshotCursor> open_table_for_execution(ExecutionReadPoint& execution,
                                                           const core::DatabaseCore& core,
                                                           const core::TableHandle& handle,
                                                           const core::CancellationScope* scope) {
    auto guard = lock(handle, scope);
    if (!guard) return fail(std::move(guard.error()));
    // Fixed under the table's lock: every commit of the epoch is applied to
    // the state shared next.
    auto at = execution.pin_or_reuse(core);
    if (!at) return fail(std::move(at.error()));
    return share_at(core, *guard, *at);
}

QueryResult<core::SnapshotCursor> open_table_at(const core::DatabaseCore& core, const core::TableHandle& handle,
                                                const core::SnapshotStamp& at, const core::CancellationScope* scope) {
    auto guard = lock(handle, scope);
    if (!guard) return fail(std::move(guard.error()));
    return share_at(core, *guard, at);
}

}  // namespace rerazuder::query::providers
