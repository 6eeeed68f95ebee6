#pragma once

// A commit's large inserts written as run files before it is sequenced. A
// table whose inserts in the commit are estimated (staged_insert_bytes) above
// the database's spill threshold gets its rows prepared under its lock (a
// run id, row ids, the rows checked against the schema) and then, with no
// lock held, written as one level-0 run "r-{run id}.sr" in the directory
// `_txn/{transaction id}` of the table. Those inserts then skip row
// preparation, the Put records and the memtable: their rows reach the log as
// SpilledRows records and the table as the run.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "core/src/commit/core_transaction.h"
#include "core/src/commit/staged_runs.h"
#include "core/src/database/database_core.h"
#include "core/src/database/table_handle.h"
#include "core/src/epochs/run_writers.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"

namespace rerazuder::core {

class StagedInsertPack;

// The bytes a staged insert is taken to hold when the spill threshold judges
// it: its row's estimate (estimate_row_bytes) plus the write-list entry and
// the cells it is staged as. Those are held however the insert commits, and
// for rows of a few narrow columns they are most of the row: judged by the
// row's estimate alone, a million two-integer rows (48 MB) stayed under the
// default 64 MiB and went through the memtable and a flush.
std::uint64_t staged_insert_bytes(std::span<const Cell> cells);

class TableEngine;

// The estimate past which a table's inserts of one commit are written as a
// run: the database's spill threshold or, for a committer that flushes the
// table after its commit, the table's flush threshold where that is lower
// (never below the default one). That flush would write such rows out as a
// run anyway, after they were logged one by one and put in the memtable.
std::uint64_t table_spill_threshold(const DatabaseCore& core, const TableEngine& table, bool flushes_after_commit);
// table_spill_threshold for the transaction's committer.
std::uint64_t table_spill_threshold(const CoreTransaction& txn, const TableEngine& table);

struct SpilledInserts {
    // Registered with the core's run writers from before the first staging
    // directory is created until the commit ends.
    std::optional<RunWriters::Registration> registration;
    // In ascending table id.
    std::vector<StagedRun> runs;
    // The tables whose every insert of the commit is in their run.
    std::set<std::uint64_t> tables;
};

// Over the normalized writes, with the written tables' handles (their
// primary-key indexes loaded). A table's inserts are written as a run when
// their estimate is strictly above its table_spill_threshold (of
// `flushes_after_commit`), unless a truncate of the
// same commit follows one of them (the truncate would empty them, and a run
// is installed after the table's other writes) or one of them takes over a
// primary key (a replaced row's deletion must reach the log).
// Covered inserts are merged: each stretch of consecutive covered inserts of
// one table is left in `writes` as its first insert, with an empty cell
// list, and the run notes how many inserts it stands for. Errors: Io or the run
// writer's for the staging directory and the file, Full "run-id namespace
// exhausted" and "row-id namespace exhausted", Other "transaction put index
// no longer references a put", the schema's refusal of a row, the scope's;
// run and row ids taken by a failed commit are not given back.
// With `pack` (judged by packed_inserts_commit_as_run), the write standing
// for its rows is written as their run, unless the table's schema changed
// since they were checked or one of them takes over a key: then they are
// listed in `writes` again first.
Result<SpilledInserts> write_large_inserts(const DatabaseCore& core, std::uint64_t txn_id,
                                           std::vector<StagedWrite>& writes,
                                           const std::map<std::uint64_t, TableHandle>& table_handles,
                                           const CancellationScope* cancel, StagedInsertPack* pack = nullptr,
                                           bool flushes_after_commit = false);

}  // namespace rerazuder::core
