#pragma once

// The referential actions of foreign keys turned into ordinary staged
// writes before a commit's write set is locked, authorized and checked, so
// that every later step treats them like writes the transaction made
// itself. Child rows are read at the transaction's snapshot; a child row
// committed after it is caught by the foreign-key check of the commit.
// RESTRICT actions are left to that check.

#include <vector>

#include "core/src/commit/constraint_context.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/error.h"

namespace rerazuder::core {

// Update cascades, in passes until a pass adds nothing, so they run down
// chains of tables: for every update of a referenced row whose referenced
// key changes under a CASCADE or SET NULL update action, every child row
// holding the old key (and not deleted by the write set) is rewritten to the
// new key or to Null. A child row the write set already updates gets the
// foreign key's columns merged into that update, which is examined again.
// An update is examined once per change of its cells.
Result<void> prepare_update_cascades(ConstraintContext& context, std::vector<StagedWrite>& writes);

// Delete cascades, in passes until every delete was examined: for every deleted
// referenced row whose key the write set does not insert again, the child
// rows holding it are deleted (CASCADE) or have the foreign key's columns
// set to Null (SET NULL, those cells last, in the foreign key's order).
// Each (table, row) is examined once, so reference cycles end.
Result<void> prepare_delete_cascades(ConstraintContext& context, std::vector<StagedWrite>& writes);

}  // namespace rerazuder::core
