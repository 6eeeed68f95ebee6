#pragma once

// Reading in-memory rows where they lie: a row's cells are a heap block of
// their own, away from its version, so a reader of several rows asks for
// the cells of a row a few rows before its turn and the misses overlap.

#include <cstddef>

#include "core/src/row.h"

namespace rerazuder::core {

// Asks for every line of the row's cells.
inline void prefetch_cells(const Row& row) {
    if (row.columns.empty()) return;
    const auto* first = reinterpret_cast<const char*>(&*row.columns.begin());
    const std::size_t bytes = row.columns.size() * sizeof(ColumnMap::value_type);
    for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(first + at);
}

}  // namespace rerazuder::core
