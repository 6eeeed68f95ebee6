#pragma once

// Which closed log segments a trim may delete without losing anything an
// open would still replay. Recovery replays a committed transaction's
// catalog records above the epoch of the CATALOG file and its row records
// above each table's durable checkpoint (the flushed epoch of its manifest
// on disk), so a segment may go only when every transaction it holds is
// covered by those files: committed at or below the bounds that apply to
// its records, aborted, or left without an outcome by an earlier open. A
// transaction of this open without an outcome yet is never covered.
//
// The bounds are read before the log lock is taken and only grow, so a
// commit appended after they were read lies above them and its segment
// stays: no commit can slip in between the decision and the removal.

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "core/src/wal/recovery_plan.h"

namespace rerazuder::core {

// What the database's files already hold.
struct LogCoverage {
    // Every catalog change up to this epoch is in the CATALOG file.
    uint64_t catalog_epoch = 0;
    // Live table id -> the flushed epoch of its manifest on disk. A table
    // not listed was dropped (its rows are no longer replayed) or created
    // after the bounds were read (its creation lies above catalog_epoch).
    std::map<uint64_t, uint64_t> table_checkpoints;
    // Transaction ids whose high 32 bits are below this belong to earlier
    // opens: one of them without an outcome never committed.
    uint64_t open_number = 0;
};

// How many of `segments` (oldest first, the active one included) may be
// deleted from the front: the closed, covered segments before the first
// that is not, and never one of the newest `retain` closed segments. The
// commit times a removed segment carries are the trim's to keep: it raises
// the clock floor past them first (replication_files.h).
std::size_t covered_segment_prefix(std::span<const SegmentRecords> segments, uint64_t active_segment,
                                   uint64_t retain, const LogCoverage& coverage);

}  // namespace rerazuder::core
