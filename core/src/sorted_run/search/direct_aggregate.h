#pragma once

// One aggregate of one column (or a row count) of a table, answered without
// materialising rows when possible: from single-run statistics, then from
// native batches, then from the matching rows. None when no direct path
// applies; the caller then aggregates over rows itself.

#include <optional>
#include <span>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/memtable/read_point.h"
#include "core/src/sorted_run/search/aggregate_value.h"
#include "core/src/sorted_run/search/direct_aggregate_table.h"
#include "core/src/sorted_run/search/query_condition.h"

namespace rerazuder::core {

// Without a column only Count is answered (a row count).
Result<std::optional<AggregateValue>> aggregate_column_direct(DirectAggregateTable& table, const SnapshotStamp& at,
                                                              std::optional<uint16_t> column_id,
                                                              std::span<const QueryCondition> conditions,
                                                              AggregateFunction function,
                                                              const CancellationScope* scope);

}  // namespace rerazuder::core
