#pragma once

// The read point of every table read: a (timestamp, epoch) pair judged by the
// in-memory layers' one visibility rule.

#include "core/src/memtable/read_point.h"

namespace rerazuder::core {

using SnapshotStamp = ReadPoint;

}  // namespace rerazuder::core
