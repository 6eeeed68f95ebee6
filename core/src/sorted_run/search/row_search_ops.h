#pragma once

// Row operations of the table engine's read and search paths, run once the
// rows are at hand: the residual filter, projection of chosen cells, and the
// per-row contributions to an approximate sum.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/row.h"
#include "core/src/row_id_set/row_id_set.h"
#include "core/src/schema/schema.h"
#include "core/src/security/column_mask_hook.h"
#include "core/src/sorted_run/run_schema.h"
#include "core/src/sorted_run/search/query_condition.h"

namespace rerazuder::core {

// The rows satisfying every condition, in their order, in the same storage.
std::vector<Row> retain_matching_rows(std::vector<Row> rows, std::span<const QueryCondition> conditions,
                                      const Schema& schema);

// (id, copied value) per listed id the row has, in list order; a repeated id
// gives repeated pairs.
RowCells project_row_cells(std::span<const uint16_t> column_ids, const ColumnMap& cells);

struct ApproxSumFilter {
    // Row ids the principal's row policies admit; null when none apply.
    const RowIdSet* admitted = nullptr;
    std::span<const QueryCondition> conditions;
    // The index-answered conditions, resolved by the caller to row-id sets.
    std::span<const RowIdSet> index_sets;
};

// One value per sampled row: the aggregated column's number (Int64 widened to
// double, after masking), or 0 when the row is filtered out, has no such
// column, or holds anything else.
std::vector<double> approx_sum_values(std::span<const Row> rows, const ApproxSumFilter& filter, const Schema& schema,
                                      std::optional<uint16_t> column_id, const ColumnMaskContext* masks);

}  // namespace rerazuder::core
