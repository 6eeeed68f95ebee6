#include "core/src/commit/staged_insert_rows.h"

#include <algorithm>

#include "platform/src/invariant.h"

namespace rerazuder::core {

StagedInsertRows::StagedInsertRows(std::span<const std::vector<Cell>> rows, std::span<const std::uint64_t> row_ids)
    : rows_(rows), row_ids_(row_ids) {
    if (rows.size() != row_ids.size()) platform::invariant_failed("staged insert rows without a row id each");
}

void StagedInsertRows::cells(std::size_t start, std::size_t end, std::uint16_t column_id, std::vector<Value>&,
                             std::vector<const Value*>& refs) const {
    for (std::size_t i = start; i < end; ++i) {
        const std::vector<Cell>& cells = rows_[i];
        const auto cell = std::ranges::find(cells, column_id, &Cell::column_id);
        refs.push_back(cell == cells.end() ? nullptr : &cell->value);
    }
}

}  // namespace rerazuder::core
