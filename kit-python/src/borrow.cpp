#include "kit-python/src/borrow.h"

namespace rerazuder::kitpy {

bool BorrowFlag::try_share() {
    int64_t current = state_.load(std::memory_order_acquire);
    while (current != kExclusive) {
        if (state_.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel)) {
            return true;
        }
    }
    return false;
}

bool BorrowFlag::try_take_exclusive() {
    int64_t expected = 0;
    return state_.compare_exchange_strong(expected, kExclusive, std::memory_order_acq_rel);
}

void BorrowFlag::end(Borrow kind) {
    if (kind == Borrow::Exclusive) {
        state_.store(0, std::memory_order_release);
    } else {
        state_.fetch_sub(1, std::memory_order_acq_rel);
    }
}

tl::expected<BorrowGuard, PyErr> borrow(BorrowFlag& flag, Borrow kind) {
    if (kind == Borrow::Shared) {
        if (!flag.try_share()) {
            return tl::unexpected(deferred_exception(PyExc_RuntimeError, "Already mutably borrowed"));
        }
    } else if (!flag.try_take_exclusive()) {
        return tl::unexpected(deferred_exception(PyExc_RuntimeError, "Already borrowed"));
    }
    return BorrowGuard(flag, kind);
}

}  // namespace rerazuder::kitpy
