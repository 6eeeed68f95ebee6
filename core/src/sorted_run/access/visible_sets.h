#pragma once

// Whole-run sets at a read point: for every row id of an opened run the
// version the point reads would choose.

#include <cstdint>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/memtable/read_point.h"
#include "core/src/memtable/row_version.h"
#include "core/src/sorted_run/sorted_run.h"

namespace rerazuder::core {

// The chosen version of every row id, deletion markers included.
Result<std::vector<RowVersion>> visible_rows(const SortedRun& run, const SnapshotStamp& at);
// The same for the row ids in `row_ids` alone (every row id without it): a
// pass over the run's row-id column, and only the chosen rows decoded.
Result<std::vector<RowVersion>> visible_rows_of(const SortedRun& run, const std::vector<uint64_t>* row_ids,
                                                const SnapshotStamp& at);
Result<std::vector<RowVersion>> live_rows(const SortedRun& run, const SnapshotStamp& at);
Result<std::vector<uint64_t>> value_visible_positions(const SortedRun& run, const SnapshotStamp& at);
Result<std::vector<uint64_t>> deleted_row_ids(const SortedRun& run, const SnapshotStamp& at);
// Every version in position order; ResourceLimitExceeded past `limit`.
Result<std::vector<RowVersion>> materialize_rows(const SortedRun& run, const CancellationScope* scope, uint64_t limit);

}  // namespace rerazuder::core
