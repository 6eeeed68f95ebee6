/*
 * Runs the rebuild as a chain of steps, each of which can end the pass early, and changes the
 * ready flag only after the last of them.
 */
#include "core/src/table/index_readiness.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core {

Result<MaintenanceOutcome> ensure_indexes_for_maintenance(TableEngine& table, const TableIndexMaintenance& maintenance,
                                                          const CancellationScope& scope, PublicationGate& gate) {
    if (table.mutable_changes(table_internal).indexes_ready) return MaintenanceOutcome{};
    if (auto live = check_cancellation(scope); !live) return fail(std::move(live.error()));
    // Read ahead of the rebuild, so the receipt names the write count the pass started from. A
    // count of 12 here gives a receipt of 12; a table already ready returns above with no receipt.
    const uint64_t version = table.mutable_counters(table_internal).write_count;
    if (auto rebuilt = maintenance.rebuild_table_indexes(table); !rebuilt) return fail(std::move(rebuilt.error()));
    if (auto built = build_run_range_indexes(table, &scope); !built) return fail(std::move(built.error()));
    // The last check: past the gate the statement is committing.
    if (auto live = check_cancellation(scope); !live) return fail(std::move(live.error()));
    if (!gate.allow_publication()) return fail(Error::cancelled());
    table.mutable_changes(table_internal).indexes_ready = true;
    maintenance.publish_global_index(table);
    return MaintenanceOutcome{true, version};
}

}  // namespace rerazuder::core
