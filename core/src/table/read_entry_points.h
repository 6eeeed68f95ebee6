#pragma once

// Entry points for readers outside the engine's own read paths (the SQL
// table scan and the aggregates over foreign-key joins): whether the table
// may be read at all, and the rows of a foreign-key join side.

#include <vector>

#include "core/src/error.h"
#include "core/src/row.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/table/conditions.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/snapshot_stamp.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// Nothing when the table has no read hook or the hook lets the read go on;
// otherwise the hook's error.
Result<void> probe_read_hook(const TableEngine& table);

// In this order: the read hook's refusal, a failed index load, then more
// than kMaxQueryConditions conditions (InvalidArgument "query exceeds 256
// conditions"); else the visible rows at the read point, unexpired now, that
// satisfy every condition (every visible row for none), ascending by row id.
Result<std::vector<Row>> fk_join_rows(TableEngine& table, const TableIndexMaintenance& maintenance,
                                      const ConditionResolver& resolver, const std::vector<QueryCondition>& conditions,
                                      const SnapshotStamp& at);

}  // namespace rerazuder::core
