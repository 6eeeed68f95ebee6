#pragma once

// Garbage collection as the SQL maintenance statements run it (VACUUM,
// REINDEX, PRAGMA wal_checkpoint): storage reclamation under the statement's
// scope, with the statement's consent asked once just before the first
// removal, and a maintenance receipt: the epoch at which the removal is
// recorded, which the statement reports as its commit.

#include <cstdint>
#include <optional>

#include "core/src/backup/backup.h"
#include "core/src/database/database.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"

namespace rerazuder::core {

struct GarbageCollectionOutcome {
    std::uint64_t reclaimed = 0;
    // The visible epoch read at the start; present exactly when the
    // removals were published.
    std::optional<std::uint64_t> receipt_epoch;
};

// reclaim_storage with `scope` and `callback` as the consent. Nothing to
// remove: count 0, no receipt, the callback not called. Other "backup
// publication callback already consumed" for an empty callback; Cancelled
// when it refuses; otherwise reclaim_storage's errors.
Result<GarbageCollectionOutcome> collect_garbage(const Database& database, const CancellationScope& scope,
                                                 BackupPublicationCallback callback);

}  // namespace rerazuder::core
