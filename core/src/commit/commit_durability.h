#pragma once

// The commit point of a commit whose records are appended: the log is made
// durable up to them, the commit timestamp of the epoch is recorded, and the
// receipt comes back. A failed sync poisons the database.

#include <cstdint>
#include <optional>

#include "core/src/commit/commit_publication.h"
#include "core/src/table/commit_sink.h"
#include "core/src/wal/standalone_commit_log.h"

namespace rerazuder::core {

// What the commit point touches of a database.
struct CommitDurability {
    WalLock& log;
    SyncCoordinator& sync;
    types::Hlc& clock;
    CommitTimestampMap& timestamps;
    CommitPoisoning poisoning;
};

CommitDurability commit_durability(const SharedCommitServices& services);
CommitDurability commit_durability(const CommitLogServices& services);

// Syncs the log up to `position` (the commit's last record) and records
// `commit_ts` for `epoch` (none: the clock's next reading, taken once the
// records are durable, as a catalog change is stamped). A failure poisons the
// database and returns CommitOutcomeUnknown {epoch, the failure's text}; the
// caller's reservation then abandons the epoch. Every commit and catalog
// change reaches its commit point here.
Result<CommitReceipt> make_commit_durable(const CommitDurability& database, uint64_t txn_id, uint64_t position,
                                          uint64_t epoch, std::optional<types::HlcTimestamp> commit_ts);

}  // namespace rerazuder::core
