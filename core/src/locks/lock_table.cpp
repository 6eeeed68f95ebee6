/*
 * Keeps the lock state of each target, the links between transactions and targets, and the search
 * for wait-for cycles. The state map owns the entries; a transaction's target set points at them
 * and each entry lists the transactions pointing back, so the two sides must change together. A
 * request joins the back of a queue and leaves it by a grant, which turns it into a holder entry,
 * or by withdrawal or expiry. Endings other than a grant are kept per transaction until taken. A
 * state goes last, after its holders, waiters and trackers are gone.
 */
#include "core/src/locks/lock_table.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

// The test subtracts from the maximum so that it cannot overflow itself. A full count stays full
// instead of wrapping to 0, which detect_deadlocks would read as no request waiting.
std::uint64_t saturating_add(std::uint64_t count, std::uint64_t n) {
    return count > std::numeric_limits<std::uint64_t>::max() - n ? std::numeric_limits<std::uint64_t>::max()
                                                                  : count + n;
}

// Stops at 0, since an unsigned difference would wrap: 2 less 3 gives 0, not a huge count that
// would keep idle() false.
std::uint64_t saturating_sub(std::uint64_t count, std::uint64_t n) { return count > n ? count - n : 0; }

}  // namespace

namespace {

// One body for both holder() overloads: the deduced pointer is const when State is. It points into
// the holders vector, so it must not be used after a holder is added or removed.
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

// Looks at the holders alone, so the caller has to respect the queue itself. With transaction 5
// holding shared, 6 may have shared but not exclusive, while 5 may have exclusive because its own
// entry is skipped.
bool LockState::compatible(std::uint64_t txn_id, bool exclusive) const {
    return std::none_of(holders.begin(), holders.end(), [&](const LockHolder& h) {
        return h.txn_id != txn_id && (exclusive || h.exclusive);
    });
}

bool LockState::remove_holder(std::uint64_t txn_id) {
    const auto removed = std::erase_if(holders, [&](const LockHolder& h) { return h.txn_id == txn_id; });
    return removed > 0;
}

namespace {

// Idle states kept for reuse; beyond these they are freed.
constexpr std::size_t kSpareStates = 16;

template <class Items>
void erase_one(Items& items, const typename Items::value_type& item) {
    // The newest is the likeliest: a wait that ends forgets the target it
    // was tracked for last.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        // The base of a reverse iterator is one past the element it names, so it is advanced once
        // before base() is taken; otherwise the following element would be erased. At most one
        // match goes, and the rest keep their order.
        if (*it == item) {
            items.erase(std::next(it).base());
            return;
        }
    }
}

}  // namespace

// The lists in tracked_by hold ids and are copied as they are, but target sets hold pointers into
// the other table's nodes, so each is looked up again here. That needs states_ filled first, which
// the initialiser list does. Spare nodes are not copied.
LockTable::LockTable(const LockTable& other)
    : states_(other.states_), outcomes_(other.outcomes_), waiting_count_(other.waiting_count_) {
    for (const auto& [txn_id, targets] : other.target_sets_) {
        Targets& mine = target_sets_[txn_id];
        mine.reserve(targets.size());
        for (const Entry* entry : targets) mine.push_back(find(entry->first.target, entry->first.hash));
    }
}

LockTable& LockTable::operator=(const LockTable& other) {
    // The copy is completed in a temporary and then moved in, so a failed allocation while copying
    // leaves this table as it was. Moving the maps hands over their nodes, which keeps the entry
    // pointers valid.
    if (this != &other) *this = LockTable(other);
    return *this;
}

// The hash must be the one LockTargetHash gives for this target, because the map trusts it and
// compares targets only among entries whose hash agrees.
LockTable::Entry* LockTable::find(const LockTarget& target, std::size_t hash) {
    const auto it = states_.find(LockTargetProbe{&target, hash});
    return it == states_.end() ? nullptr : &*it;
}

LockState* LockTable::find(const LockTarget& target) {
    Entry* entry = find(target, LockTargetHash{}(target));
    return entry == nullptr ? nullptr : &entry->second;
}

const LockState* LockTable::find(const LockTarget& target) const {
    const auto it = states_.find(LockTargetProbe{&target, LockTargetHash{}(target)});
    return it == states_.end() ? nullptr : &it->second;
}

LockTable::Entry& LockTable::entry_for(const LockTarget& target, std::size_t hash) {
    if (Entry* entry = find(target, hash)) return *entry;
    if (spare_.empty()) return *states_.try_emplace(HashedLockTarget{target, hash}).first;
    // A spare node needs no clearing: remove_idle_lock_state accepts only states whose three lists
    // are empty. Its key may be rewritten because the node is outside the map; target and hash
    // must both be set before it goes back in.
    States::node_type node = std::move(spare_.back());
    spare_.pop_back();
    // Assigned over the old target, so a key's bytes reuse its room.
    node.key().target = target;
    node.key().hash = hash;
    return *states_.insert(std::move(node)).position;
}

