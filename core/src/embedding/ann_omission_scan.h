#pragma once

// The integrity check's look at ANN indexes: per ANN index of a live table,
// how many of the rows visible now carry a vector the index leaves out (a
// generated value not Ready or under another identity, a wrong length, a
// non-finite component). Such rows are committed but never come back from
// a search, so a nonzero count is a warning finding; nothing is refused.

#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/database/database_core.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/maintenance/integrity_check.h"

namespace rerazuder::core {

// Reads each table's state under its lock only long enough to share it;
// tables that are not mounted are passed over. Fails only when `scope`
// fires or a visible-row scan fails.
Result<std::vector<IntegrityFinding>> ann_omission_findings(const DatabaseCore& core, const Catalog& catalog,
                                                            const CancellationScope* scope);

}  // namespace rerazuder::core
