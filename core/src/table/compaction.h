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

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_engine.h"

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

}  // namespace rerazuder::core
