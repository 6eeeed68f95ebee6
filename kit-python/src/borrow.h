#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "kit-python/src/py_err.h"
#include "platform/include/expected.h"

namespace rerazuder::kitpy {

enum class Borrow { Shared, Exclusive };

// The borrow state of one instance: 0 free, a positive count of shared
// borrows, or -1 for the one exclusive borrow. Atomic because a body that has
// let go of the interpreter lock keeps its borrow while other threads enter.
class BorrowFlag {
public:
    bool try_share();
    bool try_take_exclusive();
    void end(Borrow kind);
    int64_t state() const { return state_.load(std::memory_order_acquire); }

private:
    static constexpr int64_t kExclusive = -1;
    std::atomic<int64_t> state_{0};
};

// Holds one borrow until it goes out of scope.
class BorrowGuard {
public:
    BorrowGuard(BorrowFlag& flag, Borrow kind) : flag_(&flag), kind_(kind) {}
    BorrowGuard(BorrowGuard&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)), kind_(other.kind_) {}
    BorrowGuard& operator=(BorrowGuard&&) = delete;
    BorrowGuard(const BorrowGuard&) = delete;
    ~BorrowGuard() {
        if (flag_ != nullptr) {
            flag_->end(kind_);
        }
    }

private:
    BorrowFlag* flag_;
    Borrow kind_;
};

// RuntimeError "Already mutably borrowed" (shared) or "Already borrowed"
// (exclusive) when the borrow conflicts with one in progress.
tl::expected<BorrowGuard, PyErr> borrow(BorrowFlag& flag, Borrow kind);

}  // namespace rerazuder::kitpy
