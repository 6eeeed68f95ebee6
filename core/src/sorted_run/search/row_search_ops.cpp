#include "core/src/sorted_run/search/row_search_ops.h"

#include <algorithm>

namespace rerazuder::core {
namespace {

bool matches_all(const Row& row, std::span<const QueryCondition> conditions, const Schema& schema) {
    return std::all_of(conditions.begin(), conditions.end(),
                       [&](const QueryCondition& c) { return c.matches_row(row.columns, schema); });
}

double sum_contribution(const Row& row, const ApproxSumFilter& filter, const Schema& schema,
                        std::optional<uint16_t> column_id, const ColumnMaskContext* masks) {
    const uint64_t id = row.row_id.value;
    if (filter.admitted != nullptr && !row_id_set_contains(*filter.admitted, id)) return 0;
    if (!matches_all(row, filter.conditions, schema)) return 0;
    for (const RowIdSet& set : filter.index_sets) {
        if (!row_id_set_contains(set, id)) return 0;
    }
    if (!column_id) return 0;
    const uint16_t ids[] = {*column_id};
    RowCells cell = project_row_cells(ids, row.columns);
    // A masked value must not leak into the estimate.
    if (masks != nullptr) masks->apply_column_masks(cell);
    if (cell.empty()) return 0;
    const Value& v = cell.front().second;
    if (v.kind() == ValueKind::Float64) return v.as_float64();
    if (v.kind() == ValueKind::Int64) return static_cast<double>(v.as_int64());
    return 0;
}

}  // namespace

std::vector<Row> retain_matching_rows(std::vector<Row> rows, std::span<const QueryCondition> conditions,
                                      const Schema& schema) {
    if (conditions.empty()) return rows;
    std::erase_if(rows, [&](const Row& row) { return !matches_all(row, conditions, schema); });
    return rows;
}

RowCells project_row_cells(std::span<const uint16_t> column_ids, const ColumnMap& cells) {
    RowCells out;
    for (uint16_t id : column_ids) {
        auto it = cells.find(id);
        if (it != cells.end()) out.emplace_back(id, it->second);
    }
    return out;
}

std::vector<double> approx_sum_values(std::span<const Row> rows, const ApproxSumFilter& filter, const Schema& schema,
                                      std::optional<uint16_t> column_id, const ColumnMaskContext* masks) {
    std::vector<double> values(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) values[i] = sum_contribution(rows[i], filter, schema, column_id, masks);
    return values;
}

}  // namespace rerazuder::core
