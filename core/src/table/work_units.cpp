#include "core/src/table/work_units.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/src/table/table_reads.h"

namespace rerazuder::core {

uint64_t work_units_of(uint64_t row_count, uint64_t column_count) {
    if (column_count != 0 && row_count > std::numeric_limits<uint64_t>::max() / column_count) {
        return std::numeric_limits<uint64_t>::max();
    }
    return row_count * column_count;
}

Result<std::vector<Row>> charge_work_units(const TableEngine& table, const std::vector<uint64_t>& row_ids,
                                           const std::optional<std::vector<uint16_t>>& columns,
                                           const SnapshotStamp& at, const AiQueryBudget& budget) {
    const uint64_t units = work_units_of(row_ids.size(), table.schema().columns.size());
    if (auto charged = charge_work_budget(budget, units); !charged) return fail(std::move(charged.error()));
    // Every fetch of the query cuts expiry at its start, so candidates read
    // late in a long query are judged as the early ones were.
    auto rows = fetch_rows(table, row_ids, at, budget.started_at_unix_nanos(), &budget.scope());
    if (!rows || !columns) return rows;
    for (Row& row : *rows) {
        ColumnMap kept;
        for (auto& [id, value] : row.columns) {
            if (std::find(columns->begin(), columns->end(), id) != columns->end()) kept.insert_or_assign(id, std::move(value));
        }
        row.columns = std::move(kept);
    }
    return rows;
}

}  // namespace rerazuder::core
