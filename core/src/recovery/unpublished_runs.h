#pragma once

// Run files a crash left behind. A flush or a compaction writes its run file
// before the manifest names it, so a crash between the two leaves a file in
// `_runs` that no manifest names and no reader ever opens; the next open
// takes its id into account but nothing would ever remove it. Once table
// recovery has joined the runs the log names (spilled runs adopted or
// retired), every canonical "r-{id}.sr" in a table's `_runs` that the table
// names neither as live nor as retired is such a leftover.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/src/database/mounted_tables.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// Removes the table's leftover run files. Best effort, like the removal of
// `_txn` leftovers: a file that cannot be listed or removed stays where it is
// and fails nothing. Returns how many were removed.
// `listed`: the names `_runs` held when the open's mount listed it, taken
// in place of a listing now (none: it is listed here). A file added since
// is this open's own and stays; a name is removed only when the table, as it
// stands now, names it neither as live nor as retired.
std::uint64_t remove_unpublished_run_files(const TableEngine& table,
                                           const std::vector<std::string>* listed = nullptr);

// Table id -> the names its `_runs` held when the mount listed it.
using RunDirNames = std::map<std::uint64_t, std::vector<std::string>>;

// The same for every mounted table, each under its table lock; a table in
// `listed` takes its listing from there.
void remove_unpublished_run_files(const MountedTables& tables, const RunDirNames* listed = nullptr);

}  // namespace rerazuder::core
