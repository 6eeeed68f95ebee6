#pragma once

// The read point of every table read, `SnapshotStamp` (defined beside the
// in-memory layers' one visibility rule), and the refusal its reads share.

#include <cstdint>
#include <string>

#include "core/src/memtable/read_point.h"

namespace rerazuder::core {

// "read point at epoch {} has no recorded commit timestamp": every refusal of
// a read whose epoch has no recorded commit timestamp says this, whatever
// its error kind.
std::string unrecorded_commit_timestamp_text(uint64_t epoch);

}  // namespace rerazuder::core
