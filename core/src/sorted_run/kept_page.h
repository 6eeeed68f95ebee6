#pragma once

// A page of an opened run as its memo keeps it: decoded, and whether every
// row of it holds a value, judged once when it is decoded. A reader of one
// cell of such a page need not read its validity bitmap, which lies a cache
// line or more away from the cell.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/src/columnar/native_column.h"

namespace rerazuder::core {

struct KeptPage {
    NativeColumn column;
    bool all_valid = false;

    // For a row within the page.
    bool is_valid(std::size_t row) const { return all_valid || column.is_valid(row); }

    static KeptPage of(NativeColumn column) {
        const std::size_t rows = column.rows();
        const NativeArray<uint8_t>& validity = column.validity();
        bool all = validity.size() >= (rows + 7) / 8;
        for (std::size_t byte = 0; all && byte < rows / 8; ++byte) all = validity[byte] == 0xFF;
        for (std::size_t row = rows / 8 * 8; all && row < rows; ++row) all = validity_bit(validity, row);
        return KeptPage{std::move(column), all};
    }
};

}  // namespace rerazuder::core
