// A row's engine cells, made once a staged row: in a unit of its own, so
// that the moves of each cell's value stay inlined whatever grows around
// the transaction's other work.

#include <optional>
#include <span>

#include "kit-core/src/cell_value.h"
#include "kit/src/txn/kit_transaction.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

// A scalar member's cell, made by the vector where it stores it: the value
// is built in the cell instead of in a result it is then moved out of.
struct ScalarCell {
    std::uint16_t column_id;
    const json::JsonValue& member;
    StorageType type;
    operator core::Cell() const { return core::Cell{column_id, scalar_to_cell_value(member, type)}; }
};

}  // namespace

KitResult<std::vector<core::Cell>> row_to_cells(const Table& table, const json::JsonObject& row) {
    return row_to_cells(table, row, false);
}

namespace {

// Calls put(i, column id, member, storage type) for each column i of the
// table in declared order, a missing member as null, until a put returns
// false.
template <class Put>
[[gnu::always_inline]] inline void for_each_row_member(const Table& table, const json::JsonObject& row,
                                                       bool in_column_order, Put put) {
    // The column count read once: the appends of a caller may alias
    // anything as far as the compiler knows, so it would be read back every
    // column.
    const std::span<const Column> columns = table.columns;
    const std::span<const json::JsonMember> members = row.members();
    static const json::JsonValue kNull;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& column = columns[i];
        const json::JsonValue* member = in_column_order ? &members[i].value : column_member(row, i, column.name);
        if (!put(i, static_cast<std::uint16_t>(column.id), member ? *member : kNull, column.storage_type)) return;
    }
}

// The row's cells appended to `cells`, empty and with room for them.
KitResult<void> append_row_cells(const Table& table, const json::JsonObject& row, bool in_column_order,
                                 std::vector<core::Cell>& cells) {
    std::optional<KitError> failed;
    for_each_row_member(table, row, in_column_order,
                        [&](std::size_t, std::uint16_t column_id, const json::JsonValue& value, StorageType type) {
                            if (!value.is_array() && !value.is_object()) {
                                cells.emplace_back(ScalarCell{column_id, value, type});
                                return true;
                            }
                            auto converted = json_to_cell_value(value, type);
                            if (!converted) {
                                failed = std::move(converted.error());
                                return false;
                            }
                            cells.emplace_back(column_id, std::move(*converted));
                            return true;
                        });
    if (failed) return kit_fail(std::move(*failed));
    return kit_ok();
}

}  // namespace

KitResult<std::vector<core::Cell>> row_to_cells(const Table& table, const json::JsonObject& row,
                                                bool in_column_order) {
    std::vector<core::Cell> cells;
    cells.reserve(table.columns.size());
    if (auto made = append_row_cells(table, row, in_column_order, cells); !made) return kit_fail(std::move(made.error()));
    return cells;
}

KitResult<void> row_cells_into(const Table& table, const json::JsonObject& row, bool in_column_order,
                               std::vector<core::Cell>& cells) {
    // Cells the row before took with it (the engine listed that row) are
    // made anew, as row_to_cells makes them.
    if (cells.size() != table.columns.size()) {
        cells.clear();
        cells.reserve(table.columns.size());
        return append_row_cells(table, row, in_column_order, cells);
    }
    std::optional<KitError> failed;
    for_each_row_member(table, row, in_column_order,
                        [&](std::size_t i, std::uint16_t column_id, const json::JsonValue& value, StorageType type) {
                            core::Cell& cell = cells[i];
                            cell.column_id = column_id;
                            if (!value.is_array() && !value.is_object()) {
                                assign_scalar_cell_value(cell.value, value, type);
                                return true;
                            }
                            auto converted = json_to_cell_value(value, type);
                            if (!converted) {
                                failed = std::move(converted.error());
                                return false;
                            }
                            cell.value = std::move(*converted);
                            return true;
                        });
    if (failed) return kit_fail(std::move(*failed));
    return kit_ok();
}

}  // namespace rerazuder::kit
