#pragma once

// The fast path of batched reads: the table's visible rows as column batches
// straight from its sorted runs, without building rows. It declines (none)
// where it cannot answer exactly, and the caller reads through the row
// paths instead.

#include <memory>
#include <optional>
#include <vector>

#include "core/src/error.h"
#include "core/src/table/conditions.h"
#include "core/src/table/scan_cursor.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// None for a table with a TTL rule (cursors apply no expiry), for conditions
// while the table's indexes are not loaded, and for a table without runs.
// Otherwise the single-run cursor for one run, the multi-run cursor for
// more, restricted to the rows that satisfy every condition.
Result<std::optional<std::unique_ptr<ScanCursor>>> scan_batches_direct(const TableEngine& table,
                                                                      const ConditionResolver& resolver,
                                                                      const SnapshotStamp& at,
                                                                      std::vector<ProjectedColumn> projection,
                                                                      const std::vector<QueryCondition>& conditions);

}  // namespace rerazuder::core
