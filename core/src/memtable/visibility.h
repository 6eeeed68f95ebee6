#pragma once

// The one visibility rule that every reader of the in-memory layers applies.

#include "core/src/memtable/read_point.h"
#include "core/src/memtable/row_version.h"

namespace rerazuder::core {

// Timestamps decide when both the read point and the version have one;
// otherwise epochs do. Equal is visible.
bool is_visible(const SnapshotStamp& at, const RowVersion& version);

// Offers `candidate` to the current best (nullptr: none yet): an invisible
// candidate is dropped; a visible one replaces the best unless the best is
// strictly newer, so of equally new versions the one offered last wins.
// Versions are referenced, not copied; the caller copies the winner.
void keep_newest_visible(const SnapshotStamp& at, const RowVersion*& best, const RowVersion& candidate);

}  // namespace rerazuder::core