LockState& LockTable::state_for(const LockTarget& target) { return entry_for(target, LockTargetHash{}(target)).second; }

void LockTable::track(std::uint64_t txn_id, Entry& entry) {
    std::vector<std::uint64_t>& tracked_by = entry.second.tracked_by;
    // Tracking again changes nothing, so an entry appears once in a target set and an id once in
    // tracked_by. Removal relies on this, as it takes out a single match on each side.
    if (std::ranges::find(tracked_by, txn_id) != tracked_by.end()) return;
    tracked_by.push_back(txn_id);
    Targets& targets = target_sets_[txn_id];
    // A commit takes a handful of locks: room for them in one allocation.
    if (targets.empty()) targets.reserve(8);
    targets.push_back(&entry);
}

void LockTable::track(std::uint64_t txn_id, const LockTarget& target) {
    track(txn_id, entry_for(target, LockTargetHash{}(target)));
}

// Unlinks both sides but leaves holders and queued requests in place, so the caller still has to
// remove those. Each returned pointer is good until its entry is removed as idle.
std::optional<LockTable::Targets> LockTable::take_target_set(std::uint64_t txn_id) {
    const auto it = target_sets_.find(txn_id);
    if (it == target_sets_.end()) return std::nullopt;
    Targets taken = std::move(it->second);
    target_sets_.erase(it);
    for (Entry* entry : taken) erase_one(entry->second.tracked_by, txn_id);
    return taken;
}

// Queues only. The target must also be tracked for the transaction, or take_target_set would not
// find it.
void LockTable::enqueue(Entry& entry, LockWaiter waiter) {
    entry.second.waiters.push_back(std::move(waiter));
    waiting_count_ = saturating_add(waiting_count_, 1);
}

void LockTable::enqueue(const LockTarget& target, LockWaiter waiter) {
    enqueue(entry_for(target, LockTargetHash{}(target)), std::move(waiter));
}

// Grants nothing, although removing a front request may unblock those behind it; serving the queue
// is a separate call to grant_waiters.
std::size_t LockTable::withdraw(Entry& entry, std::uint64_t txn_id) {
    const std::size_t removed =
        std::erase_if(entry.second.waiters, [&](const LockWaiter& w) { return w.txn_id == txn_id; });
    waiting_count_ = saturating_sub(waiting_count_, removed);
    return removed;
}

std::size_t LockTable::withdraw(const LockTarget& target, std::uint64_t txn_id) {
    Entry* entry = find(target, LockTargetHash{}(target));
    return entry == nullptr ? 0 : withdraw(*entry, txn_id);
}

void LockTable::deliver_first(std::uint64_t txn_id, WaitOutcome outcome) {
    outcomes_.try_emplace(txn_id, std::move(outcome));
}

void LockTable::deliver(std::uint64_t txn_id, WaitOutcome outcome) { outcomes_.insert_or_assign(txn_id, std::move(outcome)); }

// Outcomes are kept per transaction, not per target, so there is at most one at a time. Taking it
// also erases it, which leaves nothing behind for a later wait.
std::optional<WaitOutcome> LockTable::take_outcome(std::uint64_t txn_id) {
    if (outcomes_.empty()) return std::nullopt;
    const auto it = outcomes_.find(txn_id);
    if (it == outcomes_.end()) return std::nullopt;
    WaitOutcome taken = std::move(it->second);
    outcomes_.erase(it);
    return taken;
}

// Spare nodes do not count, as they carry no holder, waiter or tracker.
bool LockTable::idle() const {
    return states_.empty() && target_sets_.empty() && outcomes_.empty() && waiting_count_ == 0;
}

void LockTable::grant_waiters(Entry& entry) {
    LockState* state = &entry.second;
    if (state->waiters.empty()) return;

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

    // Every grant changes the holders, so the new front is tested afresh. With 1 holding shared
    // and a queue of 2 shared, 3 exclusive, 4 shared, only 2 is granted: 3 must wait, and 4 stays
    // behind it although it would fit the holders.
    while (!state->waiters.empty()) {
        const LockWaiter& front = state->waiters.front();
        if (!state->compatible(front.txn_id, front.exclusive)) break;
        // An upgrade gets here only when no other transaction holds: if 1 and 2 both hold shared,
        // the upgrade of 1 waits until 2 is gone. Combining the modes with "or" keeps a shared
        // request from lowering an exclusive hold.
        if (LockHolder* held = state->holder(front.txn_id)) {
            // A queued request of a holder is an upgrade.
            held->exclusive = held->exclusive || front.exclusive;
        } else {
            state->holders.push_back(LockHolder{front.txn_id, front.exclusive});
        }
        // The reference to the front request ends with this erase, so its id and mode have to be
        // used before it.
        state->waiters.erase(state->waiters.begin());
        waiting_count_ = saturating_sub(waiting_count_, 1);
    }

    // An expired upgrade leaves the earlier shared hold in place; forget_target sees that hold and
    // keeps the target tracked.
    for (const std::uint64_t txn_id : expired) forget_target(entry, txn_id);
}

