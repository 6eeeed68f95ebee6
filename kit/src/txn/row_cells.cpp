// A row's engine cells, made once a staged row: in a unit of its own, so
// that the moves of each cell's value stay inlined whatever grows around
// the transaction's other work.

#include <span>

#include "kit-core/include/values.h"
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

KitResult<std::vector<core::Cell>> row_to_cells(const Table& table, const json::JsonObject& row,
                                                bool in_column_order) {
    // The column count read once: the appends below may alias anything as
    // far as the compiler knows, so it would be read back every column.
    const std::span<const Column> columns = table.columns;
    const std::span<const json::JsonMember> members = row.members();
    std::vector<core::Cell> cells;
    cells.reserve(columns.size());
    static const json::JsonValue kNull;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& column = columns[i];
        const json::JsonValue* member = in_column_order ? &members[i].value : column_member(row, i, column.name);
        const json::JsonValue& value = member ? *member : kNull;
        const auto column_id = static_cast<std::uint16_t>(column.id);
        if (!value.is_array() && !value.is_object()) {
            cells.emplace_back(ScalarCell{column_id, value, column.storage_type});
            continue;
        }
        auto converted = json_to_cell_value(value, column.storage_type);
        if (!converted) return kit_fail(std::move(converted.error()));
        cells.emplace_back(column_id, std::move(*converted));
    }
    return cells;
}

KitResult<std::span<const core::Cell>> row_cells_into(const Table& table, const json::JsonObject& row,
                                                      bool in_column_order, std::vector<core::Cell>& cells) {
    // Cells the row before took with it (the engine listed that row) are
    // made anew, as row_to_cells makes them.
    if (cells.size() != table.columns.size()) {
        auto made = row_to_cells(table, row, in_column_order);
        if (!made) return kit_fail(std::move(made.error()));
        cells = std::move(*made);
        return std::span<const core::Cell>(cells);
    }
    const std::span<const json::JsonMember> members = row.members();
    // The columns and cells read once: each assignment below may alias
    // anything as far as the compiler knows, so their counts would be
    // read back (and divided out) every column.
    const std::span<const Column> columns = table.columns;
    const std::span<core::Cell> filled = cells;
    static const json::JsonValue kNull;
    for (std::size_t i = 0; i < filled.size(); ++i) {
        const Column& column = columns[i];
        const json::JsonValue* given = in_column_order ? &members[i].value : column_member(row, i, column.name);
        const json::JsonValue& value = given ? *given : kNull;
        core::Cell& cell = filled[i];
        cell.column_id = static_cast<std::uint16_t>(column.id);
        if (value.is_array() || value.is_object()) {
            auto converted = json_to_cell_value(value, column.storage_type);
            if (!converted) return kit_fail(std::move(converted.error()));
            cell.value = std::move(*converted);
        } else {
            assign_scalar_cell_value(cell.value, value, column.storage_type);
        }
    }
    return std::span<const core::Cell>(cells);
}

bool plain_row_cells_into(const Table& table, const json::JsonObject& row, std::vector<core::Cell>& cells) {
    const std::span<const Column> columns = table.columns;
    const std::span<const json::JsonMember> members = row.members();
    if (members.size() < columns.size()) return false;
    // Cells the row before took with it are made again in place.
    if (cells.size() != columns.size()) cells.resize(columns.size());
    const std::span<core::Cell> filled = cells;
    for (std::size_t i = 0; i < filled.size(); ++i) {
        const Column& column = columns[i];
        const json::JsonValue& value = members[i].value;
        if (!same_name(members[i].key, column.name) || !plainly_valid(column, &value)) return false;
        core::Cell& cell = filled[i];
        cell.column_id = static_cast<std::uint16_t>(column.id);
        assign_scalar_cell_value(cell.value, value, column.storage_type);
    }
    return true;
}

}  // namespace rerazuder::kit
