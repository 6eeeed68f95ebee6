#pragma once

// The transaction lock manager of one open database: transactions lock rows,
// keys, key ranges and named barriers (lock_target.h), shared or exclusive,
// granted in FIFO order, with eager deadlock detection. Locks belong to
// transaction ids, never to threads: any thread may take or give back a
// transaction's locks.
//
// Its mutex is a leaf: it is never held while another lock is taken, except
// the small mutexes of the waiting requests' cancellation scopes, which take
// nothing themselves. A thread waiting for a transaction lock holds no other
// lock of the database either.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/locks/lock_table.h"
#include "core/src/locks/lock_target.h"

namespace rerazuder::core {

struct LockRequest {
    std::uint64_t txn_id = 0;
    bool exclusive = false;
    // Ends the wait when cancelled or past its deadline; copied only into a
    // request that queues. Referred to, not held: a request must not outlive
    // the call it is made for.
    const CancellationScope& scope;
};

class LockManager {
public:
    LockManager() = default;
    LockManager(const LockManager&) = delete;
    LockManager& operator=(const LockManager&) = delete;

    // Grants at once when the transaction already holds the target in a
    // sufficient mode, or when nothing is queued on it and the request is
    // compatible with its holders; otherwise queues the request behind every
    // earlier one and blocks until it is granted, its scope ends it, it is
    // chosen as a deadlock victim or its transaction's locks are released
    // (Cancelled). A shared holder asking for exclusive is upgraded in place.
    // A second request of a transaction already queued on the target is
    // refused with PendingWait. A failed request keeps the transaction's
    // other holds.
    WaitOutcome acquire_lock(const LockTarget& target, const LockRequest& request);

    // Gives back the transaction's hold on one target (nothing when it
    // holds none) and grants what that unblocks.
    void release_lock(std::uint64_t txn_id, const LockTarget& target);

    // Gives back every hold of the transaction, withdraws its queued
    // requests (their waits end with Cancelled) and drops any outcome
    // delivered to it. Every transaction ends with this call.
    void release_transaction_locks(std::uint64_t txn_id);

    // Requests queued over all targets.
    std::uint64_t waiting_count() const;
    // No lock held, no request queued, nothing kept for any transaction.
    bool idle() const;

private:
    // Blocks until the queued request is decided; called with the mutex held.
    WaitOutcome await_decision(std::unique_lock<std::mutex>& lock, const LockTarget& target, std::size_t hash,
                               const LockRequest& request);
    void wake_sleepers();

    mutable std::mutex mu_;
    // Blocked requests sleep here in slices and re-examine their own request
    // on every wake-up, so a scope cancelled elsewhere is noticed within one
    // slice.
    std::condition_variable wake_;
    std::size_t sleepers_ = 0;
    LockTable table_;
};

// acquire_lock for a transaction of the database, as an engine result:
// DeadlineExceeded, Cancelled, Deadlock, or InvalidArgument with the
// pending-wait text. Without a scope the wait ends only by a grant, a
// deadlock or the release of the transaction's locks.
Result<void> acquire_transaction_lock(LockManager& locks, std::uint64_t txn_id, const LockTarget& target,
                                      bool exclusive, const CancellationScope* scope = nullptr);

}  // namespace rerazuder::core
