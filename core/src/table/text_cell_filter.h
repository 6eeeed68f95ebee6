#pragma once

// A test a column read may apply to a row before it gathers the row's other
// cells: a reader that keeps only rows whose text column equals a literal
// has the rows it could not keep left out where they lie, so their cells are
// never copied into the columns it is handed.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/src/column_map.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

// A row whose cell of `column_id` is valid UTF-8 bytes other than `text` may
// be left out. A row without the cell, with a null or another kind of cell,
// or with bytes that are not valid UTF-8 (which a reader shows otherwise
// than as its text) stays: the reader decides those.
struct TextCellEquals {
    uint16_t column_id = 0;
    std::string text;

    bool passes_over(const ColumnMap& cells) const {
        const auto cell = cells.find(column_id);
        if (cell == cells.end() || cell->second.kind() != ValueKind::Bytes) return false;
        const std::vector<uint8_t>& bytes = cell->second.as_bytes();
        if (bytes.size() == text.size() && std::equal(bytes.begin(), bytes.end(), text.begin(), text.end(),
                                                      [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); })) {
            return false;
        }
        // ASCII, as most text is, is valid UTF-8 without the full check.
        const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte < 0x80; });
        return ascii || !platform::describe_invalid_utf8(bytes);
    }
};

// Whether any of the tests lets the row be left out.
inline bool passed_over(std::span<const TextCellEquals> tests, const ColumnMap& cells) {
    return std::any_of(tests.begin(), tests.end(), [&](const TextCellEquals& test) { return test.passes_over(cells); });
}

}  // namespace rerazuder::core
