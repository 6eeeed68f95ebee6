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

#include "core/src/commit/packed_run_rows.h"
#include "core/src/commit/row_preparation.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/row.h"
#include "core/src/sorted_run/run_records.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_writes.h"
#include "core/src/wal/wal_record.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

// The encoded bytes of every SpilledRows record of one commit (256 MiB).
inline constexpr std::uint64_t kSpilledTransactionLimit = 268'435'456;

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
    // In insert order, row ids ascending, encoded as the log's records;
    // stamped with the commit epoch once it is known, then handed to the log.
    PackedRunRows rows;
    // What the rows change in their table once installed, made as the rows
    // are packed: the rows themselves are in the log by then.
    RunRowKeys keys;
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
// stretches: read from the runs' keys, so valid while `runs` is unchanged.
std::map<std::uint64_t, RunRowIds> staged_run_row_ids(std::span<const StagedRun> runs);

// A commit's SpilledRows records, each made as the log takes it: a record
// is held in the log's form only while it is appended, the rest of the rows
// as the runs hold them. Valid while the runs are.
class SpilledRecords {
public:
    std::size_t size() const { return at_.size(); }
    // Record `i`, in order (each run's records in turn), its bytes moved out
    // of its run; each is taken once.
    Op take(std::size_t i);

private:
    friend Result<SpilledRecords> stamp_spilled_rows(std::span<StagedRun> runs, std::uint64_t epoch,
                                                     std::uint64_t& total, const CancellationScope* cancel);
    struct At {
        StagedRun* run = nullptr;
        std::size_t record = 0;
    };
    std::vector<At> at_;
};

// Under the sequencer: stamps every run's rows with `epoch` and lists per
// run its records (the rows cut, in order, into SpilledRows records of at
// most kSpilledChunkLimit encoded bytes as they were packed). Every limit is
// judged before any record is made, in record order: `total` carries the
// encoded bytes of the commit's records so far; ResourceLimitExceeded
// "spilled WAL transaction bytes" once it passes kSpilledTransactionLimit,
// "spilled WAL row bytes" for a row that does not fit a record alone. Other
// "spilled rows were already logged" when a run's records were handed on
// before; the scope's error.
Result<SpilledRecords> stamp_spilled_rows(std::span<StagedRun> runs, std::uint64_t epoch, std::uint64_t& total,
                                          const CancellationScope* cancel);

// As stamp_spilled_rows, with every record made and appended to `out`.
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
