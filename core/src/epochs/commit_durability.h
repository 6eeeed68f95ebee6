#pragma once

// The commit point of a commit whose records are appended: the log is made
// durable up to them, the commit timestamp of the epoch is recorded, and the
// receipt comes back. A failed sync poisons the database.

#include <cstdint>
#include <functional>
#include <optional>

#include "core/src/epochs/commit_publication.h"
#include "core/src/wal/commit_log.h"
#include "core/src/wal/commit_services.h"

namespace rerazuder::core {

// Called once just before anything of a change is written; its error ends
// the change with nothing written. The SQL layer passes one that moves its
// statement into the commit-critical state.
using DurableWriteHook = std::function<Result<void>()>;

// A commit's timestamp, drawn under the commit sequencer before its records
// are written: past `started_at` (the transaction's start) when given, else
// the clock's next reading; Other "clock skew rejected commit timestamp
// allocation: {}" when the clock refuses one.
Result<types::HlcTimestamp> draw_commit_timestamp(types::Hlc& clock,
                                                  const std::optional<types::HlcTimestamp>& started_at);

// Syncs the log up to `position` (the commit's last record) through the
// group commit, after the fault point "commit.sync.before", and records
// `commit_ts` for `epoch`: the timestamp the committer drew from the clock
// under the commit sequencer with the epoch, and wrote into its records, so
// timestamps rise with epochs. A failure poisons the database and returns
// CommitOutcomeUnknown {epoch, the failure's text}; the caller's reservation
// then abandons the epoch. Called without the sequencer or the log's lock
// where the committer can, so that commits appended meanwhile share the
// sync. Every commit and catalog change reaches its commit point here.
Result<CommitReceipt> make_commit_durable(const CommitServices& database, uint64_t txn_id, uint64_t position,
                                          uint64_t epoch, types::HlcTimestamp commit_ts);

}  // namespace rerazuder::core
