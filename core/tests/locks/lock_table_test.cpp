#include "core/src/locks/lock_table.h"

#include <chrono>
#include <memory>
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

}  // namespace
}  // namespace rerazuder::core
