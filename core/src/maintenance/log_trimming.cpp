#include "core/src/maintenance/log_trimming.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/src/database/table_handle.h"
#include "core/src/manifest/manifest.h"
#include "core/src/table/table_storage_handles.h"

namespace rerazuder::core {

namespace {

// The flushed epoch the table's manifest holds on disk; 0 when it cannot be
// read, so the table's records are kept.
std::uint64_t durable_checkpoint(const DatabaseCore& core, std::uint64_t table_id,
                                 std::optional<KeyView> metadata_key) {
    const std::optional<TableHandle> handle = core.mounted_tables().find(table_id);
    if (!handle) return 0;
    TableLockGuard guard = lock_table(*handle);
    const TableEngine& table = guard.table();
    if (!table.files().storage || !table.files().storage->table_dir) return 0;
    auto manifest = Manifest::load_in(*table.files().storage->table_dir, metadata_key);
    return manifest ? manifest->flushed_epoch : 0;
}

// The bounds as they stand now. The poisoned database's refusal when a
// failed publication left the catalog in memory ahead of CATALOG.
Result<LogCoverage> read_log_coverage(const DatabaseCore& core) {
    Catalog catalog;
    {
        const auto publications = core.catalog().hold_publications();
        if (core.poison()->is_set()) return fail(core.poison()->refusal());
        catalog = core.catalog().snapshot();
    }
    const CatalogKey* catalog_key = core.catalog().key();
    const std::optional<KeyView> metadata_key =
        catalog_key ? std::optional<KeyView>(KeyView(*catalog_key)) : std::nullopt;
    LogCoverage coverage;
    coverage.catalog_epoch = catalog.db_epoch;
    for (const CatalogEntry& entry : catalog.tables) {
        if (entry.is_dropped()) continue;
        coverage.table_checkpoints[entry.table_id] =
            entry.is_live() ? durable_checkpoint(core, entry.table_id, metadata_key) : 0;
    }
    return coverage;
}

}  // namespace

Result<bool> log_trim_due(const DatabaseCore& core, std::uint64_t segments_to_keep) {
    WalLock& log = *core.log();
    std::lock_guard appending(log.mutex);
    return log.wal.closed_segments_exceed(segments_to_keep);
}

Result<std::uint64_t> trim_covered_log(const DatabaseCore& core, std::uint64_t segments_to_keep) {
    auto coverage = read_log_coverage(core);
    if (!coverage) return fail(std::move(coverage.error()));
    WalLock& log = *core.log();
    std::uint64_t appended = 0;
    {
        std::lock_guard appending(log.mutex);
        appended = log.wal.next_sequence() - 1;
    }
    if (auto synced = core.sync_log(appended); !synced) return fail(std::move(synced.error()));
    std::lock_guard appending(log.mutex);
    // Transactions of this open carry its generation in their high half.
    coverage->open_number = log.wal.generation();
    return log.wal.reclaim_segments(UINT64_MAX, segments_to_keep, &*coverage);
}

}  // namespace rerazuder::core
