#include "core/src/commit/commit_table_handles.h"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/src/catalog/catalog.h"
#include "core/src/commit/commit_step_support.h"
#include "core/src/commit/write_set_summary.h"
#include "core/src/table/primary_key_rebuild.h"

namespace rerazuder::core {

Result<void> ensure_indexes_loaded_cancellable(TableEngine& table, const TableIndexMaintenance& maintenance,
                                               const CancellationScope& scope) {
    if (table.indexes_ready()) return {};
    if (auto live = check_cancellation(scope); !live) return live;
    if (auto rebuilt = maintenance.rebuild_table_indexes(table); !rebuilt) return rebuilt;
    if (auto built = build_run_range_indexes(table, &scope); !built) return built;
    if (auto live = check_cancellation(scope); !live) return live;
    table.mark_indexes_ready();
    maintenance.publish_global_index(table);
    return {};
}

Error written_table_not_mounted(const DatabaseCore& core, std::uint64_t table_id) {
    std::optional<std::string> name;
    bool dropped = false;
    core.catalog().read([&](const Catalog& catalog) {
        if (const CatalogEntry* entry = first_catalog_entry(catalog, table_id)) {
            name = entry->name;
            dropped = entry->is_dropped();
        }
    });
    if (!name) return Error::not_found(fmt::format("table {} not mounted", table_id));
    if (dropped) {
        return Error::not_found(fmt::format("table {} was dropped or replaced after this transaction wrote it", *name));
    }
    return Error::not_found(fmt::format("table {} not mounted", *name));
}

Result<std::map<std::uint64_t, TableHandle>> prepare_table_handles(const DatabaseCore& core,
                                                                   std::span<const StagedWrite> writes,
                                                                   const CancellationScope* cancel) {
    const std::vector<std::uint64_t> written = written_tables(writes);
    const std::vector<std::uint64_t> inserted = put_tables(writes);
    const std::shared_ptr<const TableIndexMaintenance>& shared = core.table_commit_services()->indexes;
    const TableIndexMaintenance& maintenance = shared ? *shared : *primary_key_index_maintenance();
    std::map<std::uint64_t, TableHandle> handles;
    std::size_t index = 0;
    for (const std::uint64_t table_id : written) {
        if (auto live = check_cancellation_every_256(cancel, index++); !live) return fail(std::move(live.error()));
        std::optional<TableHandle> handle = core.mounted_tables().find(table_id);
        if (!handle) return fail(written_table_not_mounted(core, table_id));
        if (holds_table(inserted, table_id)) {
            TableLockGuard guard = lock_table(*handle);
            // A table whose indexes are loaded is not copied for nothing.
            if (!guard.table().indexes_ready()) {
                TableEngine& table = table_engine_make_mut(guard);
                auto loaded = cancel != nullptr ? ensure_indexes_loaded_cancellable(table, maintenance, *cancel)
                                                : ensure_indexes_loaded(table, maintenance);
                if (!loaded) return fail(std::move(loaded.error()));
            }
        }
        handles.emplace(table_id, std::move(*handle));
    }
    return handles;
}

}  // namespace rerazuder::core
