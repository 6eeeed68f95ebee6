#pragma once

// Trimming the shared log of an open database: closed segments are deleted
// only when the database's files already hold everything in them that an
// open would replay (covered_segment_prefix). The bounds are read first,
// with no lock held across two tables: the catalog's epoch under the
// catalog-publication lock (shared, so a publication is either wholly
// before it, CATALOG written, or after it), then each live table's flushed
// epoch from its manifest on disk under that table's lock alone. The
// decision and the removal then run under the log mutex. Commits go on
// meanwhile: whatever they append lies above the bounds already read, so
// its segment stays whether or not it closes before the removal.

#include <cstdint>

#include "core/src/database/database_core.h"
#include "core/src/error.h"
#include "core/src/wal/log_trim.h"

namespace rerazuder::core {

// How many closed segments storage reclamation keeps besides the active one,
// unless asked otherwise.
inline constexpr std::uint64_t kDefaultWalSegmentsToKeep = 2;
// The checkpoint keeps none: change capture reads only what the log still
// holds and reports a position trimmed past as incomplete history, and the
// clock floor keeps the commit times, so a covered segment serves nothing
// but the size of the log and of the next open's read.
inline constexpr std::uint64_t kCheckpointSegmentsToKeep = 0;

// A close's checkpoint also closes an active segment of at least this many
// bytes, so the next open reads none of what it covers and the log takes no
// room for it; a shorter one is left to the next open that writes, which
// starts a new segment at its first frame, and spares each small close a
// rotation's flushes. From 64 KiB on, each later open's reading and
// checking of the segment outweighs the one rotation; a new database's log
// (its creation alone) stays below it.
inline constexpr std::uint64_t kCloseActiveSegmentBytes = 64 << 10;

// What a trim does with the active segment first.
enum class ActiveSegment { Keep, CloseWhenLarge };

// Whether more than `segments_to_keep` closed segments exist (under the log
// mutex).
Result<bool> log_trim_due(const DatabaseCore& core, std::uint64_t segments_to_keep);

// Deletes the covered closed segments beyond the newest `segments_to_keep`,
// the replication floor raised first; returns how many. The log's sync runs
// through the database's group commit first, so a failed sync poisons. With
// CloseWhenLarge the active segment is closed after that sync when it holds
// kCloseActiveSegmentBytes, and is then trimmed like any closed segment.
Result<std::uint64_t> trim_covered_log(const DatabaseCore& core, std::uint64_t segments_to_keep,
                                       ActiveSegment active = ActiveSegment::Keep);

}  // namespace rerazuder::core
