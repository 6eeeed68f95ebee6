#include "core/src/locks/lock_table.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace rerazuder::core {
namespace {

LockTarget row(std::uint64_t id) { return lock_target::Row{1, id}; }

// Builds lock tables from holds and queued requests, as the manager would.
struct Locks {
    LockTable table;

    Locks& hold(std::uint64_t txn, std::uint64_t target, bool exclusive = true) {
        table.track(txn, row(target));
        table.state_for(row(target)).holders.push_back(LockHolder{txn, exclusive});
        return *this;
    }
    Locks& wait(std::uint64_t txn, std::uint64_t target, bool exclusive = true) {
        table.track(txn, row(target));
        table.enqueue(row(target), LockWaiter{new_cancellation_scope(std::nullopt), txn, exclusive});
        return *this;
    }
    bool queued(std::uint64_t txn, std::uint64_t target) const {
        const LockState* state = table.find(row(target));
        return state != nullptr && state->has_waiter(txn);
    }
};

std::string path(std::initializer_list<std::uint64_t> ids) {
    std::string out;
    for (const std::uint64_t id : ids) {
        if (!out.empty()) out += " \u2192 ";
        out += std::to_string(id);
    }
    return out;
}

TEST(DeadlockDetectionTest, CycleOfTwoFailsTheLargerId) {
    Locks locks;
    locks.hold(5, 1).hold(7, 2).wait(5, 2).wait(7, 1);
    detect_deadlocks(locks.table);
    EXPECT_EQ(locks.table.take_outcome(7), std::optional<WaitOutcome>(wait_outcome::Deadlock{7, path({5, 7})}));
    EXPECT_EQ(locks.table.take_outcome(5), std::nullopt);
    EXPECT_FALSE(locks.queued(7, 1));
    EXPECT_TRUE(locks.queued(5, 2));
    EXPECT_EQ(locks.table.waiting_count(), 1u);
}

TEST(DeadlockDetectionTest, CycleOfThreeNamesItsPathFromTheSmallestRoot) {
    Locks locks;
    // 9 waits for 4, 4 for 6, 6 for 9; the victim is 9 whichever closed it.
    locks.hold(4, 1).hold(6, 2).hold(9, 3).wait(4, 2).wait(6, 3).wait(9, 1);
    detect_deadlocks(locks.table);
    EXPECT_EQ(locks.table.take_outcome(9), std::optional<WaitOutcome>(wait_outcome::Deadlock{9, path({4, 6, 9})}));
    EXPECT_TRUE(locks.queued(4, 2));
    EXPECT_TRUE(locks.queued(6, 3));
    EXPECT_FALSE(locks.queued(9, 1));
}

TEST(DeadlockDetectionTest, WaitsWithoutACycleFailNobody) {
    const struct {
        const char* name;
        Locks locks;
    } cases[] = {
        {"shared holders and a shared request", Locks{}.hold(1, 1, false).hold(2, 1, false).wait(3, 1, false)},
        // An upgrade queued on a target the transaction holds shared is no
        // edge to itself.
        {"upgrade", Locks{}.hold(1, 1, false).hold(2, 1, false).wait(1, 1)},
        {"chain", Locks{}.hold(1, 1).hold(2, 2).wait(2, 1).wait(3, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LockTable table = c.locks.table;
        const std::uint64_t before = table.waiting_count();
        detect_deadlocks(table);
        EXPECT_EQ(table.waiting_count(), before);
        for (std::uint64_t txn = 1; txn <= 3; ++txn) EXPECT_EQ(table.take_outcome(txn), std::nullopt);
    }
}

TEST(DeadlockDetectionTest, SharedRequestBehindAnExclusiveOneWaitsForIt) {
    Locks locks;
    // 3 asks row 1 shared: compatible with its shared holder 2, yet queued
    // behind 4's exclusive request, so it waits for 4; 4 waits for 2 and 2
    // for 3's row 2. Without the edge to the earlier request there would be
    // no cycle.
    locks.hold(2, 1, false).hold(3, 2).wait(4, 1).wait(3, 1, false).wait(2, 2);
    detect_deadlocks(locks.table);
    EXPECT_EQ(locks.table.take_outcome(4), std::optional<WaitOutcome>(wait_outcome::Deadlock{4, path({2, 3, 4})}));
    EXPECT_TRUE(locks.queued(3, 1));
    EXPECT_TRUE(locks.queued(2, 2));
    EXPECT_FALSE(locks.queued(4, 1));
}

TEST(DeadlockDetectionTest, IndependentCyclesAreAllBrokenInOneCall) {
    Locks locks;
    locks.hold(1, 1).hold(2, 2).wait(1, 2).wait(2, 1);
    locks.hold(3, 3).hold(4, 4).wait(3, 4).wait(4, 3);
    detect_deadlocks(locks.table);
    EXPECT_EQ(locks.table.take_outcome(2), std::optional<WaitOutcome>(wait_outcome::Deadlock{2, path({1, 2})}));
    EXPECT_EQ(locks.table.take_outcome(4), std::optional<WaitOutcome>(wait_outcome::Deadlock{4, path({3, 4})}));
    EXPECT_EQ(locks.table.waiting_count(), 2u);
}

TEST(DeadlockDetectionTest, TheDeadlockReplacesAnEarlierOutcome) {
    Locks locks;
    locks.hold(1, 1).hold(2, 2).wait(1, 2).wait(2, 1);
    locks.table.deliver(2, wait_outcome::Cancelled{});
    detect_deadlocks(locks.table);
    EXPECT_EQ(locks.table.take_outcome(2), std::optional<WaitOutcome>(wait_outcome::Deadlock{2, path({1, 2})}));
}

}  // namespace
}  // namespace rerazuder::core