void LockTable::grant_waiters(const LockTarget& target) {
    if (Entry* entry = find(target, LockTargetHash{}(target))) grant_waiters(*entry);
}

// Call it after the holder entry or queued request is removed, since it does nothing while either
// remains.
void LockTable::forget_target(Entry& entry, std::uint64_t txn_id) {
    LockState& state = entry.second;
    if (state.holder(txn_id) || state.has_waiter(txn_id)) return;
    const auto tracked = std::ranges::find(state.tracked_by, txn_id);
    if (tracked == state.tracked_by.end()) return;
    state.tracked_by.erase(tracked);
    const auto it = target_sets_.find(txn_id);
    if (it == target_sets_.end()) platform::invariant_failed("a tracked target is in its transaction's set");
    erase_one(it->second, &entry);
    // An emptied set is erased because idle() counts sets, not their contents.
    if (it->second.empty()) target_sets_.erase(it);
}

void LockTable::forget_target(const LockTarget& target, std::uint64_t txn_id) {
    if (Entry* entry = find(target, LockTargetHash{}(target))) forget_target(*entry, txn_id);
}

// The entry must not be used after this call: its node is either freed or kept as a spare that may
// later stand for a different target.
void LockTable::remove_idle_lock_state(Entry& entry) {
    const LockState& state = entry.second;
    if (!state.holders.empty() || !state.waiters.empty() || !state.tracked_by.empty()) return;
    const auto it = states_.find(LockTargetProbe{&entry.first.target, entry.first.hash});
    if (it == states_.end()) platform::invariant_failed("a lock entry is in the state map");
    // Extracting unlinks the node without freeing it, so its vectors keep their capacity. When the
    // spare list is full, the node is freed at the end of this function.
    States::node_type node = states_.extract(it);
    if (spare_.size() < kSpareStates) spare_.push_back(std::move(node));
}

void LockTable::remove_idle_lock_state(const LockTarget& target) {
    if (Entry* entry = find(target, LockTargetHash{}(target))) remove_idle_lock_state(*entry);
}

std::optional<WaitOutcome> cancellation_outcome(const CancellationScope& scope) {
    switch (poll_cancellation(scope)) {
        case CancellationReason::None: return std::nullopt;
        case CancellationReason::Deadline: return wait_outcome::DeadlineExceeded{};
        default: return wait_outcome::Cancelled{};
    }
}

// The last branch serves Deadlock, the one alternative not tested by name. The outcome is taken by
// value so that its texts can be moved into the error.
Result<void> wait_outcome_result(WaitOutcome outcome) {
    return std::visit(
        [](auto&& o) -> Result<void> {
            using O = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<O, wait_outcome::Granted>) {
                return {};
            } else if constexpr (std::is_same_v<O, wait_outcome::DeadlineExceeded>) {
                return fail(Error::deadline_exceeded());
            } else if constexpr (std::is_same_v<O, wait_outcome::Cancelled>) {
                return fail(Error::cancelled());
            } else if constexpr (std::is_same_v<O, wait_outcome::PendingWait>) {
                return fail(Error::invalid_argument(std::move(o.message)));
            } else {
                return fail(Error::deadlock(o.victim, std::move(o.cycle)));
            }
        },
        std::move(outcome));
}

