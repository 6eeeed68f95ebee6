#include "core/src/commit/staged_insert_rows.h"

#include <algorithm>
#include <variant>

#include "platform/src/invariant.h"

namespace rerazuder::core {

StagedInsertRows::StagedInsertRows(std::span<const StagedWrite> writes, std::span<const std::size_t> positions,
                                   std::span<const std::uint64_t> row_ids)
    : writes_(writes), positions_(positions), row_ids_(row_ids) {
    if (positions.size() != row_ids.size()) platform::invariant_failed("staged insert rows without a row id each");
}

void StagedInsertRows::cells(std::size_t start, std::size_t end, std::uint16_t column_id, std::vector<Value>&,
                             std::vector<const Value*>& refs) const {
    for (std::size_t i = start; i < end; ++i) {
        const auto* insert = std::get_if<staged_op::Insert>(&writes_[positions_[i]].op);
        if (insert == nullptr) platform::invariant_failed("staged insert rows name a write that is no insert");
        const auto cell = std::ranges::find(insert->cells, column_id, &Cell::column_id);
        refs.push_back(cell == insert->cells.end() ? nullptr : &cell->value);
    }
}

}  // namespace rerazuder::core
