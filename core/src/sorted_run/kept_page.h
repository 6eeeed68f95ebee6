#pragma once

// A page of an opened run as its memo keeps it: decoded, and whether every
// row of it holds a value, judged once when it is decoded. A reader of one
// cell of such a page need not read its validity bitmap, which lies a cache
// line or more away from the cell. A page kept in part holds only its rows
// from `first_row` on: its column's row i is the page's row first_row + i.
// The readers below take the page's rows; one reading the column itself
// reads it at place(row).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/src/columnar/native_column.h"

namespace rerazuder::core {

struct KeptPage {
    NativeColumn column;
    bool all_valid = false;
    std::size_t first_row = 0;

    // Whether the page's row `row` is among those kept.
    bool holds(std::size_t row) const { return row >= first_row && row - first_row < column.rows(); }
    // The column's row of the page's row `row`, one it holds.
    std::size_t place(std::size_t row) const { return row - first_row; }
    // For a row the page holds.
    bool is_valid(std::size_t row) const { return all_valid || column.is_valid(place(row)); }

    static KeptPage of(NativeColumn column, std::size_t first_row = 0) {
        const std::size_t rows = column.rows();
        const NativeArray<uint8_t>& validity = column.validity();
        bool all = validity.size() >= (rows + 7) / 8;
        for (std::size_t byte = 0; all && byte < rows / 8; ++byte) all = validity[byte] == 0xFF;
        for (std::size_t row = rows / 8 * 8; all && row < rows; ++row) all = validity_bit(validity, row);
        return KeptPage{std::move(column), all, first_row};
    }
};

}  // namespace rerazuder::core
