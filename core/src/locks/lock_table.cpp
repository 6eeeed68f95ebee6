#include "core/src/locks/lock_table.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace rerazuder::core {
namespace {

std::uint64_t saturating_add(std::uint64_t count, std::uint64_t n) {
    return count > std::numeric_limits<std::uint64_t>::max() - n ? std::numeric_limits<std::uint64_t>::max()
                                                                  : count + n;
}

std::uint64_t saturating_sub(std::uint64_t count, std::uint64_t n) { return count > n ? count - n : 0; }

}  // namespace

namespace {

template <class State>
auto* holder_of(State& state, std::uint64_t txn_id) {
    const auto it = std::find_if(state.holders.begin(), state.holders.end(),
                                 [&](const LockHolder& h) { return h.txn_id == txn_id; });
    return it == state.holders.end() ? nullptr : &*it;
}

}  // namespace

LockHolder* LockState::holder(std::uint64_t txn_id) { return holder_of(*this, txn_id); }

const LockHolder* LockState::holder(std::uint64_t txn_id) const { return holder_of(*this, txn_id); }

bool LockState::has_waiter(std::uint64_t txn_id) const {
    return std::any_of(waiters.begin(), waiters.end(), [&](const LockWaiter& w) { return w.txn_id == txn_id; });
}

bool LockState::compatible(std::uint64_t txn_id, bool exclusive) const {
    return std::none_of(holders.begin(), holders.end(), [&](const LockHolder& h) {
        return h.txn_id != txn_id && (exclusive || h.exclusive);
    });
}

bool LockState::remove_holder(std::uint64_t txn_id) {
    const auto removed = std::erase_if(holders, [&](const LockHolder& h) { return h.txn_id == txn_id; });
    return removed > 0;
}

LockState* LockTable::find(const LockTarget& target) {
    const auto it = states_.find(target);
    return it == states_.end() ? nullptr : &it->second;
}

const LockState* LockTable::find(const LockTarget& target) const {
    const auto it = states_.find(target);
    return it == states_.end() ? nullptr : &it->second;
}

LockState& LockTable::state_for(const LockTarget& target) { return states_[target]; }

void LockTable::track(std::uint64_t txn_id, const LockTarget& target) { target_sets_[txn_id].insert(target); }

std::optional<LockTargetSet> LockTable::take_target_set(std::uint64_t txn_id) {
    const auto it = target_sets_.find(txn_id);
    if (it == target_sets_.end()) return std::nullopt;
    LockTargetSet taken = std::move(it->second);
    target_sets_.erase(it);
    return taken;
}

void LockTable::enqueue(const LockTarget& target, LockWaiter waiter) {
    states_[target].waiters.push_back(std::move(waiter));
    waiting_count_ = saturating_add(waiting_count_, 1);
}

std::size_t LockTable::withdraw(const LockTarget& target, std::uint64_t txn_id) {
    LockState* state = find(target);
    if (state == nullptr) return 0;
    const std::size_t removed =
        std::erase_if(state->waiters, [&](const LockWaiter& w) { return w.txn_id == txn_id; });
    waiting_count_ = saturating_sub(waiting_count_, removed);
    return removed;
}

void LockTable::deliver_first(std::uint64_t txn_id, WaitOutcome outcome) {
    outcomes_.try_emplace(txn_id, std::move(outcome));
}

void LockTable::deliver(std::uint64_t txn_id, WaitOutcome outcome) { outcomes_.insert_or_assign(txn_id, std::move(outcome)); }

std::optional<WaitOutcome> LockTable::take_outcome(std::uint64_t txn_id) {
    const auto it = outcomes_.find(txn_id);
    if (it == outcomes_.end()) return std::nullopt;
    WaitOutcome taken = std::move(it->second);
    outcomes_.erase(it);
    return taken;
}

bool LockTable::idle() const {
    return states_.empty() && target_sets_.empty() && outcomes_.empty() && waiting_count_ == 0;
}

void LockTable::grant_waiters(const LockTarget& target) {
    LockState* state = find(target);
    if (state == nullptr) return;

    // Requests whose scope ended leave the queue first, in queue order, so
    // a dead request at the front never holds up the live ones behind it.
    std::vector<std::uint64_t> expired;
    for (auto it = state->waiters.begin(); it != state->waiters.end();) {
        if (std::optional<WaitOutcome> ended = cancellation_outcome(it->scope)) {
            expired.push_back(it->txn_id);
            deliver_first(it->txn_id, std::move(*ended));
            it = state->waiters.erase(it);
            waiting_count_ = saturating_sub(waiting_count_, 1);
        } else {
            ++it;
        }
    }

    while (!state->waiters.empty()) {
        const LockWaiter& front = state->waiters.front();
        if (!state->compatible(front.txn_id, front.exclusive)) break;
        if (LockHolder* held = state->holder(front.txn_id)) {
            // A queued request of a holder is an upgrade.
            held->exclusive = held->exclusive || front.exclusive;
        } else {
            state->holders.push_back(LockHolder{front.txn_id, front.exclusive});
        }
        state->waiters.pop_front();
        waiting_count_ = saturating_sub(waiting_count_, 1);
    }

    for (const std::uint64_t txn_id : expired) forget_target(target, txn_id);
}

void LockTable::forget_target(const LockTarget& target, std::uint64_t txn_id) {
    if (const LockState* state = find(target); state && (state->holder(txn_id) || state->has_waiter(txn_id))) return;
    const auto it = target_sets_.find(txn_id);
    if (it == target_sets_.end()) return;
    it->second.erase(target);
    if (it->second.empty()) target_sets_.erase(it);
}

void LockTable::remove_idle_lock_state(const LockTarget& target) {
    const auto it = states_.find(target);
    if (it != states_.end() && it->second.holders.empty() && it->second.waiters.empty()) states_.erase(it);
}

}  // namespace rerazuder::core
