#pragma once

#include <cstdint>
#include <mutex>

#include "core/src/error.h"

namespace rerazuder::core {

// The per-open transaction ids: X·2^32 + 1 upward, where X identifies the
// open; the lower half never wraps to 0, which the log reserves.
class TxnIdAllocator {
public:
    explicit TxnIdAllocator(uint32_t open_number) : next_((uint64_t{open_number} << 32) + 1) {}

    // Full "per-open transaction id namespace exhausted; reopen the database".
    Result<uint64_t> next_txn_id();

private:
    std::mutex mu_;
    uint64_t next_;
};

}  // namespace rerazuder::core
