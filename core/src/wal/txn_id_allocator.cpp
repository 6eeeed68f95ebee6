#include "core/src/wal/txn_id_allocator.h"

namespace rerazuder::core {

Result<uint64_t> TxnIdAllocator::next_txn_id() {
    std::lock_guard lock(mu_);
    const uint64_t id = next_;
    if ((id & 0xFFFF'FFFFu) == 0 || id == UINT64_MAX) {
        return fail(Error::full("per-open transaction id namespace exhausted; reopen the database"));
    }
    next_ = id + 1;
    return id;
}

}  // namespace rerazuder::core
