#include "core/src/maintenance/log_trimming.h"

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "core/src/database/table_handle.h"
#include "core/src/manifest/manifest.h"
#include "core/src/table/table_storage_handles.h"
#include "core/src/wal/replication_files.h"

namespace rerazuder::core {

namespace {

// The flushed epoch the table's manifest holds on disk; 0 when it cannot be
// read, so the table's records are kept. The file is read only when this
// process has not published or read the one on disk.
std::uint64_t durable_checkpoint(const DatabaseCore& core, std::uint64_t table_id,
                                 std::optional<KeyView> metadata_key) {
    const std::optional<TableHandle> handle = core.mounted_tables().find(table_id);
    if (!handle) return 0;
    TableLockGuard guard = lock_table(*handle);
    const TableEngine& table = guard.table();
    const TableStorageHandles* storage = table.files().storage.get();
    if (!storage || !storage->table_dir) return 0;
    if (const std::optional<std::uint64_t> known = storage->manifest_flushed_epoch->known()) return *known;
    auto manifest = Manifest::load_in(*storage->table_dir, metadata_key);
    if (!manifest) return 0;
    storage->manifest_flushed_epoch->record(manifest->flushed_epoch);
    return manifest->flushed_epoch;
}

// The bounds as they stand now. The poisoned database's refusal when a
// failed publication left the catalog in memory ahead of CATALOG.
Result<LogCoverage> read_log_coverage(const DatabaseCore& core) {
    // Only the epoch and the tables' ids and states are taken from the
    // catalog: the checkpoints are read after its lock is let go.
    LogCoverage coverage;
    std::vector<std::pair<std::uint64_t, bool>> tables;  // id, live
    {
        const auto publications = core.catalog().hold_publications();
        if (core.poison()->is_set()) return fail(core.poison()->refusal());
        core.catalog().read([&](const Catalog& catalog) {
            coverage.catalog_epoch = catalog.db_epoch;
            tables.reserve(catalog.tables.size());
            for (const CatalogEntry& entry : catalog.tables) {
                if (!entry.is_dropped()) tables.emplace_back(entry.table_id, entry.is_live());
            }
        });
    }
    const CatalogKey* catalog_key = core.catalog().key();
    const std::optional<KeyView> metadata_key =
        catalog_key ? std::optional<KeyView>(KeyView(*catalog_key)) : std::nullopt;
    for (const auto& [table_id, live] : tables) {
        coverage.table_checkpoints[table_id] = live ? durable_checkpoint(core, table_id, metadata_key) : 0;
    }
    return coverage;
}

// Raises the clock floor above every commit time a trim could remove: a
// covered transaction was published before the bounds were read, so its
// time came from this clock before this reading. Written only when a closed
// segment exists, so a trim that can remove nothing writes nothing.
Result<void> raise_clock_floor_for_trim(const DatabaseCore& core) {
    {
        WalLock& log = *core.log();
        std::lock_guard appending(log.mutex);
        auto closed = log.wal.closed_segments_exceed(0);
        if (!closed) return fail(std::move(closed.error()));
        if (!*closed) return {};
    }
    const types::HlcTimestamp reading = core.clock()->update(types::HlcTimestamp{});
    // One microsecond above the reading: the log keeps a commit time to the
    // microsecond only, and the open's clock must pass the whole reading.
    const std::uint64_t floor =
        reading.physical_micros == UINT64_MAX ? UINT64_MAX : reading.physical_micros + 1;
    return raise_clock_floor(core.root(), floor);
}

// Everything appended so far made durable through the group commit.
Result<void> sync_appended(const DatabaseCore& core) {
    WalLock& log = *core.log();
    std::uint64_t appended = 0;
    {
        std::lock_guard appending(log.mutex);
        appended = log.wal.next_sequence() - 1;
    }
    if (auto synced = core.sync_log(appended); !synced) return fail(std::move(synced.error()));
    return {};
}

}  // namespace

Result<bool> log_trim_due(const DatabaseCore& core, std::uint64_t segments_to_keep) {
    WalLock& log = *core.log();
    std::lock_guard appending(log.mutex);
    return log.wal.closed_segments_exceed(segments_to_keep);
}

Result<std::uint64_t> trim_covered_log(const DatabaseCore& core, std::uint64_t segments_to_keep,
                                       ActiveSegment active) {
    auto coverage = read_log_coverage(core);
    if (!coverage) return fail(std::move(coverage.error()));
    WalLock& log = *core.log();
    if (active == ActiveSegment::CloseWhenLarge) {
        // Closed before the clock floor is raised, which looks for closed
        // segments: the commit times this one carries are then kept too.
        if (auto synced = sync_appended(core); !synced) return fail(std::move(synced.error()));
        std::lock_guard appending(log.mutex);
        if (auto closed = log.wal.close_active_segment(kCloseActiveSegmentBytes); !closed) {
            return fail(std::move(closed.error()));
        }
    }
    if (auto raised = raise_clock_floor_for_trim(core); !raised) return fail(std::move(raised.error()));
    if (auto synced = sync_appended(core); !synced) return fail(std::move(synced.error()));
    std::lock_guard appending(log.mutex);
    // Transactions of this open carry its generation in their high half.
    coverage->open_number = log.wal.generation();
    return log.wal.reclaim_segments(UINT64_MAX, segments_to_keep, &*coverage);
}

}  // namespace rerazuder::core
