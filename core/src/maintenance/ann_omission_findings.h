#pragma once

// The integrity check's look at ANN indexes: an index of a live table whose
// row maintenance left vectors out (a generated value not Ready or under
// another identity, a wrong length, a non-finite component) holds committed
// rows that never come back from a search, so its nonzero count is a warning
// finding; nothing is refused.

#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/database/database_core.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/maintenance/integrity_check.h"

namespace rerazuder::core {

// Reads each table's state under its lock only long enough to share it;
// tables that are not mounted are passed over. Fails only when `scope`
// fires.
Result<std::vector<IntegrityFinding>> ann_omission_findings(const DatabaseCore& core, const Catalog& catalog,
                                                            const CancellationScope* scope);

}  // namespace rerazuder::core
