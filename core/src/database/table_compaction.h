#pragma once

// Compaction and retired-run removal of a mounted table as the database runs
// them: under the table's lock, on the table's own copy of its state, keeping
// what live snapshot pins and the history-retention window still read.

#include <cstddef>
#include <cstdint>
#include <set>

#include "core/src/database/database_core.h"
#include "core/src/database/table_handle.h"
#include "core/src/error.h"
#include "core/src/sorted_run/run_format.h"

namespace rerazuder::core {

// The table's live run count before and after a compaction.
struct TableCompactionCounts {
    std::size_t runs_before = 0;
    std::size_t runs_after = 0;

    // Whether the runs were merged: a table with fewer than two runs is left
    // as it was.
    bool compacted() const { return runs_before >= 2; }
};

// The database's history horizon (the oldest pinned or retained epoch):
// what a compaction keeps readable.
std::uint64_t compaction_retention_floor(const DatabaseCore& core);

// Compacts the table's runs with the retention floor at
// compaction_retention_floor. The errors are compact_table_runs's.
Result<TableCompactionCounts> compact_mounted_table(const DatabaseCore& core, const TableHandle& handle);

// Removes the table's retired runs that no reader can need: retired at or
// before the oldest pinned epoch (the visible epoch when nothing is pinned),
// not among `pinned_run_ids` and held by no open cursor (the core's reader
// run holds, read under the table lock). Returns how many were removed.
Result<uint64_t> remove_mounted_retired_runs(const DatabaseCore& core, const TableHandle& handle,
                                             const std::set<RunId>& pinned_run_ids);

}  // namespace rerazuder::core
