#pragma once

// The exact aggregate of one column (or a row count) over every row of a
// table visible at a read point, TTL applied at the current wall-clock time.

#include <optional>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/sorted_run/search/row_aggregate.h"
#include "core/src/table/condition_resolver.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// The scored conditions are resolved to row-id sets once; every other
// condition is tested on each row. The scope is polled before and after the
// rows are collected, and during the fold.
Result<AggregateValue> aggregate_visible_rows(const TableEngine& table, const ConditionResolver& resolver,
                                              const std::vector<QueryCondition>& conditions,
                                              std::optional<uint16_t> column_id, AggregateFunction function,
                                              const SnapshotStamp& at, const CancellationScope* scope);

}  // namespace rerazuder::core
