#pragma once

// Column operations of the parallel filtered scan: building native columns
// from per-column values, reducing decoded columns to the selected rows, and
// the per-page tasks of whole-column decodes on the work pool.

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/src/columnar/native_column.h"
#include "core/src/error.h"
#include "core/src/schema/schema.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/value.h"

namespace rerazuder::core {

using ColumnValues = std::vector<std::pair<uint16_t, std::vector<Value>>>;
using NativeColumns = std::vector<std::pair<uint16_t, NativeColumn>>;

// Requested columns only, in input order, typed by the schema (Bytes for a
// column the schema lacks, so values of other kinds read as null).
NativeColumns columns_from_values(ColumnValues values, const std::unordered_set<uint16_t>& requested,
                                  const Schema& schema);

// Every column reduced to `positions` (in their order) unless all rows are
// selected. Fails only where a Bytes column would pass its offset limit.
Result<NativeColumns> take_selected_rows(NativeColumns columns, bool all_selected,
                                         std::span<const std::size_t> positions);

// One page of a column read from the raw-page cache or the run's map and
// decoded afresh. A page index without a row count is an invariant failure.
Result<NativeColumn> decode_page_task(const SortedRun& run, uint16_t column_id, const TypeId& type,
                                      std::span<const uint64_t> page_rows, uint64_t page);
// One page of a column through the decoded-page cache.
Result<NativeColumn> cached_page_task(const SortedRun& run, const TypeId& type, uint16_t column_id,
                                      std::span<const uint64_t> page_rows, uint64_t page);

}  // namespace rerazuder::core
