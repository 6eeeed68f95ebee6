#include "core/src/maintenance/table_passes.h"

#include <memory>
#include <utility>

#include "core/src/database/table_compaction.h"
#include "core/src/database/write_admission.h"
#include "core/src/maintenance/database_checkpoint.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/compaction.h"

namespace rerazuder::core {

namespace {

// Admission first, then the table's lock: the database's lock order.
template <typename Pass>
auto run_locked(const Database& database, const TableHandle& handle, Pass&& pass) -> decltype(pass(
    std::declval<TableEngine&>(), std::declval<const TableIndexMaintenance&>())) {
    const DatabaseCore& core = database.core();
    auto in_flight = admit_write(core);
    if (!in_flight) return fail(std::move(in_flight.error()));
    const std::shared_ptr<const TableIndexMaintenance> maintenance = checkpoint_index_maintenance(core);
    TableLockGuard guard = lock_table(handle);
    return pass(table_engine_make_mut(guard), *maintenance);
}

}  // namespace

Result<MaintenanceOutcome> refresh_table_indexes_with_gate(const Database& database, const TableHandle& handle,
                                                           const CancellationScope& scope, PublicationGate& gate) {
    return run_locked(database, handle, [&](TableEngine& table, const TableIndexMaintenance& maintenance) {
        return ensure_indexes_for_maintenance(table, maintenance, scope, gate);
    });
}

Result<MaintenanceOutcome> compact_table_with_gate(const Database& database, const TableHandle& handle,
                                                   const CancellationScope& scope, PublicationGate& gate) {
    return run_locked(database, handle, [&](TableEngine& table, const TableIndexMaintenance& maintenance) {
        // Read under the lock, so no pin taken before it is missed.
        return compact_table_with_gate(table, maintenance, compaction_retention_floor(database.core()), scope, gate);
    });
}

Result<std::uint64_t> checkpoint_table_with_hook(const Database& database, const TableHandle& handle,
                                                 const CancellationScope& scope, const DurableWriteHook& hook) {
    return run_locked(database, handle, [&](TableEngine& table, const TableIndexMaintenance& maintenance) {
        return checkpoint_table_with_hook(table, maintenance, scope, hook);
    });
}

}  // namespace rerazuder::core
