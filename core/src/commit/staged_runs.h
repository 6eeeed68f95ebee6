#pragma once

// A commit's large inserts held as run files (one per table), from the move
// into the tables' run directories to their installation in the tables: the
// move with its undo, the row ids the runs insert, their rows cut into
// `SpilledRows` log records under the log's size limits, the `AddedRun`
// entries of the commit marker, and the run installed in its table once the
// commit is durable.
//
// A staged run passes: written in the transaction's staging directory
// (spill_staging.h) -> moved to its table's run directory -> kept for good at
// the decision point -> installed after the commit point. Before the decision
// point any failure moves the file back into the staging directory.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/commit/row_preparation.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/row.h"
#include "core/src/sorted_run/run_records.h"
#include "core/src/table/table_engine.h"
#include "core/src/wal/wal_record.h"
#include "types/src/hlc/hlc_timestamp.h"

namespace rerazuder::core {

// The encoded bytes of one SpilledRows record (24 MiB).
inline constexpr std::uint64_t kSpilledChunkLimit = 25'165'824;
// The encoded bytes of every SpilledRows record of one commit (256 MiB).
inline constexpr std::uint64_t kSpilledTransactionLimit = 268'435'456;

// One SpilledRows record's rows, encoded before the sequencer with a zero
// commit epoch that encode_spilled_rows writes in place (the epoch is the
// second u64 of each row's encoding).
struct EncodedSpilledChunk {
    // The record's exact encoded length; `bytes` is empty when the run has a
    // row too large for any record (the commit fails on it).
    std::uint64_t length = 0;
    std::vector<std::uint8_t> bytes;
    // Where each row's encoding starts in `bytes`.
    std::vector<std::uint32_t> row_offsets;
};

// A run's log records made ahead (encode_staged_run_logs).
struct EncodedSpilledRows {
    // In row order: the records before any row too large for one alone.
    std::vector<EncodedSpilledChunk> chunks;
    // That row's record length alone, 0 when every row fits.
    std::uint64_t oversized_record = 0;
    // Set once the records were handed to the log: they are moved out.
    bool taken = false;
};

struct StagedRun {
    std::uint64_t table_id = 0;
    std::uint64_t run_id = 0;
    // The run file's name, "r-{run id}.sr", in the staging directory and
    // then in the runs directory.
    std::string file_name;
    // The table's directory and, under it, the staging directory
    // "_txn/{transaction id}", removed through the handle once the run has
    // moved.
    std::shared_ptr<const DurableDir> table_dir;
    std::string staging_rel;
    // Handles on the staging directory and the table's `_runs`: the run is
    // written and moved relative to them, never by path.
    std::shared_ptr<const DurableDir> staging_dir;
    std::shared_ptr<const DurableDir> runs_dir;
    // In insert order, row ids ascending; stamped with the commit epoch once
    // it is known.
    std::vector<Row> rows;
    // None until encode_staged_run_logs made the run's records.
    std::optional<EncodedSpilledRows> logged;
    // As the run writer returned it: row count, row-id range, content hash.
    RunHeader header;
    // Per insert of the table left in the commit's write list, in write
    // order, how many of the run's rows it stands for (write_large_inserts
    // merges each stretch of covered inserts into one); empty when each
    // insert stands for one row.
    std::vector<std::size_t> insert_stretches;
};

// The run files moved into place, in move order. Destroyed while armed it
// renames them back, last first, ignoring failures.
class MovedRuns {
public:
    MovedRuns() = default;
    MovedRuns(MovedRuns&& other) noexcept;
    MovedRuns& operator=(MovedRuns&&) = delete;
    MovedRuns(const MovedRuns&) = delete;
    MovedRuns& operator=(const MovedRuns&) = delete;
    ~MovedRuns();

private:
    friend Result<MovedRuns> move_staged_runs(std::span<const StagedRun> runs);
    friend void finish_staged_run_moves(MovedRuns& moved);

    struct Move {
        std::string file_name;
        std::shared_ptr<const DurableDir> staging_dir;
        std::shared_ptr<const DurableDir> runs_dir;
        std::shared_ptr<const DurableDir> table_dir;
        std::string staging_rel;
    };
    std::vector<Move> moves_;
    bool armed_ = true;
};

// Renames every run file from its staging directory to its runs directory,
// in order, through the directories' handles, each rename durable and
// refused when the target exists: an existing run file is never replaced.
// Io for a failed rename, with the runs moved so far moved back.
Result<MovedRuns> move_staged_runs(std::span<const StagedRun> runs);

// At the decision point: disarms first, then removes each moved run's
// staging directory (now empty), ignoring failures.
void finish_staged_run_moves(MovedRuns& moved);

// Per table, the row ids its run inserts, in row order, with its inserts'
// stretches.
std::map<std::uint64_t, RunRowIds> staged_run_row_ids(std::span<const StagedRun> runs);

// Before the sequencer, with no lock held: each run's rows encoded, side by
// side, as the records encode_spilled_rows appends (with a zero epoch), so
// that the sequencer only writes the epoch into them. The limits are not
// judged here: encode_spilled_rows judges them in the same order.
// Errors: the scope's, polled every 256 rows; Other "spilled rows encoded to
// another length than measured".
Result<void> encode_staged_run_logs(std::span<StagedRun> runs, const CancellationScope* cancel);

// Under the sequencer: stamps every run's rows with `epoch` and appends to
// `out` per run its rows cut, in order, into SpilledRows records of at most
// kSpilledChunkLimit encoded bytes (those encode_staged_run_logs made, the
// epoch written into them, else encoded now). Other "spilled rows were
// already logged" when a run's records were handed on before. `total` carries the encoded bytes of the
// commit's records so far. ResourceLimitExceeded "spilled WAL row bytes" for
// a row that does not fit a record alone, "spilled WAL transaction bytes"
// once the total passes kSpilledTransactionLimit; the scope's error, polled
// every 256 rows.
Result<void> encode_spilled_rows(std::span<StagedRun> runs, std::uint64_t epoch, std::uint64_t& total,
                                 const CancellationScope* cancel, std::vector<Op>& out);

// The commit marker's entries, one per run.
std::vector<AddedRun> added_runs_of(std::span<const StagedRun> runs);

// After the commit point, with the table locked for writing: the run joins
// the table's run list at `epoch` and its rows are accounted (apply_run_rows).
// When the same commit truncated the table, its checkpoint epoch rises to
// `epoch`, so that the next open does not replay the truncate over the run.
Result<void> install_staged_run(TableEngine& table, const StagedRun& run, std::uint64_t epoch,
                                types::HlcTimestamp commit_ts, bool truncated);

}  // namespace rerazuder::core
