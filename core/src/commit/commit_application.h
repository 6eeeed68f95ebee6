#pragma once

// A durable commit installed into its tables: each table of the plan, in
// plan order and locked alone, takes its puts, deletions and truncate
// through copy-on-write access and drops the cached results they made
// stale; then the run manifest of every table whose runs, checkpoint or
// other recorded storage the commit changed is written for the commit
// epoch. A commit of rows alone writes no manifest: the log holds them and
// the next open replays them and reconciles the counters.
// Every table is attempted whatever failed before; the first failure is
// returned (the caller then poisons the database, since the commit is
// durable and the next open replays it). A table's staged runs are
// installed after its other operations.

#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "core/src/commit/commit_records.h"
#include "core/src/commit/staged_runs.h"
#include "core/src/database/table_handle.h"
#include "core/src/error.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

// The plan's rows move into the tables: the plan keeps its table ids and op
// kinds only.
Result<void> apply_commit_to_tables(std::span<TableApply> plan,
                                    const std::map<std::uint64_t, TableHandle>& table_handles, std::uint64_t epoch,
                                    types::HlcTimestamp commit_ts, std::span<const StagedRun> staged_runs = {});

}  // namespace rerazuder::core
