#pragma once

#include <cstdint>

#include "types/include/hlc.h"

namespace rerazuder::core {

// The read point of every read: where an in-memory layer, a run or a table
// is read. An all-zero `ts` means "no timestamp": visibility then goes by
// epochs alone (a replica reads this way).
struct SnapshotStamp {
    types::HlcTimestamp ts;
    uint64_t epoch = 0;

    bool has_ts() const { return ts != types::HlcTimestamp{}; }
};

}  // namespace rerazuder::core
