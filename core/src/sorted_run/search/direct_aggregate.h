#pragma once

// One aggregate of one column (or a row count) of a table, answered without
// materialising rows: from single-run statistics (nothing in memory), then
// from native batches, then by folding the matching rows where they lie.
// None when the question has no direct answer (a column that is not
// numeric or not in the schema); the caller then aggregates itself.

#include <optional>
#include <span>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/memtable/read_point.h"
#include "core/src/sorted_run/search/aggregate_value.h"
#include "core/src/sorted_run/search/batch_folds.h"
#include "core/src/sorted_run/search/direct_aggregate_table.h"
#include "core/src/sorted_run/search/query_condition.h"

namespace rerazuder::core {

// Without a column only Count is answered (a row count).
Result<std::optional<AggregateValue>> aggregate_column_direct(DirectAggregateTable& table, const SnapshotStamp& at,
                                                              std::optional<uint16_t> column_id,
                                                              std::span<const QueryCondition> conditions,
                                                              AggregateFunction function,
                                                              const CancellationScope* scope);

// The count, 128-bit sum, minimum and maximum of an Int64 column's values in
// the matching rows, in one pass; none for a column that is not Int64 or not
// in the schema.
Result<std::optional<Int64Fold>> fold_int64_column_direct(DirectAggregateTable& table, const SnapshotStamp& at,
                                                          uint16_t column_id,
                                                          std::span<const QueryCondition> conditions,
                                                          const CancellationScope* scope);

}  // namespace rerazuder::core
