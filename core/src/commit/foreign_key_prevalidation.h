#pragma once

// The foreign keys of a write set, judged before the commit is ordered:
// every new or updated child row with a complete key must find its parent
// key among the parent's rows as they will stand after the commit (every
// committed row, less the rows the write set removes, plus the rows it
// adds), and no parent key the write set removes (a deletion, an update to
// another key, a truncate) may still be referenced by a child row that
// stays. The rows a write set removes are taken as they stood at the
// snapshot, as its key locks are; the rows it is checked against are the
// newest committed ones, so a parent committed after the snapshot counts:
// those of the visible epoch, read at its recorded commit timestamp.
// The parent-key locks the commit holds keep those from changing until it
// ends, and a committer that got in first is caught by the conflict keys
// (write_set_locks, conflict_validation).

#include <span>

#include "core/src/commit/core_transaction.h"
#include "core/src/database/database_core.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/memtable/read_point.h"

namespace rerazuder::core {

// Runs after the foreign-key cascades were prepared into the write set.
// Refusals: InvalidArgument "FOREIGN KEY '{}' references unknown table
// '{}'"; Conflict "FOREIGN KEY '{}' on table '{}' has no matching parent in
// '{}'", "FOREIGN KEY '{}' on table '{}' restricts delete (parent
// referenced)", "FOREIGN KEY '{}' on table '{}' restricts update (parent key
// referenced)", "FOREIGN KEY '{}' on table '{}' restricts truncate of '{}'"
// (whatever the actions: a truncate cascades nothing) (the foreign key's
// name, its child table, its parent table). A referenced key removed under a
// CASCADE or SET NULL action that a child row committed after the snapshot
// still refers to is Conflict "FOREIGN KEY '{}' on table '{}' gained a
// reference to a removed parent key after the transaction began". Before
// any of them, with a foreign key to judge, current_read_point's refusal
// when the visible epoch has no recorded commit timestamp.
Result<void> prevalidate_write_set(const DatabaseCore& core, std::span<const StagedWrite> writes,
                                   const SnapshotStamp& snapshot, const CancellationScope* cancel);

}  // namespace rerazuder::core
