#pragma once

// Storage reclamation: what the database directory still holds but no reader
// can need any more is removed, in this order: the directories of tables
// dropped at or before the reclamation horizon, staging directories under a
// live table's `_txn` that belong to no transaction registered as writing
// staged runs (the core's run-writer registry), `_vtab` entries
// no external table owns, the retired runs of mounted tables, and closed log
// segments the database's files cover (trim_covered_log). Everything is
// decided first with no file touched; the caller's consent, when one is
// asked, comes between the decision and the first removal.
//
// The reclamation horizon is the oldest pinned snapshot epoch, or the
// visible epoch when nothing is pinned. A retired run an open snapshot
// cursor holds stays.
//
// Locks, in the database's order: admission; the metadata mutex for the
// whole run (no catalog change, backup or other reclamation interleaves);
// inside it, one at a time and each released before the next: the catalog
// lock (copy), the catalog-publication lock (shared, for the log's bounds),
// a table lock, the reader-run holds, the log mutex. Commits go on
// meanwhile.

#include <cstdint>
#include <optional>

#include "core/src/backup/backup.h"
#include "core/src/database/database.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/maintenance/log_trimming.h"

namespace rerazuder::core {

struct ReclamationRequest {
    // Polled before the first item and every 256th of each walk, and once
    // before the first removal; none: never cancelled.
    const CancellationScope* scope = nullptr;
    // Asked once, only when there is something to remove; false ends the run
    // with Cancelled and nothing removed. Empty: nothing is asked.
    BackupPublicationCallback consent;
    std::uint64_t wal_segments_to_keep = kDefaultWalSegmentsToKeep;
};

struct ReclamationOutcome {
    // Paths removed, retired runs deleted and log segments trimmed.
    std::uint64_t reclaimed = 0;
    // The visible epoch read at the start; present exactly when something
    // was to be removed and every removal went through.
    std::optional<std::uint64_t> receipt_epoch;
};

// Requires the ddl permission (checked again once the metadata mutex is
// held) and an open, unpoisoned database. Errors: the permission check's,
// the admission's, the scope's, Cancelled when consent is refused, Io for a
// listing or a removal (earlier removals stay done), a retired-run manifest
// write's, the log trim's.
Result<ReclamationOutcome> reclaim_storage(const Database& database, ReclamationRequest request);

// reclaim_storage with no scope and no consent: the number of items removed.
Result<std::uint64_t> reclaim_retired_storage(const Database& database);

// Garbage collection as the SQL maintenance statements run it (VACUUM,
// REINDEX, PRAGMA wal_checkpoint): storage reclamation under the statement's
// scope, with the statement's consent asked once just before the first
// removal, and a maintenance receipt: the epoch at which the removal is
// recorded, which the statement reports as its commit.

struct GarbageCollectionOutcome {
    std::uint64_t reclaimed = 0;
    // The visible epoch read at the start; present exactly when the
    // removals were published.
    std::optional<std::uint64_t> receipt_epoch;
};

// reclaim_storage with `scope` and `callback` as the consent; while a
// mounted table holds rows only in memory (all_tables_flushed), no log
// segment is trimmed. Nothing to
// remove: count 0, no receipt, the callback not called. Other "backup
// publication callback already consumed" for an empty callback; Cancelled
// when it refuses; otherwise reclaim_storage's errors.
Result<GarbageCollectionOutcome> collect_garbage(const Database& database, const CancellationScope& scope,
                                                 BackupPublicationCallback callback);

}  // namespace rerazuder::core
