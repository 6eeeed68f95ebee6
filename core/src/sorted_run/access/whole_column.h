#pragma once

// Whole columns of a run decoded into native columns, page by page through
// the page cache, and the run's system columns read that way.

#include <cstdint>
#include <vector>

#include "core/src/columnar/native_column.h"
#include "core/src/error.h"
#include "core/src/sorted_run/sorted_run.h"

namespace rerazuder::core {

// The epoch column of a run with an assigned epoch reads as that epoch in
// every row; a column the run lacks reads as all null of its type's kind.
Result<NativeColumn> decode_whole_column(const SortedRun& run, uint16_t column_id);

// The system columns of a whole run, in position order.
struct SystemColumns {
    std::vector<int64_t> row_ids;
    std::vector<uint64_t> epochs;
    std::vector<uint8_t> deleted;  // non-zero for a deletion marker
};

// Columns of differing lengths are cut to the shortest.
Result<SystemColumns> system_columns(const SortedRun& run);

}  // namespace rerazuder::core
