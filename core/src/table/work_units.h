#pragma once

// The rows a scored query reads for its candidates, paid for first: each row
// costs one unit per column of the table's schema, whatever the caller keeps.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/ai_query_budget.h"
#include "core/src/row.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_reads.h"

namespace rerazuder::core {

// Row count times schema column count, saturating at the largest u64.
uint64_t work_units_of(uint64_t row_count, uint64_t column_count);

// Charges work_units_of(ids, schema columns) as charge_work_budget does (its
// refusals, nothing fetched), then the live rows among `row_ids` at `at`,
// not expired at the budget's start, in request order, each keeping only
// `columns` (every cell when absent).
Result<std::vector<Row>> charge_work_units(const TableEngine& table, const std::vector<uint64_t>& row_ids,
                                           const std::optional<std::vector<uint16_t>>& columns,
                                           const SnapshotStamp& at, const AiQueryBudget& budget);

}  // namespace rerazuder::core
