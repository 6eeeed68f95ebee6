// A row's engine cells, made once a staged row: in a unit of its own, so
// that the moves of each cell's value stay inlined whatever grows around
// the transaction's other work.

#include <span>

#include "kit-core/src/cell_value.h"
#include "kit/src/txn/kit_transaction.h"

namespace rerazuder::kit {

namespace json = platform::json;

KitResult<std::vector<core::Cell>> row_to_cells(const Table& table, const json::JsonObject& row) {
    // The column count read once: the appends below may alias anything as
    // far as the compiler knows, so it would be read back every column.
    const std::span<const Column> columns = table.columns;
    std::vector<core::Cell> cells;
    cells.reserve(columns.size());
    static const json::JsonValue kNull;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& column = columns[i];
        const json::JsonValue* member = column_member(row, i, column.name);
        auto value = json_to_cell_value(member ? *member : kNull, column.storage_type);
        if (!value) return kit_fail(std::move(value.error()));
        // Made in place: a value moved once, not through a temporary cell.
        cells.emplace_back(static_cast<uint16_t>(column.id), std::move(*value));
    }
    return cells;
}

}  // namespace rerazuder::kit
