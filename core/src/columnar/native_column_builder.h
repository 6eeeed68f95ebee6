#pragma once

// One column built a cell at a time, so that rows held as cells are turned
// into columns in one pass over the rows (each row's cells visited once)
// rather than one pass per column. The cells become what
// NativeColumn::from_value_refs makes of them: a cell of the column's native
// kind is its value, anything else (an absent cell included) is null.

#include <cstddef>
#include <span>
#include <variant>

#include "core/src/columnar/native_column.h"
#include "core/src/type_id.h"
#include "core/src/value.h"

namespace rerazuder::core {

class NativeColumnBuilder {
public:
    // `rows`: how many cells will be appended (space is kept for them; more
    // or fewer still build the same column).
    NativeColumnBuilder(const TypeId& type, std::size_t rows);

    // `cell` null: an absent cell, read as null.
    void append(const Value* cell);
    // The cells in turn, as append takes them one by one.
    void append_all(std::span<const Value* const> cells);
    NativeColumn finish() &&;

private:
    NativeColumn::Storage storage_;
    std::size_t rows_ = 0;
    std::size_t expected_rows_ = 0;
};

}  // namespace rerazuder::core
