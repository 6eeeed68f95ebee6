#pragma once

// Scans of an opened run at a read point: the rows visible there, and range
// scans of one Float64 or Int64 column over them that skip the pages whose
// statistics rule the range out (range_page_walk.h).

#include <cstdint>
#include <vector>

#include "core/src/error.h"
#include "core/src/memtable/read_point.h"
#include "core/src/sorted_run/sorted_run.h"

namespace rerazuder::core {

// The visible rows of a run: ascending positions and the row id at each.
struct RunScan {
    std::vector<uint64_t> positions;
    std::vector<uint64_t> row_ids;
};

Result<RunScan> scan_run(const SortedRun& run, const SnapshotStamp& at);
Result<std::vector<uint64_t>> visible_positions(const SortedRun& run, const SnapshotStamp& at);
// Row ids of the visible rows whose value lies in the range, in position order.
Result<std::vector<uint64_t>> scan_f64_range(const SortedRun& run, uint16_t column_id, double low, bool low_inclusive,
                                             double high, bool high_inclusive, const SnapshotStamp& at);
Result<std::vector<uint64_t>> scan_i64_range(const SortedRun& run, uint16_t column_id, int64_t low, int64_t high,
                                             const SnapshotStamp& at);

}  // namespace rerazuder::core
