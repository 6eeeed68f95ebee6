#pragma once

// The table-log side of a checkpoint: a flush record saying which epoch the
// table's files now cover, and, for a table with its own log, a fresh
// segment so that later commits do not extend the one just checkpointed.

#include <cstdint>

#include "core/src/error.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

inline constexpr uint64_t kMaxTableLogSegment = 4294967295ULL;

// Writes the flush record (transaction id 0) to the table's sink: under the
// log's lock for a shared sink; written, flushed and forced to disk for the
// table's own log. Then records `epoch` as flushed and, for the table's own
// log, starts the next segment "seg-{:06}.wal" in `_wal`, continuing the
// sequence. A detached sink fails with ReadOnlyReplica; a full segment
// namespace with Full "WAL segment namespace exhausted". A failed roll-over
// keeps the old writer.
Result<void> checkpoint_table_log(TableEngine& table, uint64_t epoch);

}  // namespace rerazuder::core
