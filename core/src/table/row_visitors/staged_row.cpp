#include "core/src/table/row_visitors/staged_row.h"

#include <utility>

#include "core/src/table/row_visitors/row_byte_estimates.h"
#include "core/src/saturating.h"

namespace rerazuder::core {

StagedRow stage_row_for_schema(Row row, const Schema& schema) {
    StagedRow staged;
    staged.reserve(schema.columns.size());
    for (const ColumnDef& column : schema.columns) {
        auto cell = row.columns.find(column.id);
        staged.emplace_back(column.id, cell == row.columns.end() ? Value::null() : std::move(cell->second));
    }
    return staged;
}

uint64_t staged_row_bytes(const StagedRow& row) {
    uint64_t total = 0;
    for (const auto& [column, value] : row) {
        total = saturating_add_u64(total, value_payload_bytes(value));
        total = saturating_add_u64(total, 48);
    }
    return total;
}

}  // namespace rerazuder::core
