#pragma once

// Scans of an opened run at a read point: the rows visible there, and range
// scans of one Float64 or Int64 column over them that skip the pages whose
// statistics rule the range out (range_page_walk.h).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/memtable/read_point.h"
#include "core/src/sorted_run/access/row_access.h"
#include "core/src/sorted_run/sorted_run.h"

namespace rerazuder::core {

// The visible rows of a run: ascending positions and the row id at each.
struct RunScan {
    std::vector<uint64_t> positions;
    std::vector<uint64_t> row_ids;
};

Result<RunScan> scan_run(const SortedRun& run, const SnapshotStamp& at);

// How a read point sees a run, judged from its header alone. A run holding
// one live version per row id (no tombstone) is read by position when every
// row's epoch is known to be at or before the read epoch: a flushed run
// created by then, or a commit's run whose assigned epoch the read point has
// reached; a row's own commit timestamp, where it has one, is still compared
// (`Positions`). A commit's run assigned a later epoch shows no row (`None`):
// each of its rows carries that epoch. Any other run is read through the
// version choice (`Versions`). Whether a row is shadowed by a newer version
// elsewhere (the memtable, another run) is the caller's to judge.
enum class RunSight : uint8_t { Versions, None, Positions };
RunSight run_sight(const SortedRun& run, const SnapshotStamp& at);

// Whether the read point sees every row of the run, each live: a run it
// reads by position (run_sight) whose newest commit timestamp it has
// reached. Decided without reading a row.
Result<bool> run_wholly_visible(const SortedRun& run, const SnapshotStamp& at);

// Some rows of a run by page: the positions within each page, pages and
// positions ascending, and the row id at each, in the same order.
struct RunSelection {
    std::vector<PageSelection> pages;
    std::vector<uint64_t> row_ids;
};

// The rows among `row_ids` (ascending, each once) that a run holding one
// live version per row id shows at the read point, found by decoding only
// the row-id pages whose bounds can hold them; empty for a run that shows no
// row (RunSight::None). None when the run is read through the version choice
// (RunSight::Versions): the caller reads it so.
Result<std::optional<RunSelection>> select_unique_run_rows(const SortedRun& run, std::span<const uint64_t> row_ids,
                                                           const SnapshotStamp& at);
Result<std::vector<uint64_t>> visible_positions(const SortedRun& run, const SnapshotStamp& at);
// Row ids of the visible rows whose value lies in the range, in position order.
Result<std::vector<uint64_t>> scan_f64_range(const SortedRun& run, uint16_t column_id, double low, bool low_inclusive,
                                             double high, bool high_inclusive, const SnapshotStamp& at);
Result<std::vector<uint64_t>> scan_i64_range(const SortedRun& run, uint16_t column_id, int64_t low, int64_t high,
                                             const SnapshotStamp& at);

}  // namespace rerazuder::core
