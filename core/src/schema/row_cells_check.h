#pragma once

// The row check of row_validation.h over cells of any form that binds as
// [column id, value]: the schema layer's pairs and the cells a transaction
// stages alike, so that a large load's staged cells are checked where they
// are instead of being moved into pairs and back. A header of its own: it
// names no cell type, so a translation unit that holds the transaction's
// `Cell` can use it.
//
// The common path is inline and builds no error; a refusal and the rare
// checks (enums, representation indexes, embeddings) are out of line.

#include <cstddef>
#include <cstdint>
#include <ranges>
#include <vector>

#include "core/src/error.h"
#include "core/src/schema/schema.h"
#include "core/src/schema/value_fit.h"
#include "core/src/value.h"

namespace rerazuder::core::row_cells_check {

// InvalidArgument "column '{}' ({}) is NOT NULL but was omitted", or
// "... but got NULL" when `value` is given.
Result<void> refuse_missing_not_null(const ColumnDef& column, const Value* value);
// InvalidArgument unless `value` is NULL or one of the enum's names.
Result<void> check_enum(const ColumnDef& column, const Value& value);
// ColumnNotFound naming the id.
Result<void> refuse_unknown_column(std::uint16_t column_id);
// InvalidArgument "column '{}' ({}) value {} does not match type {}".
Result<void> refuse_type_mismatch(const ColumnDef& column, const Value& value);
// The content rules of the representation indexes on the column.
Result<void> check_representation(const Schema& schema, const ColumnDef& column, const Value& value);
// Dimension and finiteness of an embedding value.
Result<void> check_embedding(const ColumnDef& column, const Value& value);

template <class Cell>
std::uint16_t column_id_of(const Cell& cell) {
    const auto& [column_id, value] = cell;
    return column_id;
}

template <class Cell>
const Value& value_of(const Cell& cell) {
    const auto& [column_id, value] = cell;
    return value;
}

// The cell at `position`, reached through the range's iterator: a
// container's own operator[] may take a column id instead (ColumnMap's does).
template <std::ranges::random_access_range Cells>
decltype(auto) cell_at(const Cells& cells, std::size_t position) {
    return std::ranges::begin(cells)[static_cast<std::ranges::range_difference_t<const Cells>>(position)];
}

// Whether cell i is of column i for every column: rows mostly come with
// every column in the schema's order, and then no column is searched for.
template <std::ranges::random_access_range Cells>
bool aligned(const Schema& schema, const Cells& cells) {
    if (std::ranges::size(cells) != schema.columns.size()) return false;
    for (std::size_t i = 0; i < schema.columns.size(); ++i) {
        if (column_id_of(cell_at(cells, i)) != schema.columns[i].id) return false;
    }
    return true;
}

// The value of the first cell of `column_id`, if any.
template <std::ranges::random_access_range Cells>
const Value* first_value(const Cells& cells, std::uint16_t column_id) {
    for (const auto& cell : cells) {
        if (column_id_of(cell) == column_id) return &value_of(cell);
    }
    return nullptr;
}

template <std::ranges::random_access_range Cells>
Result<void> check_not_null_and_enums(const Schema& schema, const Cells& cells, bool cells_aligned) {
    for (std::size_t c = 0; c < schema.columns.size(); ++c) {
        const ColumnDef& column = schema.columns[c];
        const Value* value = cells_aligned ? &value_of(cell_at(cells, c)) : first_value(cells, column.id);
        if (!column.flags.nullable() && !column.flags.auto_increment() && (value == nullptr || value->is_null())) {
            return refuse_missing_not_null(column, value);
        }
        if (column.ty.kind() == TypeKind::Enum && value != nullptr) {
            if (auto ok = check_enum(column, *value); !ok) return ok;
        }
    }
    return {};
}

template <std::ranges::random_access_range Cells>
Result<void> check_row(const Schema& schema, const Cells& cells) {
    const bool cells_aligned = aligned(schema, cells);
    if (auto ok = check_not_null_and_enums(schema, cells, cells_aligned); !ok) return ok;
    const std::size_t count = std::ranges::size(cells);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t column_id = column_id_of(cell_at(cells, i));
        const Value& value = value_of(cell_at(cells, i));
        const ColumnDef* column = cells_aligned ? &schema.columns[i] : schema.find_column(column_id);
        if (column == nullptr) return refuse_unknown_column(column_id);
        if (!value.is_null() && !value_fits_type(value, column->ty)) return refuse_type_mismatch(*column, value);
        if (!schema.indexes.empty()) {
            if (auto ok = check_representation(schema, *column, value); !ok) return ok;
        }
        if (column->ty.kind() == TypeKind::Embedding) {
            if (auto ok = check_embedding(*column, value); !ok) return ok;
        }
    }
    return {};
}

// The check of many rows against one schema, what each column asks of a
// cell read from the schema once. When no column is an enum or an embedding
// or has an index, a row of every column in the schema's order passes once
// each value's kind fits its column (Null only where the column allows it):
// that is all check_row asks of such a row. Any other row, and a row failing
// those questions, is judged by check_row, which gives the refusal.
class RowsCheck {
public:
    // `schema` outlives the check and does not change meanwhile.
    explicit RowsCheck(const Schema& schema);

    template <std::ranges::random_access_range Cells>
    Result<void> check(const Cells& cells) const {
        if (passes_on_kinds(cells)) return {};
        return check_row(*schema_, cells);
    }

    // Whether check() passes the row on its values' kinds alone (see
    // above): the row then also holds every column in the schema's order.
    template <std::ranges::random_access_range Cells>
    bool passes_on_kinds(const Cells& cells) const {
        return plain_ && passes_by_kinds(cells);
    }

private:
    struct ColumnAsks {
        std::uint16_t id = 0;
        // Bit k set when a value of kind k may stand in the column.
        std::uint32_t fitting_kinds = 0;
    };

    template <std::ranges::random_access_range Cells>
    bool passes_by_kinds(const Cells& cells) const {
        if (std::ranges::size(cells) != columns_.size()) return false;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (column_id_of(cell_at(cells, i)) != columns_[i].id) return false;
            const auto kind = static_cast<std::uint32_t>(value_of(cell_at(cells, i)).kind());
            if (((columns_[i].fitting_kinds >> kind) & 1u) == 0) return false;
        }
        return true;
    }

    const Schema* schema_;
    std::vector<ColumnAsks> columns_;
    bool plain_ = true;
};

}  // namespace rerazuder::core::row_cells_check
