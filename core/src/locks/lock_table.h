#pragma once

// The lock manager's state: per target its holders and its FIFO queue of
// waiting requests, per transaction the targets it holds or waits on, the
// outcomes delivered to waiting transactions by other threads, and the
// number of queued requests. Not synchronised: the lock manager's mutex
// guards every call.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/locks/lock_target.h"

// How one lock request ended, and the engine error each ending becomes.

namespace rerazuder::core {

namespace wait_outcome {
struct Granted {
    bool operator==(const Granted&) const = default;
};
struct DeadlineExceeded {
    bool operator==(const DeadlineExceeded&) const = default;
};
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
// A second request of a transaction on a target it already waits for.
struct PendingWait {
    std::string message;
    bool operator==(const PendingWait&) const = default;
};
// The request was failed to break a wait-for cycle; `cycle` lists the ids.
struct Deadlock {
    std::uint64_t victim = 0;
    std::string cycle;
    bool operator==(const Deadlock&) const = default;
};
}  // namespace wait_outcome

using WaitOutcome = std::variant<wait_outcome::Granted, wait_outcome::DeadlineExceeded, wait_outcome::Cancelled,
                                 wait_outcome::PendingWait, wait_outcome::Deadlock>;

// The ending a cancelled scope gives a request (DeadlineExceeded when its
// deadline decided, Cancelled for any other reason); none while the scope
// runs.
std::optional<WaitOutcome> cancellation_outcome(const CancellationScope& scope);

// Granted is success; DeadlineExceeded, Cancelled and Deadlock become the
// errors of the same kinds, PendingWait InvalidArgument with its text.
Result<void> wait_outcome_result(WaitOutcome outcome);

struct LockHolder {
    std::uint64_t txn_id = 0;
    bool exclusive = false;
};

// A queued request. The scope is shared with the requester, so a queue walk
// sees a cancellation or passed deadline of a request whose thread sleeps.
struct LockWaiter {
    CancellationScope scope;
    std::uint64_t txn_id = 0;
    bool exclusive = false;
};

struct LockState {
    // In grant order; a transaction is listed at most once (an upgraded
    // shared holder keeps its place).
    std::vector<LockHolder> holders;
    // New requests at the back, grants from the front. A vector: most
    // targets never queue a request, and an empty one allocates nothing.
    std::vector<LockWaiter> waiters;
    // The transactions whose target lists name this state: it is freed only
    // once none does, so no list ever points at a freed state.
    std::vector<std::uint64_t> tracked_by;

    LockHolder* holder(std::uint64_t txn_id);
    const LockHolder* holder(std::uint64_t txn_id) const;
    bool has_waiter(std::uint64_t txn_id) const;
    // Whether a request of `txn_id` could be granted beside the holders: a
    // shared one unless another transaction holds exclusively, an exclusive
    // one only when no other transaction holds. A transaction never
    // conflicts with itself.
    bool compatible(std::uint64_t txn_id, bool exclusive) const;
    // Removes every holder entry of `txn_id`; false when it held nothing.
    bool remove_holder(std::uint64_t txn_id);
};

// A target with its hash, worked out once per request: the state map keys
// on it and finds it again by the stored hash.
struct HashedLockTarget {
    LockTarget target;
    std::size_t hash = 0;
};

// A target looked up by its hash, without a copy.
struct LockTargetProbe {
    const LockTarget* target = nullptr;
    std::size_t hash = 0;
};

struct StoredLockTargetHash {
    using is_transparent = void;
    std::size_t operator()(const HashedLockTarget& key) const { return key.hash; }
    std::size_t operator()(const LockTargetProbe& probe) const { return probe.hash; }
};

struct SameLockTarget {
    using is_transparent = void;
    bool operator()(const HashedLockTarget& a, const HashedLockTarget& b) const { return a.target == b.target; }
    bool operator()(const LockTargetProbe& a, const HashedLockTarget& b) const { return *a.target == b.target; }
    bool operator()(const HashedLockTarget& a, const LockTargetProbe& b) const { return a.target == *b.target; }
};

class LockTable {
public:
    using States = std::unordered_map<HashedLockTarget, LockState, StoredLockTargetHash, SameLockTarget>;
    // One target's stored key and state. Each target is stored once; the
    // transactions' target lists point at it. Its address holds until the
    // state is removed (rehashing moves no node).
    using Entry = States::value_type;
    using Targets = std::vector<Entry*>;

