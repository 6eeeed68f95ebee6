#pragma once

// The table checkpoint: commits the table's pending standalone writes and,
// once the mutable run with the committed memtable rows would hold
// `flush_threshold_bytes` of estimated row bytes, writes both as a new sorted
// run (read where they lie, never copied) and brings the table's files up to
// date, else moves the memtable rows into the mutable run. In order: the run
// file, the log's flush record (with a new segment for a table's own log),
// the manifest naming the run, the run-range indexes, the global index, the
// run-lookup directory. Every checkpoint ends by refreshing the table's read
// view (refresh_open_runs), so readers of the new state find its runs open.
//
// Until the manifest is replaced the files describe the old state and the log
// still holds every committed row, so a failure or crash at any step loses
// nothing: the run file is an orphan the next open passes over, and recovery
// replays the log past the manifest's flushed epoch. A failed checkpoint
// poisons nothing; the in-memory state keeps the new run and the next
// checkpoint publishes it again.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/src/epochs/commit_durability.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_run_keys.h"

namespace rerazuder::core {

// Publishes the global index of the table's current state through the
// database's index maintenance once the table's indexes are ready. Every
// failure is dropped: the indexes stay usable in memory. The fault point
// "index.publish.before" stops it before anything is written.
void publish_global_index(TableEngine& table, const TableIndexMaintenance& maintenance);

// What follows a new run set's manifest: the global index, then, past
// `fault_point` ("index.publish.after" for a checkpoint), the run-lookup
// directory. Nothing is reported: a step that fails ends the sequence, the
// table keeps no directory and lookups probe the runs until the next
// publication.
void publish_table_indexes(TableEngine& table, const TableIndexMaintenance& maintenance,
                           std::string_view fault_point);

// Builds the run-lookup directory of the table's current runs, writes it as
// the shard set in `_runs` and stores it with the run set's fingerprint. On
// any failure the table keeps no directory, only the new fingerprint marked
// invalid, and counts a directory fallback: lookups probe the runs until the
// next publication. Errors: a run that cannot be read, Io for the fault
// point "manifest.publication", Io for a failed shard write (fault points
// "directory.temp_write", "directory.sync", "directory.rename").
Result<void> publish_run_lookup(TableEngine& table);

// When a checkpoint writes the table's rows out as a sorted run.
enum class CheckpointFlush : uint8_t {
    // Once the mutable run holds the table's flush threshold.
    AtThreshold,
    // Whenever the log alone holds some of the table's commits: the mutable
    // run holds rows, or the flushed epoch lies below the checkpoint epoch
    // (the manifest is then written with no new run).
    Covering,
};

// What a committer saw of a table under its lock just before its commit,
// while the table's indexes were ready: its write count and schema.
struct IndexesReadyBeforeCommit {
    uint64_t write_count = 0;
    uint64_t schema_id = 0;
};

// Whether the table's indexes lack only what one commit of its own left
// out since `before`: exactly one write followed (that commit) under the
// same schema, and the schema keeps no row-maintained index. Every commit
// keeps the primary-key index whole, whether it went to the memtable or
// installed a run; what such a commit leaves is the run-range indexes and
// the global index.
bool indexes_lack_only_own_commit(const TableEngine& table, const IndexesReadyBeforeCommit& before);

// Returns the checkpoint epoch: the epoch of the pending writes it
// committed, else the table's latest visible epoch. Errors: the commit's own
// errors unchanged (ReadOnlyReplica, a poisoned table, an exhausted
// transaction id space, ...); an index rebuild's or the scope's error (the
// indexes stay not ready); a failure of the run, log, manifest or run-range
// step, as DurableCommit "commit {epoch} is durable: {error}" when pending
// writes were committed by this call, else unchanged. A failed global index
// or run-lookup publication does not fail the checkpoint. With
// `ready_before` for which indexes_lack_only_own_commit holds, indexes that
// are not ready are completed without reading the rows back.
Result<uint64_t> checkpoint_table_scoped(TableEngine& table, const TableIndexMaintenance& maintenance,
                                         const CancellationScope* scope,
                                         CheckpointFlush flush = CheckpointFlush::AtThreshold,
                                         std::optional<IndexesReadyBeforeCommit> ready_before = std::nullopt);

// The checkpoint a statement runs, writing out everything the log alone
// holds (CheckpointFlush::Covering): 0 when the table holds no pending write
// and nothing in memory (`hook` is not called). Otherwise `hook` is called
// once, after the last cancellation check and before anything is committed
// or written; its error is returned with nothing changed. Errors before the
// hook: a table that is not writable (poisoned, a replica), the index
// load's, the scope's; after it, checkpoint_table_scoped's.
Result<uint64_t> checkpoint_table_with_hook(TableEngine& table, const TableIndexMaintenance& maintenance,
                                            const CancellationScope& scope, const DurableWriteHook& hook);

// checkpoint_table_scoped with no scope.
Result<uint64_t> checkpoint_table(TableEngine& table, const TableIndexMaintenance& maintenance);

// Whether the table holds no pending write, nothing in memory, no run and
// no published index (a new table, and every table a creation makes): its
// checkpoint only moves its flushed epoch, and the manifest it publishes
// names nothing else on file.
bool checkpoint_holds_nothing(const TableEngine& table);

// Writes everything the mutable run holds as one new level-0 sorted run and
// registers it in the table state. A failed write loses nothing: the mutable
// run is emptied only once the run file is in place.

// The next run id; Full "run-id namespace exhausted" once the space is used.
Result<uint64_t> allocate_run_id(TableEngine& table);

// The writer options of a new level-0 run of the table's rows, sealed with
// `keys` (which must outlive the write): the memtable flush's, also used for
// a commit's large insert.
RunWriteOptions level0_run_write_options(const Schema& schema, const TableRunKeys& keys, uint64_t run_id,
                                         uint64_t epoch_created);

// Moves every memtable version, sorted, into the mutable run's active layer.
void drain_memtable_to_mutable_run(TableEngine& table);

// Nothing to do for an empty mutable run (no run id is used). The new run is
// not yet in the published manifest: the checkpoint publishes it.
Result<void> flush_mutable_run(TableEngine& table, uint64_t epoch_created);

// The table-log side of a checkpoint: a flush record saying which epoch the
// table's files now cover, and, for a table with its own log, a fresh
// segment so that later commits do not extend the one just checkpointed.

inline constexpr uint64_t kMaxTableLogSegment = 4294967295ULL;

}  // namespace rerazuder::core
