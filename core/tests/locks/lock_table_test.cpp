#include "core/src/locks/lock_table.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/execution/fake_monotonic_clock.h"

namespace rerazuder::core {
namespace {

using namespace std::chrono_literals;

// A lock table whose queued requests carry scopes on a clock the test moves.
struct LockTableFixture : ::testing::Test {
    std::shared_ptr<test::FakeMonotonicClock> clock = std::make_shared<test::FakeMonotonicClock>();
    LockTable table;
    const LockTarget target = lock_target::Row{1, 1};

    CancellationScope scope(std::optional<Instant> deadline = std::nullopt) {
        return new_cancellation_scope(deadline, clock);
    }
    void hold(std::uint64_t txn, bool exclusive) {
        table.track(txn, target);
        table.state_for(target).holders.push_back(LockHolder{txn, exclusive});
    }
    void queue(std::uint64_t txn, bool exclusive, std::optional<CancellationScope> s = std::nullopt) {
        table.track(txn, target);
        table.enqueue(target, LockWaiter{s ? *s : scope(), txn, exclusive});
    }
    std::vector<std::pair<std::uint64_t, bool>> holders() const {
        std::vector<std::pair<std::uint64_t, bool>> out;
        for (const LockHolder& h : table.find(target)->holders) out.emplace_back(h.txn_id, h.exclusive);
        return out;
    }
    std::vector<std::uint64_t> queued() const {
        std::vector<std::uint64_t> out;
        for (const LockWaiter& w : table.find(target)->waiters) out.push_back(w.txn_id);
        return out;
    }
    using Holders = std::vector<std::pair<std::uint64_t, bool>>;
    using Ids = std::vector<std::uint64_t>;
};

TEST_F(LockTableFixture, GrantsFromTheFrontAndNothingOvertakesAWaitingRequest) {
    hold(1, false);
    hold(2, false);
    queue(3, true);
    queue(4, false);  // compatible with the holders, but behind an exclusive request
    table.grant_waiters(target);
    EXPECT_EQ(holders(), (Holders{{1, false}, {2, false}}));
    EXPECT_EQ(queued(), (Ids{3, 4}));
    EXPECT_EQ(table.waiting_count(), 2u);

    ASSERT_TRUE(table.find(target)->remove_holder(1));
    ASSERT_TRUE(table.find(target)->remove_holder(2));
    table.grant_waiters(target);
    EXPECT_EQ(holders(), (Holders{{3, true}}));
    EXPECT_EQ(queued(), (Ids{4}));

    ASSERT_TRUE(table.find(target)->remove_holder(3));
    queue(5, false);
    queue(6, true);
    queue(7, false);
    table.grant_waiters(target);
    // The shared run at the front is granted together; the exclusive request
    // stops the pass and the shared one behind it waits.
    EXPECT_EQ(holders(), (Holders{{4, false}, {5, false}}));
    EXPECT_EQ(queued(), (Ids{6, 7}));
    EXPECT_EQ(table.waiting_count(), 2u);
}

TEST_F(LockTableFixture, QueuedUpgradeIsGrantedInPlaceOnceTheHolderIsAlone) {
    hold(1, false);
    hold(2, false);
    queue(1, true);
    table.grant_waiters(target);
    EXPECT_EQ(queued(), (Ids{1}));

    ASSERT_TRUE(table.find(target)->remove_holder(2));
    table.grant_waiters(target);
    EXPECT_EQ(holders(), (Holders{{1, true}}));
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(table.waiting_count(), 0u);
}

TEST_F(LockTableFixture, EndedRequestsLeaveTheQueueWithTheirOutcome) {
    const struct {
        const char* name;
        bool by_deadline;
        WaitOutcome outcome;
    } cases[] = {
        {"cancelled", false, wait_outcome::Cancelled{}},
        {"deadline", true, wait_outcome::DeadlineExceeded{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LockTable fresh;
        table = std::move(fresh);
        hold(1, true);
        const CancellationScope ending = scope(clock->at(1s));
        queue(2, true, ending);
        queue(3, true);
        if (c.by_deadline) {
            clock->advance(2s);
        } else {
            ending.cancel();
        }
        // The ended request at the front no longer holds up the one behind.
        ASSERT_TRUE(table.find(target)->remove_holder(1));
        table.grant_waiters(target);
        EXPECT_EQ(holders(), (Holders{{3, true}}));
        EXPECT_TRUE(queued().empty());
        EXPECT_EQ(table.waiting_count(), 0u);
        EXPECT_EQ(table.take_outcome(2), std::optional<WaitOutcome>(c.outcome));
        EXPECT_EQ(table.take_outcome(3), std::nullopt);
        // The ended request's target left its transaction's set.
        EXPECT_EQ(table.take_target_set(2), std::nullopt);
    }
}

TEST_F(LockTableFixture, AnEarlierOutcomeIsNotOverwrittenByExpiry) {
    hold(1, true);
    const CancellationScope ending = scope();
    queue(2, true, ending);
    table.deliver(2, wait_outcome::Deadlock{2, "1 \u2192 2"});
    ending.cancel();
    table.grant_waiters(target);
    EXPECT_EQ(table.take_outcome(2), std::optional<WaitOutcome>(wait_outcome::Deadlock{2, "1 \u2192 2"}));
}

TEST_F(LockTableFixture, AStateAndTargetSetLastOnlyWhileUsed) {
    hold(1, true);
    queue(2, true);
    table.forget_target(target, 2);  // still queued: kept
    table.remove_idle_lock_state(target);
    ASSERT_NE(table.find(target), nullptr);

    EXPECT_EQ(table.withdraw(target, 2), 1u);
    table.forget_target(target, 2);
    ASSERT_TRUE(table.find(target)->remove_holder(1));
    table.forget_target(target, 1);
    table.remove_idle_lock_state(target);
    EXPECT_EQ(table.find(target), nullptr);
    EXPECT_TRUE(table.idle());
}


// The table driven as the lock manager drives it, by random requests,
// releases and withdrawals over a few transactions and targets (keys and
// names of several lengths, so reused states take targets of other sizes),
// against a reference that keeps each target's holders and queue as plain
// lists. Every few steps the table is replaced by a copy of itself.
TEST(LockTableModel, RandomRequestsAndReleasesMatchAPlainReference) {
    using Party = std::pair<std::uint64_t, bool>;
    struct Reference {
        std::vector<Party> holders;
        std::vector<Party> waiters;
    };
    const std::vector<LockTarget> targets = {
        lock_target::Row{1, 1},
        lock_target::Row{1, 2},
        lock_target::Key{1, {7}},
        lock_target::Key{1, std::vector<std::uint8_t>(40, 7)},
        lock_target::Key{2, {7}},
        lock_target::Barrier{"schema"},
        lock_target::Barrier{"sequence:auto_inc:12345"},
        lock_target::Range{1, lock_bound::Included{{1}}, lock_bound::Unbounded{}},
    };
    const CancellationScope never = new_cancellation_scope(std::nullopt);
    const auto holds = [](const std::vector<Party>& parties, std::uint64_t txn) {
        return std::ranges::find(parties, txn, &Party::first) != parties.end();
    };
    const auto compatible = [](const Reference& r, std::uint64_t txn, bool exclusive) {
        return std::ranges::none_of(r.holders, [&](const Party& h) { return h.first != txn && (exclusive || h.second); });
    };
    // The front of the queue granted while compatible; a holder's request
    // upgrades it in place.
    const auto grant = [&](Reference& r) {
        while (!r.waiters.empty() && compatible(r, r.waiters.front().first, r.waiters.front().second)) {
            const Party front = r.waiters.front();
            r.waiters.erase(r.waiters.begin());
            const auto held = std::ranges::find(r.holders, front.first, &Party::first);
            if (held != r.holders.end()) {
                held->second = held->second || front.second;
            } else {
                r.holders.push_back(front);
            }
        }
    };

    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        LockTable table;
        std::vector<Reference> reference(targets.size());
        for (int step = 0; step < 400; ++step) {
            const std::uint64_t txn = 1 + random() % 4;
            const std::size_t t = random() % targets.size();
            const LockTarget& target = targets[t];
            const std::size_t hash = LockTargetHash{}(target);
            Reference& r = reference[t];
            switch (random() % 8) {
                case 0:
                case 1:
                case 2: {  // a request, shared or exclusive
                    const bool exclusive = random() % 2 == 0;
                    LockTable::Entry& entry = table.entry_for(target, hash);
                    table.track(txn, entry);
                    LockState& state = entry.second;
                    const auto held = std::ranges::find(r.holders, txn, &Party::first);
                    if (LockHolder* holder = state.holder(txn)) {
                        ASSERT_NE(held, r.holders.end());
                        if (!exclusive || holder->exclusive) break;
                        if (state.holders.size() == 1 && state.waiters.empty()) {
                            holder->exclusive = held->second = true;
                            break;
                        }
                    } else if (state.waiters.empty() && state.compatible(txn, exclusive)) {
                        ASSERT_TRUE(r.waiters.empty() && compatible(r, txn, exclusive));
                        state.holders.push_back(LockHolder{txn, exclusive});
                        r.holders.emplace_back(txn, exclusive);
                        break;
                    }
                    if (state.has_waiter(txn)) break;  // a pending wait: refused
                    table.enqueue(entry, LockWaiter{never, txn, exclusive});
                    r.waiters.emplace_back(txn, exclusive);
                    break;
                }
                case 3:
                case 4: {  // every hold and queued request of one transaction given back
                    std::set<std::size_t> expected;
                    for (std::size_t i = 0; i < targets.size(); ++i) {
                        if (holds(reference[i].holders, txn) || holds(reference[i].waiters, txn)) expected.insert(i);
                    }
                    const std::optional<LockTable::Targets> released = table.take_target_set(txn);
                    ASSERT_EQ(released.has_value(), !expected.empty());
                    if (!released) break;
                    std::set<std::size_t> named;
                    for (LockTable::Entry* entry : *released) {
                        const auto at = std::ranges::find(targets, entry->first.target);
                        ASSERT_NE(at, targets.end());
                        named.insert(static_cast<std::size_t>(at - targets.begin()));
                        (void)entry->second.remove_holder(txn);
                        (void)table.withdraw(*entry, txn);
                    }
                    EXPECT_EQ(named, expected);
                    EXPECT_EQ(named.size(), released->size()) << "a target listed twice";
                    for (LockTable::Entry* entry : *released) table.grant_waiters(*entry);
                    for (LockTable::Entry* entry : *released) table.remove_idle_lock_state(*entry);
                    for (const std::size_t i : expected) {
                        std::erase_if(reference[i].holders, [&](const Party& p) { return p.first == txn; });
                        std::erase_if(reference[i].waiters, [&](const Party& p) { return p.first == txn; });
                        grant(reference[i]);
                    }
                    break;
                }
                default: {  // one hold given back, or a queued request withdrawn as an ended wait is
                    const bool queued = random() % 3 == 0;
                    std::vector<Party>& parties = queued ? r.waiters : r.holders;
                    LockTable::Entry* entry = table.find(target, hash);
                    const bool removed = entry != nullptr && (queued ? table.withdraw(*entry, txn) > 0
                                                                     : entry->second.remove_holder(txn));
                    EXPECT_EQ(removed, holds(parties, txn));
                    if (!removed) break;
                    table.grant_waiters(*entry);
                    table.forget_target(*entry, txn);
                    table.remove_idle_lock_state(*entry);
                    std::erase_if(parties, [&](const Party& p) { return p.first == txn; });
                    grant(r);
                    break;
                }
            }
            if (step % 37 == 0) {
                LockTable copied(table);
                table = std::move(copied);
            }
            std::uint64_t waiting = 0;
            bool any = false;
            for (std::size_t i = 0; i < targets.size(); ++i) {
                const Reference& want = reference[i];
                waiting += want.waiters.size();
                const LockState* state = std::as_const(table).find(targets[i]);
                if (want.holders.empty() && want.waiters.empty()) {
                    EXPECT_EQ(state, nullptr) << lock_target_debug(targets[i]) << " kept idle at step " << step;
                    continue;
                }
                any = true;
                ASSERT_NE(state, nullptr) << lock_target_debug(targets[i]) << " lost at step " << step;
                std::vector<Party> holders;
                for (const LockHolder& h : state->holders) holders.emplace_back(h.txn_id, h.exclusive);
                std::vector<Party> waiters;
                for (const LockWaiter& w : state->waiters) waiters.emplace_back(w.txn_id, w.exclusive);
                EXPECT_EQ(holders, want.holders) << lock_target_debug(targets[i]) << " at step " << step;
                EXPECT_EQ(waiters, want.waiters) << lock_target_debug(targets[i]) << " at step " << step;
            }
            EXPECT_EQ(table.waiting_count(), waiting);
            EXPECT_EQ(table.idle(), !any);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace rerazuder::core
