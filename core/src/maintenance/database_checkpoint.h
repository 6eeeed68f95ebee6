#pragma once

// The checkpoint of the whole database: every mounted table of the shared
// log whose commits the log alone holds writes them out (its mutable run as
// a sorted run whatever the flush threshold, its flushed epoch raised to the
// checkpoint epoch), then the closed log segments those files now cover are
// trimmed. It runs when the database closes (the active segment then
// closed and trimmed too when large) and when the log has grown by
// kCheckpointLogSegments segments, so the log's size and the replay of the
// next open stay bounded whatever the tables' sizes. A failure loses
// nothing: the log keeps whatever the files do not hold.
//
// Locks: admission; each table's lock alone, one at a time, in ascending
// table id; then the log trim's (trim_covered_log).

#include <cstdint>
#include <memory>
#include <set>

#include "core/src/database/database_core.h"
#include "core/src/error.h"

namespace rerazuder::core {

// How many segments the log grows by before a commit checkpoints the
// database.
inline constexpr std::uint64_t kCheckpointLogSegments = 8;

class TableEngine;
class TableIndexMaintenance;

// The index maintenance a checkpoint runs: the database's, else the primary
// key's alone.
std::shared_ptr<const TableIndexMaintenance> checkpoint_index_maintenance(const DatabaseCore& core);

// A table on the database's log that is neither read-only nor poisoned: the
// one kind the database checkpoint writes (a table with a log of its own
// writes its manifest at every commit).
bool on_database_log(const TableEngine& table);

// Returns how many log segments were trimmed. Tables in `already_written`
// (just checkpointed by the caller) are passed over. Errors: the
// admission's, the first failed table checkpoint's (later tables are left as
// they were), the trim's.
Result<std::uint64_t> checkpoint_database(const DatabaseCore& core, const std::set<std::uint64_t>& already_written = {});

// checkpoint_database of a closing database: its active segment is closed
// first when large (ActiveSegment::CloseWhenLarge), so what the tables'
// files now cover is trimmed from it too.
Result<std::uint64_t> checkpoint_database_at_close(const DatabaseCore& core);

// checkpoint_database when the log has grown past the bound: on the first
// look in an open, more than kCheckpointLogSegments closed segments; later,
// an active segment that many past the one of the last checkpoint. One
// caller at a time runs it; the others go on. Never fails: the caller's
// commit is done, and a checkpoint that cannot run leaves the log as it was.
void checkpoint_database_if_log_grew(const DatabaseCore& core);

}  // namespace rerazuder::core
