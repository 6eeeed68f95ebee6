#pragma once

// The rules a commit enforces on each new row image it writes: the table's
// CHECK constraints over the whole row, and its UNIQUE constraints within the
// commit and against the rows visible at the transaction's snapshot (a key
// committed after the snapshot is caught as a write conflict). The updates
// they judge are already whole rows (update_completion), so a check over a
// column the update did not touch still holds.

#include <span>
#include <vector>

#include "core/src/commit/constraint_context.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/error.h"

namespace rerazuder::core {

// For each insert and update in write order, the first violation ends it:
// InvalidArgument "CHECK constraint '{}' failed" (the first check in
// declaration order that is false; Null operands pass), then per unique
// constraint with a complete key Conflict "UNIQUE constraint '{}' on table
// '{}' violated within batch" (a second new row with the key) or "UNIQUE
// constraint '{}' on table '{}' violated" (a row at the snapshot that the
// write set neither deletes nor updates holds it).
Result<void> check_row_constraints(ConstraintContext& context, std::span<const StagedWrite> writes);

}  // namespace rerazuder::core
