#pragma once

// Asking for the cache lines of one row's cells before they are read. A
// point read touches a cell in each column's page, far apart in memory;
// prefetching them all first lets those memory reads overlap instead of
// following one another.

#include <cstddef>
#include <cstdint>

#include "core/src/columnar/native_column.h"
#include "core/src/error.h"
#include "core/src/sorted_run/sorted_run.h"

namespace rerazuder::core {

// Prefetches the cell read_cell would read (the decoded page's slot and
// validity byte, or the whole column's value), decoding and keeping the
// page first when the memo lacks it. Nothing for a column the run lacks or
// a position past the page; the page's decoding failure.
Result<void> prefetch_cell(const SortedRun& run, uint64_t position, uint64_t page, uint64_t index_in_page,
                           uint16_t column_id);

}  // namespace rerazuder::core
