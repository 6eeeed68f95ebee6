#pragma once

// Removal of retired runs: the files of runs a compaction replaced are
// deleted once no reader can still open them, and the manifest stops naming
// them. Only files named "r-{id}.sr" directly in the table's `_runs`
// directory are ever deleted, and a run whose file could not be deleted stays
// listed, so the next removal tries again and no file is left that no
// manifest names.

#include <cstdint>
#include <set>

#include "core/src/error.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// Deletes the run's file from the table's `_runs` directory (through the
// table's directory handle when it has one). A file already gone counts as
// deleted. Io when the file cannot be deleted (a directory or a link under
// that name is refused and left in place).
Result<void> remove_run_file(const TableEngine& table, RunId run_id);

// Whether the next open may look for the run's file: the log names a spilled
// run in its commit record, which recovery checks above the table's flushed
// epoch unless the manifest still lists the run. A run's commits all lie at
// or below the epoch it was retired at (a compaction merges only published
// commits, a truncate retires only earlier runs), so a run retired at or
// below the flushed epoch is never looked for again; above it, the run's
// header tells a spilled run (written before its commit epoch was known)
// from a flushed or compacted one. A file that is gone needs no keeping; one
// that cannot be read is kept.
bool log_may_name_run(const TableEngine& table, const RetiredRun& retired);

// Deletes the retired runs that no reader needs: retired at or before
// `oldest_pinned_epoch`, not in `pinned_run_ids` (runs that open snapshots
// hold), not live and not one the log may name (log_may_name_run: such a
// run stays until a flush covers it). Returns how many were deleted. When any was, the
// manifest is written at the table's visible epoch; its failure is returned
// with the retired list already shortened in memory (the next manifest
// write carries it). A run whose deletion failed stays in the list.
Result<uint64_t> remove_retired_runs(TableEngine& table, uint64_t oldest_pinned_epoch,
                                     const std::set<RunId>& pinned_run_ids);

}  // namespace rerazuder::core