    LockTable() = default;
    // A copy's target lists point into its own states.
    LockTable(const LockTable& other);
    LockTable& operator=(const LockTable& other);
    LockTable(LockTable&&) noexcept = default;
    LockTable& operator=(LockTable&&) noexcept = default;

    const States& states() const { return states_; }
    Entry* find(const LockTarget& target, std::size_t hash);
    LockState* find(const LockTarget& target);
    const LockState* find(const LockTarget& target) const;
    // The target's entry, created empty when it has none.
    Entry& entry_for(const LockTarget& target, std::size_t hash);
    LockState& state_for(const LockTarget& target);

    // Notes that `txn_id` holds or waits on the entry's target.
    void track(std::uint64_t txn_id, Entry& entry);
    void track(std::uint64_t txn_id, const LockTarget& target);
    // Takes out everything `txn_id` holds or waits on, each target once;
    // none when nothing. The entries stay until removed as idle.
    std::optional<Targets> take_target_set(std::uint64_t txn_id);

    // Appends a request at the back of the target's queue.
    void enqueue(Entry& entry, LockWaiter waiter);
    void enqueue(const LockTarget& target, LockWaiter waiter);
    // Removes the queued requests of `txn_id` from the target's queue and
    // returns how many there were.
    std::size_t withdraw(Entry& entry, std::uint64_t txn_id);
    std::size_t withdraw(const LockTarget& target, std::uint64_t txn_id);

    // Stores an outcome for a waiting transaction unless it has one already.
    void deliver_first(std::uint64_t txn_id, WaitOutcome outcome);
    // Stores an outcome for a waiting transaction, replacing any earlier one.
    void deliver(std::uint64_t txn_id, WaitOutcome outcome);
    std::optional<WaitOutcome> take_outcome(std::uint64_t txn_id);

    std::uint64_t waiting_count() const { return waiting_count_; }
    // No holder, no queued request and nothing kept for any transaction.
    bool idle() const;

    // Serves the target's queue: drops requests whose scope is cancelled or
    // past its deadline (delivering DeadlineExceeded or Cancelled), then
    // grants from the front while the front request is compatible; nothing
    // overtakes a request that must wait.
    void grant_waiters(Entry& entry);
    void grant_waiters(const LockTarget& target);
    // Drops the target from the transaction's target set unless the
    // transaction still holds it or waits on it.
    void forget_target(Entry& entry, std::uint64_t txn_id);
    void forget_target(const LockTarget& target, std::uint64_t txn_id);
    // Removes the target's state once it has neither holders nor waiters
    // and no transaction's target set names it.
    void remove_idle_lock_state(Entry& entry);
    void remove_idle_lock_state(const LockTarget& target);

private:
    States states_;
    std::unordered_map<std::uint64_t, Targets> target_sets_;
    std::unordered_map<std::uint64_t, WaitOutcome> outcomes_;
    // Removed states kept for reuse, with the room their target and lists
    // had: a commit takes and gives back a few locks every time.
    std::vector<States::node_type> spare_;
    std::uint64_t waiting_count_ = 0;
};

// Eager deadlock detection: run under the lock manager's mutex whenever a
// request is queued, a wait ends or a lock is released.

// Breaks every wait-for cycle among the queued requests: per cycle the
// transaction with the largest id (the youngest of this open) loses its
// queued request and receives the Deadlock outcome naming the cycle's ids
// in path order, joined by " → ". Grants nothing and wakes nobody: the
// calling operation does both.
void detect_deadlocks(LockTable& table);

}  // namespace rerazuder::core
