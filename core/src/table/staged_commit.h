#pragma once

// Commits the writes staged on one table: its staged rows, deletions and
// pending truncate are logged under the table's transaction id with the
// commit marker, made durable, applied to the table state at the commit
// epoch, recorded in the manifest, and the epoch is published. On the shared
// log a commit of rows alone leaves the manifest as it was: the next open
// replays the log above the table's flushed epoch. A table's own log is not
// replayed, so there every commit rewrites the manifest.
//
// A failure before the log is durable changes nothing but the epoch, which is
// abandoned, and keeps the staged writes; a failed append or sync poisons
// (the database on the shared log, the table on its own log) because what
// reached the file is unknown. Once the log is durable the epoch is
// published whatever follows (a failed publication on the shared log
// abandons it instead); a later failure poisons the table (and a shared
// table's database) and reports DurableCommit, so a retry cannot commit the
// writes a second time.

#include <cstdint>
#include <functional>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// The caller's say before anything is logged: its scope is polled, then its
// check runs; either failing stops the commit with nothing written.
struct CommitContext {
    CancellationScope scope;
    std::function<Result<void>()> check;
};

// Fails with InvalidArgument when a staged row reuses a row id (shared sink),
// ReadOnlyReplica (detached sink, read-only table), Other "table
// poisoned by post-commit failure; reopen required", Other "database poisoned
// by fsync error" (shared sink); otherwise commits through the table's sink
// and returns the commit epoch.
Result<uint64_t> commit_staged_writes(TableEngine& table, const CommitContext* context = nullptr);

// The private sink's commit, with the same refusals; the table's sink must
// not be shared.
Result<uint64_t> commit_private(TableEngine& table, const CommitContext* context = nullptr);

// The checkpoint's gate: commits when anything is staged, otherwise returns
// the latest visible epoch (a private table with no transaction ids left
// fails with Full "standalone transaction id namespace exhausted").
Result<uint64_t> commit_staged_writes_if_any(TableEngine& table, const CommitContext* context = nullptr);

}  // namespace rerazuder::core
