#include "core/src/locks/lock_manager.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/guards/lock_order.h"
#include "core/src/locks/lock_table.h"

namespace rerazuder::core {
namespace {

constexpr std::chrono::milliseconds kWaitSlice{10};

}  // namespace

WaitOutcome LockManager::acquire_lock(const LockTarget& target, LockRequest request) {
    std::unique_lock lock(mu_);
    if (std::optional<WaitOutcome> ended = cancellation_outcome(request.scope)) return std::move(*ended);

    const std::uint64_t txn_id = request.txn_id;
    table_.track(txn_id, target);
    LockState& state = table_.state_for(target);
    if (LockHolder* held = state.holder(txn_id)) {
        if (!request.exclusive || held->exclusive) return wait_outcome::Granted{};
        if (state.holders.size() == 1 && state.waiters.empty()) {
            held->exclusive = true;
            return wait_outcome::Granted{};
        }
    } else if (state.waiters.empty() && state.compatible(txn_id, request.exclusive)) {
        state.holders.push_back(LockHolder{txn_id, request.exclusive});
        return wait_outcome::Granted{};
    }

    if (state.has_waiter(txn_id)) {
        return wait_outcome::PendingWait{
            fmt::format("transaction {} already has a pending wait on {}", txn_id, lock_target_debug(target))};
    }
    // Only a request that waits is bound by the order: one granted at once
    // (a hold the transaction has already) never blocks.
    lock_order::acquiring(LockRank::TransactionLocks);
    table_.enqueue(target, LockWaiter{request.scope, txn_id, request.exclusive});
    detect_deadlocks(table_);
    wake_sleepers();

    WaitOutcome outcome = await_decision(lock, target, request);
    table_.remove_idle_lock_state(target);
    return outcome;
}

WaitOutcome LockManager::await_decision(std::unique_lock<std::mutex>& lock, const LockTarget& target,
                                        const LockRequest& request) {
    const std::uint64_t txn_id = request.txn_id;
    std::optional<WaitOutcome> failure;
    while (!failure) {
        if ((failure = table_.take_outcome(txn_id))) {
            // An outcome meant for another request of the same transaction
            // must not leave this one queued with nobody waiting for it.
            (void)table_.withdraw(target, txn_id);
            break;
        }
        const LockState* state = table_.find(target);
        if (state == nullptr) {
            failure = wait_outcome::Cancelled{};
            break;
        }
        if (!state->has_waiter(txn_id)) {
            if (state->holder(txn_id) != nullptr) return wait_outcome::Granted{};
            // Withdrawn by release_transaction_locks.
            failure = wait_outcome::Cancelled{};
            break;
        }
        if ((failure = cancellation_outcome(request.scope))) {
            if (table_.withdraw(target, txn_id) > 0) table_.forget_target(target, txn_id);
            break;
        }
        ++sleepers_;
        wake_.wait_until(lock, std::chrono::steady_clock::now() + kWaitSlice);
        --sleepers_;
    }
    // The ended request may have held up others behind it or closed a cycle
    // no longer there.
    table_.grant_waiters(target);
    detect_deadlocks(table_);
    table_.forget_target(target, txn_id);
    wake_sleepers();
    return std::move(*failure);
}

void LockManager::release_lock(std::uint64_t txn_id, const LockTarget& target) {
    bool sleepers = false;
    {
        std::lock_guard lock(mu_);
        LockState* state = table_.find(target);
        if (state != nullptr && state->remove_holder(txn_id)) {
            table_.grant_waiters(target);
            detect_deadlocks(table_);
            table_.forget_target(target, txn_id);
            table_.remove_idle_lock_state(target);
        }
        sleepers = sleepers_ > 0;
    }
    if (sleepers) wake_.notify_all();
}

void LockManager::release_transaction_locks(std::uint64_t txn_id) {
    bool sleepers = false;
    {
        std::lock_guard lock(mu_);
        (void)table_.take_outcome(txn_id);
        std::optional<LockTargetSet> targets = table_.take_target_set(txn_id);
        if (!targets) return;
        std::vector<LockTarget> released;
        released.reserve(targets->size());
        for (const LockTarget& target : *targets) {
            if (LockState* state = table_.find(target)) {
                (void)state->remove_holder(txn_id);
                (void)table_.withdraw(target, txn_id);
            }
            released.push_back(target);
        }
        for (const LockTarget& target : released) table_.grant_waiters(target);
        detect_deadlocks(table_);
        for (const LockTarget& target : released) table_.remove_idle_lock_state(target);
        sleepers = sleepers_ > 0;
    }
    if (sleepers) wake_.notify_all();
}

std::uint64_t LockManager::waiting_count() const {
    std::lock_guard lock(mu_);
    return table_.waiting_count();
}

bool LockManager::idle() const {
    std::lock_guard lock(mu_);
    return table_.idle();
}

void LockManager::wake_sleepers() {
    if (sleepers_ > 0) wake_.notify_all();
}

Result<void> acquire_transaction_lock(LockManager& locks, std::uint64_t txn_id, const LockTarget& target,
                                      bool exclusive, const CancellationScope* scope) {
    // Nothing here ever cancels a request's scope, so a caller without one
    // shares a scope that never ends: a lock granted at once makes none.
    static const CancellationScope never_cancelled = new_cancellation_scope(std::nullopt);
    LockRequest request{txn_id, exclusive, scope ? *scope : never_cancelled};
    return wait_outcome_result(locks.acquire_lock(target, std::move(request)));
}

}  // namespace rerazuder::core
