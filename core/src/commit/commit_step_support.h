#pragma once

// Small pieces the commit's validation steps share.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/column_map.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/execution/cancellation_scope.h"

namespace rerazuder::core {

// A write set this small (a single-row commit's, a few statements') is
// walked once more where that spares its tables' lookups and locks; a
// larger one, whose second walk could cost more, is judged table by table.
inline constexpr std::size_t kFewWrites = 64;

// The cancellation poll of a step walking a list: before items 0, 256, 512,
// ... of that list; none when no scope was given.
inline Result<void> check_cancellation_every_256(const CancellationScope* cancel, std::size_t index) {
    if (index % 256 != 0) return {};
    return check_cancellation(cancel);
}

// The first catalog entry with the id, whatever its state.
inline const CatalogEntry* first_catalog_entry(const Catalog& catalog, std::uint64_t table_id) {
    for (const CatalogEntry& entry : catalog.tables) {
        if (entry.table_id == table_id) return &entry;
    }
    return nullptr;
}

// Cells taken over by column id with no copy of a value (a repeated column
// keeps its first cell).
inline ColumnMap column_map_of(RowCells cells) {
    ColumnMap out;
    out.reserve(cells.size());
    for (auto& [column_id, value] : cells) out.try_emplace(column_id, std::move(value));
    return out;
}

// A staged row's cells by column id (a repeated column keeps its first cell).
inline ColumnMap row_of_cells(const std::vector<Cell>& cells) {
    ColumnMap out;
    out.reserve(cells.size());
    for (const Cell& cell : cells) out.try_emplace(cell.column_id, cell.value);
    return out;
}

}  // namespace rerazuder::core