namespace {

using WaitForGraph = std::map<std::uint64_t, std::vector<std::uint64_t>>;

// An edge W -> H for every holder or earlier request H that W must wait
// for: another transaction, and at least one of the two exclusive.
WaitForGraph wait_for_graph(const LockTable& table) {
    WaitForGraph graph;
    for (const auto& [key, state] : table.states()) {
        for (std::size_t i = 0; i < state.waiters.size(); ++i) {
            const LockWaiter& waiter = state.waiters[i];
            // The successors of one transaction gather here over every target it waits on. The
            // node is created even if no edge follows.
            std::vector<std::uint64_t>& successors = graph[waiter.txn_id];
            const auto blocks = [&](std::uint64_t other, bool other_exclusive) {
                return other != waiter.txn_id && (other_exclusive || waiter.exclusive);
            };
            for (const LockHolder& holder : state.holders) {
                if (blocks(holder.txn_id, holder.exclusive)) successors.push_back(holder.txn_id);
            }
            // Earlier requests block too, because the queue is never overtaken. With 1 holding
            // shared, 2 queued exclusive and 3 queued shared, the edges are 2 to 1 and 3 to 2; 3
            // has none to 1, as both are shared.
            for (std::size_t j = 0; j < i; ++j) {
                if (blocks(state.waiters[j].txn_id, state.waiters[j].exclusive)) {
                    successors.push_back(state.waiters[j].txn_id);
                }
            }
        }
    }
    // Sorting makes the search independent of the hash map's iteration order. Duplicates arise
    // when a transaction blocks as both holder and earlier request, or on several targets: 7, 3, 7
    // becomes 3, 7.
    for (auto& [txn_id, successors] : graph) {
        std::sort(successors.begin(), successors.end());
        successors.erase(std::unique(successors.begin(), successors.end()), successors.end());
    }
    return graph;
}

// Visiting means on the current search path, so meeting it again closes a cycle. Done means
// everything reachable from it was searched without finding one.
enum class Mark { Visiting, Done };

// The first cycle a depth-first search finds, roots in ascending id order:
// the search path from the revisited transaction to its end.
std::optional<std::vector<std::uint64_t>> find_cycle(const WaitForGraph& graph) {
    std::unordered_map<std::uint64_t, Mark> marks;
    for (const auto& root_entry : graph) {
        const std::uint64_t root = root_entry.first;
        if (marks.contains(root)) continue;
        std::vector<std::uint64_t> path{root};
        std::vector<std::pair<std::uint64_t, std::size_t>> stack{{root, 0}};
        marks.emplace(root, Mark::Visiting);
        while (!stack.empty()) {
            auto& [txn_id, next] = stack.back();
            const auto entry = graph.find(txn_id);
            // A transaction that blocks others but waits for nothing has no node in the graph, and
            // is finished at once like one whose successors are used up.
            if (entry == graph.end() || next >= entry->second.size()) {
                // Marked before the pops, because txn_id refers into the stack's last element.
                marks[txn_id] = Mark::Done;
                path.pop_back();
                stack.pop_back();
                continue;
            }
            // The position advances before anything is pushed: growing the stack may move its
            // elements and invalidate both references.
            const std::uint64_t successor = entry->second[next++];
            const auto mark = marks.find(successor);
            if (mark == marks.end()) {
                marks.emplace(successor, Mark::Visiting);
                path.push_back(successor);
                stack.emplace_back(successor, 0);
            } else if (mark->second == Mark::Visiting) {
                // The path may begin with transactions that only lead into the cycle. For path 1,
                // 2, 3 and an edge from 3 to 2, the result is 2, 3.
                const auto start = std::find(path.begin(), path.end(), successor);
                if (start == path.end()) platform::invariant_failed("a visiting node is on the stack");
                return std::vector<std::uint64_t>(start, path.end());
            }
        }
    }
    return std::nullopt;
}

// Fails the victim's queued request: the first one found in the lock table.
void fail_victim(LockTable& table, std::uint64_t victim, std::string cycle) {
    LockTable::Entry* waited_on = nullptr;
    for (const auto& entry : table.states()) {
        if (entry.second.has_waiter(victim)) {
            waited_on = table.find(entry.first.target, entry.first.hash);
            break;
        }
    }
    // Each member of a cycle has an outgoing edge, and only queued requests produce edges, so a
    // victim must be found in some queue.
    if (waited_on == nullptr) platform::invariant_failed("a deadlock victim has a queued request");
    (void)table.withdraw(*waited_on, victim);
    // Has to follow the withdrawal, as a target still waited on is not forgotten. If the victim
    // also holds this target, it stays tracked.
    table.forget_target(*waited_on, victim);
    table.deliver(victim, wait_outcome::Deadlock{victim, std::move(cycle)});
}

}  // namespace

// Each round withdraws at least one request, so the loop ends. The graph is rebuilt every time
// because a withdrawal removes edges and may have broken other cycles as well.
void detect_deadlocks(LockTable& table) {
    while (table.waiting_count() != 0) {
        const std::optional<std::vector<std::uint64_t>> cycle = find_cycle(wait_for_graph(table));
        if (!cycle) return;
        if (cycle->empty()) platform::invariant_failed("a deadlock cycle is never empty");
        // For the cycle 3, 7, 5 the victim is 7, while the text keeps the path order and starts
        // with 3.
        const std::uint64_t victim = *std::max_element(cycle->begin(), cycle->end());
        fail_victim(table, victim, fmt::format("{}", fmt::join(*cycle, " \u2192 ")));
    }
}

}  // namespace rerazuder::core
