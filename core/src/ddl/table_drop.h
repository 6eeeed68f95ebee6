#pragma once

// Dropping a table, live or being built, in the DDL frame of a table
// definition: the entry becomes a tombstone at the change's epoch and
// everything that goes with the table (triggers on it, its materialized view,
// its row-security records and the grants on it) goes too; an object that
// still names the table (another table's foreign key, an incremental view,
// a procedure step, another trigger's program) refuses the drop. The change
// is logged (the DropTable record, the catalog snapshot, the commit
// markers), synced, saved and installed, the table unmounted, and the epoch
// published. No file is touched: the table's directory stays for snapshots
// that still read it and goes once the catalog no longer names it live.

#include <cstdint>
#include <string>

#include "core/src/database/database.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/error.h"

namespace rerazuder::core {

// Drops the building table `name` when `building`, else the live table
// `name`; returns the drop's epoch. Refusals, with nothing written: the `ddl`
// permission; the poisoned database; NotFound "table {} not found"; InvalidArgument "table {} is still
// referenced by {}"; Conflict "security catalog version space is
// exhausted"; `commit_point`'s error (it runs once, under the log lock,
// before the first record). Past the first append the frame's outcomes hold
// (CommitOutcomeUnknown, DurableCommit, poisoning). A live table's drop is
// recorded in the command log; a building table's is not.
Result<std::uint64_t> drop_table(const Database& database, const std::string& name, bool building,
                                 const DurableWriteHook& commit_point = {});

}  // namespace rerazuder::core
