#pragma once

#include <cstdint>

#include "types/src/hlc/hlc_timestamp.h"

namespace rerazuder::core {

// Where an in-memory layer is read. An all-zero `ts` means "no timestamp":
// visibility then goes by epochs alone (a replica reads this way).
struct ReadPoint {
    types::HlcTimestamp ts;
    uint64_t epoch = 0;

    bool has_ts() const { return ts != types::HlcTimestamp{}; }
};

}  // namespace rerazuder::core
