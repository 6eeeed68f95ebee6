#include "core/src/maintenance/maintenance_entry_points.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/src/access/authorization.h"
#include "core/src/database/table_compaction.h"
#include "core/src/database/table_handle.h"
#include "core/src/database/table_lookup.h"
#include "core/src/database/write_admission.h"
#include "core/src/guards/lifecycle_cell.h"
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

Result<uint64_t> checkpoint_table(const Database& database, std::string_view name, const CancellationScope* scope) {
    if (auto allowed = authorize(database, Permission::ddl()); !allowed) return fail(std::move(allowed.error()));
    const DatabaseCore& core = database.core();
    auto admitted = admit_write(core);
    if (!admitted) return fail(std::move(admitted.error()));
    auto handle = table_handle(database, name);
    if (!handle) return fail(std::move(handle.error()));
    const std::optional<CancellationScope> wait_scope = scope ? std::optional(*scope) : std::nullopt;
    auto guard = lock_table_cancellable(*handle, wait_scope);
    if (!guard) return fail(std::move(guard.error()));
    const auto& services = core.table_commit_services();
    const std::shared_ptr<const TableIndexMaintenance> maintenance =
        services && services->indexes ? services->indexes : primary_key_index_maintenance();
    return checkpoint_table_scoped(table_engine_make_mut(*guard), *maintenance, scope);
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
