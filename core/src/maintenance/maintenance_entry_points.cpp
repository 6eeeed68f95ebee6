#include "core/src/maintenance/maintenance_entry_points.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/src/access/authorization.h"
#include "core/src/database/catalog_access.h"
#include "core/src/database/table_compaction.h"
#include "core/src/database/table_handle.h"
#include "core/src/database/table_lookup.h"
#include "core/src/database/write_admission.h"
#include "core/src/guards/lifecycle_cell.h"
#include "core/src/maintenance/database_checkpoint.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/primary_key_rebuild.h"

namespace rerazuder::core {

Result<bool> compact_table(const Database& database, std::string_view name) {
    if (auto allowed = authorize(database, Permission::ddl()); !allowed) return fail(std::move(allowed.error()));
    auto admitted = begin_operation(database.core().lifecycle());
    if (!admitted) return fail(std::move(admitted.error()));
    auto handle = table_handle(database, name);
    if (!handle) return fail(std::move(handle.error()));
    auto counts = compact_mounted_table(database.core(), *handle);
    if (!counts) return fail(std::move(counts.error()));
    return counts->runs_after < counts->runs_before;
}

Result<uint64_t> checkpoint_table(const Database& database, std::string_view name, const CancellationScope* scope,
                                  std::optional<IndexesReadyBeforeCommit> ready_before) {
    if (auto allowed = authorize(database, Permission::ddl()); !allowed) return fail(std::move(allowed.error()));
    const DatabaseCore& core = database.core();
    auto admitted = admit_write(core);
    if (!admitted) return fail(std::move(admitted.error()));
    auto handle = table_handle(database, name);
    if (!handle) return fail(std::move(handle.error()));
    const std::optional<CancellationScope> wait_scope = scope ? std::optional(*scope) : std::nullopt;
    auto guard = lock_table_cancellable(*handle, wait_scope);
    if (!guard) return fail(std::move(guard.error()));
    return checkpoint_table_scoped(table_engine_make_mut(*guard), *checkpoint_index_maintenance(core), scope,
                                   CheckpointFlush::AtThreshold, ready_before);
}

Result<std::uint64_t> flush_database(const Database& database) {
    if (auto allowed = authorize(database, Permission::ddl()); !allowed) return fail(std::move(allowed.error()));
    const DatabaseCore& core = database.core();
    auto admitted = admit_write(core);
    if (!admitted) return fail(std::move(admitted.error()));
    const std::shared_ptr<const TableIndexMaintenance> maintenance = checkpoint_index_maintenance(core);
    std::set<std::uint64_t> written;
    for (const std::string& name : catalog_entry_names(database)) {
        auto named = named_table(core, name);
        if (!named) return fail(std::move(named.error()));
        TableLockGuard guard = lock_table(named->handle);
        const CheckpointFlush flush =
            on_database_log(guard.table()) ? CheckpointFlush::Covering : CheckpointFlush::AtThreshold;
        auto epoch = checkpoint_table_scoped(table_engine_make_mut(guard), *maintenance, nullptr, flush);
        if (!epoch) return fail(std::move(epoch.error()));
        written.insert(named->table_id);
    }
    // The tables being built, which the catalog does not list yet.
    return checkpoint_database(core, written);
}

Result<std::vector<IntegrityFinding>> check_database(const Database& database, const CancellationScope* scope) {
    if (auto owned = database.core().check_owner_process(); !owned) return fail(std::move(owned.error()));
    return check_database(database.core(), scope);
}

std::vector<IntegrityFinding> check_database_findings(const Database& database, const CancellationScope* scope) {
    auto findings = check_database(database, scope);
    if (findings) return std::move(*findings);
    return {IntegrityFinding{std::string(kFailedCheckFindingName), std::string(kFindingError),
                             findings.error().message(), kWalFindingTableId}};
}

}  // namespace rerazuder::core
