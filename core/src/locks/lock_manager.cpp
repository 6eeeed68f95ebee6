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

WaitOutcome LockManager::acquire_lock(const LockTarget& target, const LockRequest& request) {
    // Hashed once, outside the mutex: the table and the transaction's
    // target list find the stored target by it.
    const std::size_t hash = LockTargetHash{}(target);
    std::unique_lock lock(mu_);
    if (std::optional<WaitOutcome> ended = cancellation_outcome(request.scope)) return std::move(*ended);

    const std::uint64_t txn_id = request.txn_id;
    LockTable::Entry& entry = table_.entry_for(target, hash);
    table_.track(txn_id, entry);
    LockState& state = entry.second;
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
    table_.enqueue(entry, LockWaiter{request.scope, txn_id, request.exclusive});
    detect_deadlocks(table_);
    wake_sleepers();

    WaitOutcome outcome = await_decision(lock, target, hash, request);
    // Found again: another thread may have removed the entry while this
    // one slept.
    if (LockTable::Entry* ended = table_.find(target, hash)) table_.remove_idle_lock_state(*ended);
    return outcome;
}

WaitOutcome LockManager::await_decision(std::unique_lock<std::mutex>& lock, const LockTarget& target,
                                        std::size_t hash, const LockRequest& request) {
    const std::uint64_t txn_id = request.txn_id;
    std::optional<WaitOutcome> failure;
    // Looked up after every wake-up: the entry may have gone meanwhile.
    LockTable::Entry* entry = nullptr;
    while (!failure) {
        entry = table_.find(target, hash);
        if ((failure = table_.take_outcome(txn_id))) {
            // An outcome meant for another request of the same transaction
            // must not leave this one queued with nobody waiting for it.
            if (entry != nullptr) (void)table_.withdraw(*entry, txn_id);
            break;
        }
        if (entry == nullptr) {
            failure = wait_outcome::Cancelled{};
            break;
        }
        const LockState& state = entry->second;
        if (!state.has_waiter(txn_id)) {
            if (state.holder(txn_id) != nullptr) return wait_outcome::Granted{};
            // Withdrawn by release_transaction_locks.
            failure = wait_outcome::Cancelled{};
            break;
        }
        if ((failure = cancellation_outcome(request.scope))) {
            if (table_.withdraw(*entry, txn_id) > 0) table_.forget_target(*entry, txn_id);
            break;
        }
        ++sleepers_;
        wake_.wait_until(lock, std::chrono::steady_clock::now() + kWaitSlice);
        --sleepers_;
    }
    // The ended request may have held up others behind it or closed a cycle
    // no longer there. Neither frees an entry.
    if (entry != nullptr) table_.grant_waiters(*entry);
    detect_deadlocks(table_);
    if (entry != nullptr) table_.forget_target(*entry, txn_id);
    wake_sleepers();
    return std::move(*failure);
}

void LockManager::release_lock(std::uint64_t txn_id, const LockTarget& target) {
    bool sleepers = false;
    {
        std::lock_guard lock(mu_);
        LockTable::Entry* entry = table_.find(target, LockTargetHash{}(target));
        if (entry != nullptr && entry->second.remove_holder(txn_id)) {
            table_.grant_waiters(*entry);
            detect_deadlocks(table_);
            table_.forget_target(*entry, txn_id);
            table_.remove_idle_lock_state(*entry);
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
        const std::optional<LockTable::Targets> released = table_.take_target_set(txn_id);
        if (!released) return;
        for (LockTable::Entry* entry : *released) {
            (void)entry->second.remove_holder(txn_id);
            (void)table_.withdraw(*entry, txn_id);
        }
        // No grant or deadlock break frees an entry: all stay until removed
        // below, each once.
        for (LockTable::Entry* entry : *released) table_.grant_waiters(*entry);
        detect_deadlocks(table_);
        for (LockTable::Entry* entry : *released) table_.remove_idle_lock_state(*entry);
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
    return wait_outcome_result(locks.acquire_lock(target, LockRequest{txn_id, exclusive, scope ? *scope : never_cancelled}));
}

}  // namespace rerazuder::core
