#pragma once

// One cell of a decoded column written into a value the caller keeps, so a
// scan that refills one row, row after row, reuses each cell's space: a
// Bytes cell keeps its buffer and allocates only when a value outgrows it.
// NativeColumn::get is this same decode into a fresh value.

#include <cstddef>

#include "core/src/columnar/native_column.h"
#include "core/src/value.h"

namespace rerazuder::core {

// Writes row `row` of `column` into `out` (Null where get has none); true
// when the row holds a value.
bool native_cell_into(const NativeColumn& column, std::size_t row, Value& out);

}  // namespace rerazuder::core
