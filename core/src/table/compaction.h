#pragma once

// Compaction of a table's runs: every live run whose commits are published
// (created at or below the visible epoch) is merged into one new level-1 run,
// created at the visible epoch, that keeps, per row, only the versions a
// reader at or above the retention floor can still see. The run of a commit
// applied but not yet published, the mutable run and the memtable are not
// touched: their versions are newer than every merged one.
//
// Publication order: the new run file (published whole through the durable
// layer), then the manifest naming it with the old runs retired at the
// current epoch, then the indexes, the global index and the run-lookup
// directory. Until the manifest is replaced the files describe the old run
// set, which reads the same rows; the old run files stay on disk as retired
// runs until no reader can need them (remove_retired_runs).

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/memtable/row_version.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_indexes.h"

namespace rerazuder::core {

// `retention_floor`: the oldest epoch a reader may still read the table at;
// none when only the newest versions are read. With fewer than two runs to
// merge nothing is done (no run id is used). Errors before the manifest step leave
// the table as it was, apart from a used run id: the run's open and read
// errors, Full "run-id namespace exhausted", the write's errors, the scope's
// cancellation. After the table's run set changed in memory:
// CommitOutcomeUnknown "compaction manifest publication failed: {}" (the
// table is poisoned); after the manifest is in place, DurableCommit
// "compaction committed but index rebuild failed: {}" (the compaction
// stays). A failed global index or run-lookup publication is not reported.
// Fault points "compaction.run_write" and "compaction.manifest" fail the
// step they name; "compaction.replacement_publication" fails the run-lookup
// publication (lookups probe the runs).
Result<void> compact_table_runs(TableEngine& table, const TableIndexMaintenance& maintenance,
                                std::optional<uint64_t> retention_floor, const CancellationScope* scope = nullptr);

// compact_table_runs as a maintenance statement runs it: `gate` is asked
// once the merged run is written and before the table's run set changes (a
// refusal: Cancelled, the new run file removed, the table as it was). The
// outcome is changed with a receipt, the epoch the old runs were retired
// at, exactly when the runs were merged; with fewer than two runs to merge
// nothing is done and the gate is not asked.
Result<MaintenanceOutcome> compact_table_with_gate(TableEngine& table, const TableIndexMaintenance& maintenance,
                                                   std::optional<uint64_t> retention_floor,
                                                   const CancellationScope& scope, PublicationGate& gate);

// Which versions of one row a compaction keeps so that every reader at or
// above the retention floor sees what it saw before: every version above the
// floor, and of the versions at or below it only the one a reader at the
// floor sees, unless that one is a deletion marker (nothing older survives
// for it to hide). Without a floor only the newest version survives, and a
// row whose newest version is a deletion marker disappears.

// `versions`: one row's versions sorted by epoch, in stored order among
// equal epochs (the later of two equally new versions wins). The result
// keeps that order.
std::vector<RowVersion> retain_versions(std::span<const RowVersion> versions, std::optional<uint64_t> floor);

// Removal of retired runs: the files of runs a compaction replaced are
// deleted once no reader can still open them, and the manifest stops naming
// them. Only files named "r-{id}.sr" directly in the table's `_runs`
// directory are ever deleted, and a run whose file could not be deleted stays
// listed, so the next removal tries again and no file is left that no
// manifest names.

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
