#pragma once

// The commit's constraint stage, in two halves around the key locks and the
// authorization of the write set. The first half completes updates to whole
// rows and turns foreign-key actions into staged writes, so that the locks,
// the permission and row-security checks and every later step cover the
// cascaded writes too; the second checks CHECK, UNIQUE and FOREIGN KEY rules
// on the final write set. A database whose tables have no constraint still
// completes its updates, and skips the rest but the foreign-key check, which
// then finds nothing to do.

#include <optional>
#include <vector>

#include "core/src/commit/constraint_context.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/database/database_core.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/memtable/read_point.h"

namespace rerazuder::core {

// Updates completed (complete_updated_rows, whether or not a table has a
// constraint), then update cascades, then delete cascades. Returns the
// context the checks reuse; none when no table has a constraint. Errors
// leave the write set partly extended; the commit is then abandoned.
Result<std::optional<ConstraintContext>> prepare_constraint_writes(const DatabaseCore& core,
                                                                   std::vector<StagedWrite>& writes,
                                                                   const SnapshotStamp& snapshot,
                                                                   const CancellationScope* cancel);

// check_row_constraints with the context, when there is one, then
// prevalidate_write_set.
Result<void> check_commit_constraints(const DatabaseCore& core, std::optional<ConstraintContext>& context,
                                      const std::vector<StagedWrite>& writes, const SnapshotStamp& snapshot,
                                      const CancellationScope* cancel);

}  // namespace rerazuder::core
