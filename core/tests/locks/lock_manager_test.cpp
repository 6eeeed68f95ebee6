#include "core/src/locks/lock_manager.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/execution/fake_monotonic_clock.h"
#include "core/tests/locks/lock_test_support.h"

namespace rerazuder::core {
namespace {

using lock_test::eventually;
using lock_test::outcome_text;

using namespace std::chrono_literals;

struct LockManagerFixture : ::testing::Test {
    std::shared_ptr<test::FakeMonotonicClock> clock = std::make_shared<test::FakeMonotonicClock>();
    LockManager locks;
    const LockTarget r1 = lock_target::Row{3, 17};
    const LockTarget r2 = lock_target::Row{3, 18};
    const LockTarget r3 = lock_target::Row{3, 19};

    // A request taken on its own thread; `queued` waits until it has joined
    // the queue (or ended), so requests queue in the order the test starts
    // them.
    struct Attempt {
        std::future<Result<void>> result;
        bool ended() const { return result.wait_for(0s) == std::future_status::ready; }
        std::string text() { return outcome_text(result.get()); }
    };
    Attempt start(std::uint64_t txn, const LockTarget& target, bool exclusive,
                  std::optional<CancellationScope> scope = std::nullopt) {
        const std::uint64_t before = locks.waiting_count();
        Attempt attempt{std::async(std::launch::async, [this, txn, target, exclusive, scope] {
            return acquire_transaction_lock(locks, txn, target, exclusive, scope ? &*scope : nullptr);
        })};
        EXPECT_TRUE(eventually([&] { return locks.waiting_count() > before || attempt.ended(); }));
        EXPECT_FALSE(attempt.ended()) << "transaction " << txn << " was not queued";
        return attempt;
    }
    std::string take(std::uint64_t txn, const LockTarget& target, bool exclusive) {
        return outcome_text(acquire_transaction_lock(locks, txn, target, exclusive));
    }
};

TEST_F(LockManagerFixture, RepeatedAndCompatibleRequestsAreGrantedAtOnce) {
    EXPECT_EQ(take(1, r1, false), "granted");
    EXPECT_EQ(take(2, r1, false), "granted");
    EXPECT_EQ(take(1, r1, false), "granted");
    EXPECT_EQ(take(3, r2, true), "granted");
    EXPECT_EQ(take(3, r2, true), "granted");
    EXPECT_EQ(take(3, r2, false), "granted");
    // The sole shared holder of an uncontended target is upgraded in place.
    EXPECT_EQ(take(4, r3, false), "granted");
    EXPECT_EQ(take(4, r3, true), "granted");
    EXPECT_EQ(locks.waiting_count(), 0u);
    for (std::uint64_t txn = 1; txn <= 4; ++txn) locks.release_transaction_locks(txn);
    EXPECT_TRUE(locks.idle());
}

TEST_F(LockManagerFixture, WaitingRequestsAreGrantedInArrivalOrder) {
    ASSERT_EQ(take(1, r1, true), "granted");
    Attempt t2 = start(2, r1, true);
    Attempt t3 = start(3, r1, false);
    Attempt t4 = start(4, r1, false);
    Attempt t5 = start(5, r1, true);
    ASSERT_EQ(locks.waiting_count(), 4u);

    // Every grant happens inside the release, under the manager's mutex, so
    // the queue is already served when the release returns.
    locks.release_transaction_locks(1);
    EXPECT_EQ(locks.waiting_count(), 3u);
    EXPECT_EQ(t2.text(), "granted");
    locks.release_transaction_locks(2);
    EXPECT_EQ(locks.waiting_count(), 1u);  // both shared requests at once
    EXPECT_EQ(t3.text(), "granted");
    EXPECT_EQ(t4.text(), "granted");
    locks.release_transaction_locks(3);
    EXPECT_EQ(locks.waiting_count(), 1u);
    locks.release_lock(4, r1);
    EXPECT_EQ(t5.text(), "granted");
    locks.release_transaction_locks(4);
    locks.release_transaction_locks(5);
    EXPECT_TRUE(locks.idle());
}

TEST_F(LockManagerFixture, ACompatibleRequestDoesNotOvertakeAWaitingOne) {
    ASSERT_EQ(take(1, r1, false), "granted");
    Attempt t2 = start(2, r1, true);
    Attempt t3 = start(3, r1, false);  // would fit beside the shared holder
    EXPECT_EQ(locks.waiting_count(), 2u);
    locks.release_transaction_locks(1);
    EXPECT_EQ(t2.text(), "granted");
    EXPECT_EQ(locks.waiting_count(), 1u);
    locks.release_transaction_locks(2);
    EXPECT_EQ(t3.text(), "granted");
    locks.release_transaction_locks(3);
    EXPECT_TRUE(locks.idle());
}

TEST_F(LockManagerFixture, UpgradeWaitsForTheOtherSharedHolder) {
    ASSERT_EQ(take(1, r1, false), "granted");
    ASSERT_EQ(take(2, r1, false), "granted");
    Attempt upgrade = start(1, r1, true);
    locks.release_lock(2, r1);
    EXPECT_EQ(upgrade.text(), "granted");
    // Now exclusive: a shared request of another transaction must wait.
    Attempt t3 = start(3, r1, false);
    locks.release_transaction_locks(1);
    EXPECT_EQ(t3.text(), "granted");
    locks.release_transaction_locks(3);
    EXPECT_TRUE(locks.idle());
}

TEST_F(LockManagerFixture, SecondRequestOfAWaitingTransactionIsRefused) {
    ASSERT_EQ(take(1, r1, true), "granted");
    Attempt t2 = start(2, r1, true);
    EXPECT_EQ(take(2, r1, true),
              "invalid argument: transaction 2 already has a pending wait on Row { table_id: 3, row_id: 17 }");
    EXPECT_EQ(locks.waiting_count(), 1u);
    locks.release_transaction_locks(1);
    EXPECT_EQ(t2.text(), "granted");
    locks.release_transaction_locks(2);
    EXPECT_TRUE(locks.idle());
}

TEST_F(LockManagerFixture, AWaitEndsAtItsDeadline) {
    ASSERT_EQ(take(1, r1, true), "granted");
    Attempt t2 = start(2, r1, true, new_cancellation_scope(clock->at(1s), clock));
    clock->advance(2s);
    EXPECT_EQ(t2.text(), "execution deadline exceeded");
    EXPECT_EQ(locks.waiting_count(), 0u);
    // The holder keeps its lock; nothing of the timed-out request remains.
    Attempt t3 = start(3, r1, true);
    locks.release_transaction_locks(1);
    EXPECT_EQ(t3.text(), "granted");
    locks.release_transaction_locks(3);
    locks.release_transaction_locks(2);
    EXPECT_TRUE(locks.idle());
}

TEST_F(LockManagerFixture, AWaitEndsWhenItsScopeIsCancelled) {
    ASSERT_EQ(take(1, r1, true), "granted");
    const CancellationScope scope = new_cancellation_scope(std::nullopt, clock);
    Attempt t2 = start(2, r1, true, scope);
    scope.cancel();
    EXPECT_EQ(t2.text(), "execution cancelled");
    EXPECT_EQ(locks.waiting_count(), 0u);
    locks.release_transaction_locks(1);
    EXPECT_TRUE(locks.idle());
}

TEST_F(LockManagerFixture, AnEndedScopeChangesNothing) {
    const CancellationScope cancelled = new_cancellation_scope(std::nullopt, clock);
    cancelled.cancel();
    const CancellationScope expired = new_cancellation_scope(clock->at(0s), clock);
    EXPECT_EQ(outcome_text(acquire_transaction_lock(locks, 1, r1, true, &cancelled)), "execution cancelled");
    EXPECT_EQ(outcome_text(acquire_transaction_lock(locks, 1, r1, true, &expired)), "execution deadline exceeded");
    EXPECT_TRUE(locks.idle());
}

TEST_F(LockManagerFixture, ReleasingTheHolderWakesTheWaiter) {
    ASSERT_EQ(take(1, r1, true), "granted");
    Attempt t2 = start(2, r1, true);
    locks.release_lock(1, r1);
    EXPECT_EQ(t2.text(), "granted");
    // Releasing what a transaction does not hold changes nothing.
    locks.release_lock(1, r1);
    locks.release_transaction_locks(1);
    locks.release_transaction_locks(99);
    Attempt t3 = start(3, r1, true);
    locks.release_transaction_locks(2);
    EXPECT_EQ(t3.text(), "granted");
    locks.release_transaction_locks(3);
    EXPECT_TRUE(locks.idle());
}

TEST_F(LockManagerFixture, ReleasingTheWaitersTransactionCancelsItsWait) {
    ASSERT_EQ(take(1, r1, true), "granted");
    ASSERT_EQ(take(2, r2, true), "granted");
    Attempt t2 = start(2, r1, true);
    locks.release_transaction_locks(2);
    EXPECT_EQ(t2.text(), "execution cancelled");
    EXPECT_EQ(take(3, r2, true), "granted");  // its hold went too
    locks.release_transaction_locks(1);
    locks.release_transaction_locks(3);
    EXPECT_TRUE(locks.idle());
}

// Requests made without a scope share one that never ends: ending one such
// wait, by its transaction's release or a cancelled neighbour, ends no other.
TEST_F(LockManagerFixture, WaitsWithoutAScopeEndOneByOne) {
    ASSERT_EQ(take(1, r1, true), "granted");
    Attempt t2 = start(2, r1, true);
    Attempt t3 = start(3, r1, true);
    CancellationScope scope = new_cancellation_scope(std::nullopt, clock);
    Attempt t4 = start(4, r1, false, scope);
    locks.release_transaction_locks(2);
    EXPECT_EQ(t2.text(), "execution cancelled");
    scope.cancel();
    EXPECT_EQ(t4.text(), "execution cancelled");
    EXPECT_FALSE(t3.ended());
    locks.release_transaction_locks(1);
    EXPECT_EQ(t3.text(), "granted");
    // A later unscoped request still waits and is granted.
    Attempt t5 = start(5, r1, true);
    locks.release_transaction_locks(3);
    EXPECT_EQ(t5.text(), "granted");
    locks.release_transaction_locks(4);
    locks.release_transaction_locks(5);
    EXPECT_TRUE(locks.idle());
}

TEST_F(LockManagerFixture, CycleOfTwoFailsTheYoungerTransaction) {
    ASSERT_EQ(take(5, r1, true), "granted");
    ASSERT_EQ(take(7, r2, true), "granted");
    Attempt t5 = start(5, r2, true);
    EXPECT_EQ(take(7, r1, true),
              "deadlock: transaction 7 was chosen as the deadlock victim (wait-for cycle 5 \u2192 7); "
              "retry the whole transaction");
    EXPECT_EQ(locks.waiting_count(), 1u);
    locks.release_transaction_locks(7);
    EXPECT_EQ(t5.text(), "granted");
    locks.release_transaction_locks(5);
    EXPECT_TRUE(locks.idle());
}

TEST_F(LockManagerFixture, CycleOfThreeFailsTheYoungestEvenWhenItWasAlreadyWaiting) {
    ASSERT_EQ(take(1, r1, true), "granted");
    ASSERT_EQ(take(2, r2, true), "granted");
    ASSERT_EQ(take(3, r3, true), "granted");
    Attempt t3 = start(3, r1, true);
    Attempt t2 = start(2, r3, true);
    // Transaction 1 closes the cycle; 3, asleep in its wait, is the victim.
    Attempt t1{std::async(std::launch::async, [&] { return acquire_transaction_lock(locks, 1, r2, true); })};
    EXPECT_EQ(t3.text(),
              "deadlock: transaction 3 was chosen as the deadlock victim (wait-for cycle 1 \u2192 2 \u2192 3); "
              "retry the whole transaction");
    ASSERT_TRUE(eventually([&] { return locks.waiting_count() == 2; }));
    locks.release_transaction_locks(3);
    EXPECT_EQ(t2.text(), "granted");
    locks.release_transaction_locks(2);
    EXPECT_EQ(t1.text(), "granted");
    locks.release_transaction_locks(1);
    EXPECT_TRUE(locks.idle());
}

// Many transactions over few targets, each taking two in random order and
// mode: every wait ends (deadlocks are broken, not waited out), no two
// transactions ever share a target against its mode, and nothing is left
// behind.
TEST_F(LockManagerFixture, ManyThreadsOverFewTargetsAlwaysFinish) {
    constexpr int kThreads = 8;
    constexpr int kTransactionsPerThread = 200;
    const std::vector<LockTarget> targets = {r1, r2, r3, schema_barrier_target()};
    std::vector<std::atomic<int>> exclusive_holders(targets.size());
    std::vector<std::atomic<int>> shared_holders(targets.size());
    std::atomic<std::uint64_t> next_txn{1};
    std::atomic<int> violations{0};
    std::atomic<int> unexpected{0};
    std::atomic<int> deadlocks{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < kTransactionsPerThread; ++i) {
                const std::uint64_t txn = next_txn++;
                const std::size_t first = random() % targets.size();
                const std::size_t second = (first + 1 + random() % (targets.size() - 1)) % targets.size();
                std::vector<std::pair<std::size_t, bool>> held;
                for (const std::size_t target : {first, second}) {
                    const bool exclusive = random() % 2 == 0;
                    const Result<void> taken = acquire_transaction_lock(locks, txn, targets[target], exclusive);
                    if (!taken) {
                        if (taken.error().is(ErrorKind::Deadlock)) {
                            ++deadlocks;
                        } else {
                            ++unexpected;
                        }
                        break;
                    }
                    if (exclusive) {
                        if (exclusive_holders[target].fetch_add(1) != 0 || shared_holders[target].load() != 0) {
                            ++violations;
                        }
                    } else {
                        shared_holders[target].fetch_add(1);
                        if (exclusive_holders[target].load() != 0) ++violations;
                    }
                    held.emplace_back(target, exclusive);
                }
                for (const auto& [target, exclusive] : held) {
                    (exclusive ? exclusive_holders : shared_holders)[target].fetch_sub(1);
                }
                locks.release_transaction_locks(txn);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_TRUE(locks.idle());
    RecordProperty("deadlocks", deadlocks.load());
}

}  // namespace
}  // namespace rerazuder::core
