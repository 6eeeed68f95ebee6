#pragma once

// Run files a crash left behind. A flush or a compaction writes its run file
// before the manifest names it, so a crash between the two leaves a file in
// `_runs` that no manifest names and no reader ever opens; the next open
// takes its id into account but nothing would ever remove it. Once table
// recovery has joined the runs the log names (spilled runs adopted or
// retired), every canonical "r-{id}.sr" in a table's `_runs` that the table
// names neither as live nor as retired is such a leftover.

#include "core/src/database/mounted_tables.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// Removes the table's leftover run files. Best effort, like the removal of
// `_txn` leftovers: a file that cannot be listed or removed stays where it is
// and fails nothing. Returns how many were removed.
std::uint64_t remove_unpublished_run_files(const TableEngine& table);

// The same for every mounted table, each under its table lock.
void remove_unpublished_run_files(const MountedTables& tables);

}  // namespace rerazuder::core
