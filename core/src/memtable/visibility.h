#pragma once

// The one visibility rule that every reader of the in-memory layers applies.

#include "core/src/memtable/read_point.h"
#include "core/src/memtable/row_version.h"

namespace rerazuder::core {

// Timestamps decide when both the read point and the version have one;
// otherwise epochs do. Equal is visible. Inline: the scans ask it of every
// version they pass.
inline bool is_visible(const SnapshotStamp& at, const RowVersion& version) {
    if (at.has_ts() && version.commit_ts) return *version.commit_ts <= at.ts;
    return version.epoch() <= at.epoch;
}

// `a` is strictly newer than `b`: by commit timestamp when both carry one,
// otherwise by epoch.
inline bool is_strictly_newer(const RowVersion& a, const RowVersion& b) {
    if (a.commit_ts && b.commit_ts) return *a.commit_ts > *b.commit_ts;
    return a.epoch() > b.epoch();
}

// Offers `candidate` to the current best (nullptr: none yet): an invisible
// candidate is dropped; a visible one replaces the best unless the best is
// strictly newer, so of equally new versions the one offered last wins.
// Versions are referenced, not copied; the caller copies the winner.
inline void keep_newest_visible(const SnapshotStamp& at, const RowVersion*& best, const RowVersion& candidate) {
    if (!is_visible(at, candidate)) return;
    if (best != nullptr && is_strictly_newer(*best, candidate)) return;
    best = &candidate;
}

}  // namespace rerazuder::core
