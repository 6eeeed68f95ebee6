#pragma once

// A whole column of a run decoded into one native column, page by page
// through the page cache.

#include <cstdint>

#include "core/src/columnar/native_column.h"
#include "core/src/error.h"
#include "core/src/sorted_run/sorted_run.h"

namespace rerazuder::core {

// The epoch column of a run with an assigned epoch reads as that epoch in
// every row; a column the run lacks reads as all null of its type's kind.
Result<NativeColumn> decode_whole_column(const SortedRun& run, uint16_t column_id);

// The cells of a Bytes column read as commit timestamps, one per row.
std::vector<std::optional<types::HlcTimestamp>> hlcs_of(const NativeColumn& column);

}  // namespace rerazuder::core
