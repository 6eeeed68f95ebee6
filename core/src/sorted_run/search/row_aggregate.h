#pragma once

// The exact aggregate of one column (or a row count) over materialised rows:
// a row counts when it satisfies every condition and belongs to every given
// row-id set. Integer sums are kept in 128 bits, so no sum overflows.

#include <optional>
#include <span>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/row.h"
#include "core/src/row_id_set/row_id_set.h"
#include "core/src/schema/schema.h"
#include "core/src/sorted_run/search/aggregate_value.h"
#include "core/src/sorted_run/search/query_condition.h"

namespace rerazuder::core {

// Count without a column counts the rows, with one the rows whose cell is
// present and not Null; no such row gives Null. The other functions need a
// column and fold its Int64 and Float64 cells (other cells are passed over):
// Sum is an IntSum when any integer was seen (floats then ignored), else a
// Float; Avg a Float; Min and Max an Int when any integer was seen, else a
// Float (NaN never an extreme). No value gives Null. The scope is polled
// before the first row and every 256th after it.
Result<AggregateValue> aggregate_rows(std::span<const Row> rows, std::span<const QueryCondition> conditions,
                                      std::span<const RowIdSet> sets, std::optional<uint16_t> column_id,
                                      AggregateFunction function, const Schema& schema,
                                      const CancellationScope* scope);

// The same over rows held elsewhere (a scan's references into the table).
Result<AggregateValue> aggregate_rows(std::span<const Row* const> rows, std::span<const QueryCondition> conditions,
                                      std::span<const RowIdSet> sets, std::optional<uint16_t> column_id,
                                      AggregateFunction function, const Schema& schema,
                                      const CancellationScope* scope);

}  // namespace rerazuder::core
