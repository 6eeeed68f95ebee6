/*
 * Opens a cursor that keeps one state of a table readable after the table lock is gone.
 * open_table_snapshot checks the select permission and finds the handle, then passes both to
 * open_handle_snapshot, which makes no permission check of its own, so callers that go there
 * directly have to check first. The cursor takes ownership of the state, the pinned read point,
 * the run holds and the registration.
 */
#include "core/src/access/table_snapshots.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/src/access/authorization.h"
#include "core/src/database/table_lookup.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_snapshot.h"
#include "core/src/table/primary_key_rebuild.h"

namespace rerazuder::core {

Result<SnapshotCursor> open_table_snapshot(const Database& database, std::string_view table,
                                           const std::optional<CancellationScope>& scope, ReadTarget target) {
    if (auto allowed = authorize_on_table(database, std::string(table), TableAction::Select); !allowed) {
        return fail(std::move(allowed.error()));
    }
    auto handle = table_handle(database, table);
    if (!handle) return fail(std::move(handle.error()));
    return open_handle_snapshot(database, *handle, scope, target);
}

Result<SnapshotCursor> open_handle_snapshot(const Database& database, const TableHandle& handle,
                                            const std::optional<CancellationScope>& scope, ReadTarget target) {
    const DatabaseCore& core = database.core();
    // The lock is held until the function returns, so the read point, the shared state and the
    // list of runs are taken with no writer under the same lock in between.
    auto guard = lock_table_cancellable(handle, scope);
    if (!guard) return fail(std::move(guard.error()));
    auto pin = target.kind == ReadTarget::Kind::AsOfEpoch ? pin_read_epoch(core, target.epoch) : begin_snapshot(core);
    if (!pin) return fail(std::move(pin.error()));
    const auto& services = core.table_commit_services();
    // The core's maintenance is borrowed, not shared, for the call.
    std::shared_ptr<const TableIndexMaintenance> fallback;
    // The fallback pointer has to outlive the reference below, which points into it when the core
    // offers no index maintenance.
    if (!services || !services->indexes) fallback = primary_key_index_maintenance();
    const TableIndexMaintenance& maintenance = fallback ? *fallback : *services->indexes;
    // The state is shared with every other cursor on the table as it stands;
    // the cursor's registry entry is its own.
    auto shared = shared_reader_state(table_engine_make_mut(*guard), maintenance);
    if (!shared) return fail(std::move(shared.error()));
    std::shared_ptr<const TableEngine> state = std::move(*shared);
    // The registration and the holds, one for each run, are read from the state and so have to be
    // made before it is moved into the cursor.
    OperationRegistration registration = register_snapshot(*state);
    std::vector<RunHold> holds;
    holds.reserve(state->files().run_refs.size());
    for (const RunRef& run : state->files().run_refs) holds.push_back(RunHold{state->table_id(), run.run_id});
    return SnapshotCursor(std::move(state), std::move(*pin), std::move(holds), core.reader_run_holds(),
                          std::move(registration));
}

}  // namespace rerazuder::core
