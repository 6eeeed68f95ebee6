#include "core/src/database/table_compaction.h"

#include "core/src/table/compaction.h"
#include "core/src/table/primary_key_rebuild.h"

namespace rerazuder::core {

std::uint64_t compaction_retention_floor(const DatabaseCore& core) {
    return core.epoch_pins()->history_horizon(*core.visibility());
}

Result<TableCompactionCounts> compact_mounted_table(const DatabaseCore& core, const TableHandle& handle) {
    TableLockGuard guard = lock_table(handle);
    const std::size_t runs_before = guard.table().files().run_refs.size();
    if (runs_before < 2) return TableCompactionCounts{runs_before, runs_before};
    const std::uint64_t floor = compaction_retention_floor(core);
    const auto& services = core.table_commit_services();
    const std::shared_ptr<const TableIndexMaintenance> maintenance =
        services && services->indexes ? services->indexes : primary_key_index_maintenance();
    TableEngine& table = table_engine_make_mut(guard);
    if (auto compacted = compact_table_runs(table, *maintenance, floor); !compacted) {
        return fail(std::move(compacted.error()));
    }
    return TableCompactionCounts{runs_before, table.files().run_refs.size()};
}

Result<uint64_t> remove_mounted_retired_runs(const DatabaseCore& core, const TableHandle& handle,
                                             const std::set<RunId>& pinned_run_ids) {
    TableLockGuard guard = lock_table(handle);
    if (guard.table().files().retired_runs.empty()) return uint64_t{0};
    // Read once the table is held, so no pin or cursor hold taken before the
    // lock is missed: a cursor registers its runs while it holds the lock.
    const std::uint64_t oldest_pinned =
        core.epoch_pins()->oldest_pinned().value_or(core.visibility()->visible_epoch());
    std::set<RunId> needed = core.reader_run_holds()->held_runs_of(guard.table().table_id());
    needed.insert(pinned_run_ids.begin(), pinned_run_ids.end());
    return remove_retired_runs(table_engine_make_mut(guard), oldest_pinned, needed);
}

}  // namespace rerazuder::core
