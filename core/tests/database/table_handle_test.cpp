/*
 * Checks the table lock and the copy-on-write state behind it. Copies of a handle lead to the same
 * cell and counters; a guard or read lock on that cell excludes other lockers, and a guard can
 * hand out a shared reference to the state that outlives the lock. A writer asks the guard for a
 * mutable table and gets a copy when such a reference is still held, or the state itself when none
 * is. The counters record waits and copies, so the tests read them to tell which path ran. The
 * later tests cover locking several tables at once and waits ended by a cancelled or expired
 * scope.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/src/database/table_handle.h"
#include "core/src/database/table_read_lock.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core {
namespace {

using testing::TableFixture;
using testing::V;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Builds a table with a cell and counters of its own, so a test's counts start at zero and are not
// mixed with those of another table.
TableHandle empty_table(std::uint64_t table_id) {
    return share_table_engine(make_table_engine(table_id, "t", testing::two_int_schema()));
}

// Times that do not fit in 64 bits must stop at the largest count instead of wrapping. For
// example, 18'446'744'074 s is 290'448'384 ns past the last value that fits, so plain arithmetic
// would report about 0.29 s for a wait of centuries.
TEST(TableLockStatsTest, ElapsedTimeSaturatesAtTheLargestCount) {
    struct Case {
        std::uint64_t seconds;
        std::uint32_t nanos;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 5, 1'000'000'005},
        {18'446'744'073, 709'551'615, kMax},  // exactly 2^64 - 1
        {18'446'744'073, 709'551'616, kMax},
        {18'446'744'074, 0, kMax},
        {kMax, 999'999'999, kMax},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(saturating_nanos(c.seconds, c.nanos), c.expected) << c.seconds << "s " << c.nanos << "ns";
    }
    const auto now = std::chrono::steady_clock::now();
    // The start comes first, the end second. An end before its start gives 0, where an unsigned
    // subtraction would give a huge wait.
    EXPECT_EQ(elapsed_nanos(now, now - std::chrono::seconds(1)), 0u);
    EXPECT_EQ(elapsed_nanos(now, now + std::chrono::milliseconds(3)), 3'000'000u);

    TableLockStats stats;
    stats.add(TableLockCounter::LockWaitNanos, kMax - 1);
    // Adding to a counter saturates too: kMax - 1 plus 5 would otherwise wrap around to 3.
    stats.add(TableLockCounter::LockWaitNanos, 5);
    EXPECT_EQ(stats.get(TableLockCounter::LockWaitNanos), kMax);
}

TEST(TableHandleTest, AWriterCopiesWhileAReaderHoldsTheStateAndTheReaderSeesTheOldRows) {
    TableFixture f;
    f.in_memtable({{1, 1, 10}, {2, 1, 20}});
    // The row count is set by hand next to the rows, here and in the writer's block, so the old
    // and new states differ in both the count and the memtable length.
    f.table.set_live_row_count(2);
    const TableHandle handle = share_table_engine(std::move(f.table));
    // The write goes through this copy and is checked through `handle`, which shows that both lead
    // to one cell and one set of counters.
    const TableHandle clone = handle;

    std::shared_ptr<const TableEngine> reader;
    {
        // The guard has to go before the next lock is taken, or this thread would wait for itself.
        // The shared reference stays behind, and it alone makes the writer copy.
        const TableLockGuard guard = lock_table(handle);
        reader = guard.share();
    }
    // Taken before the write, from the very state that will be copied, so the byte counter can be
    // compared with it exactly further down. The check here is just a lower bound.
    const std::uint64_t estimate = table_copy_estimate(*reader);
    EXPECT_GE(estimate, sizeof(TableEngine) + reader->memory().memtable.bytes_total + 2 * 64);
    {
        TableLockGuard guard = lock_table(clone);
        TableEngine& table = table_engine_make_mut(guard);
        // A different address proves that the writer got a copy, so the three changes below leave
        // the reader's state as it was.
        EXPECT_NE(&table, reader.get());
        table.place_in_memtable(testing::version_of(V{3, 2, 30}));
        table.set_live_row_count(3);
        table.staged_writes().stage_deletion(1);
    }
    EXPECT_EQ(reader->counters().row_count, 2u);
    EXPECT_EQ(memtable_len(reader->memory().memtable), 2u);
    EXPECT_TRUE(reader->staging().staged.deletions().empty());
    const TableLockStats& stats = *handle.stats;
    EXPECT_EQ(stats.get(TableLockCounter::CopySlowPaths), 1u);
    EXPECT_GT(stats.get(TableLockCounter::CopySlowPathNanos), 0u);
    EXPECT_EQ(stats.get(TableLockCounter::CopyEstimatedBytes), estimate);
    EXPECT_EQ(stats.get(TableLockCounter::Reserved0), 0u);
    EXPECT_EQ(stats.get(TableLockCounter::Reserved1), 0u);

    // Every handle sees the writer's state; with the reader gone the next
    // writer changes it in place and counts nothing.
    reader.reset();
    // Saved so that the second write can be shown to add no copy time.
    const std::uint64_t copy_nanos = stats.get(TableLockCounter::CopySlowPathNanos);
    {
        TableLockGuard guard = lock_table(handle);
        EXPECT_EQ(guard.table().counters().row_count, 3u);
        EXPECT_EQ(memtable_len(guard.table().memory().memtable), 3u);
        // The address is read through the guard without calling share(), since a shared reference
        // held here would itself force a copy. The same address afterwards means the change was
        // made in place.
        const TableEngine* current = &guard.table();
        EXPECT_EQ(&table_engine_make_mut(guard), current);
    }
    EXPECT_EQ(stats.get(TableLockCounter::CopySlowPaths), 1u);
    EXPECT_EQ(stats.get(TableLockCounter::CopySlowPathNanos), copy_nanos);
    EXPECT_EQ(stats.get(TableLockCounter::CopyEstimatedBytes), estimate);
}

// Either lock excludes the other: a guard, or a read lock, which takes no
// reference to the handle's cell or counters and reads the current state.
TEST(TableHandleTest, ASecondLockerWaitsUntilTheFirstLetsGoAndCountsItsWait) {
    enum class Lock { Guard, Read };
    // Holds whichever lock was taken, with one of the two members filled. Resetting both therefore
    // frees the lock without asking which kind it was, as resetting an empty optional does
    // nothing.
    struct Held {
        std::optional<TableLockGuard> guard;
        std::optional<TableReadLock> read;
    };
    const auto take = [](Held& held, const TableHandle& handle, Lock lock) {
        if (lock == Lock::Guard) {
            held.guard.emplace(lock_table(handle));
        } else {
            held.read.emplace(handle);
        }
    };
    for (const Lock first_lock : {Lock::Guard, Lock::Read}) {
        for (const Lock second_lock : {Lock::Guard, Lock::Read}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(first_lock)) + " then " +
                         std::to_string(static_cast<int>(second_lock)));
            const TableHandle handle = empty_table(1);
            // Counted before the lock is taken, to show that a read lock leaves the count
            // unchanged. As it keeps no reference, the handle must outlive it; `handle` is
            // declared before `first` and so is destroyed after it.
            const long references = handle.cell.use_count();
            Held first;
            take(first, handle, first_lock);
            if (first_lock == Lock::Read) {
                EXPECT_EQ(handle.cell.use_count(), references);
                EXPECT_EQ(&first.read->table(), handle.cell->state.get());
            }
            std::atomic<bool> started{false};
            std::atomic<bool> granted{false};
            // `started` is set before the attempt and `granted` after it, so the main thread can
            // tell a waiting locker from one that has not run yet. The lock lives in the thread's
            // own `held` and is freed before join returns.
            std::thread second([&] {
                started = true;
                Held held;
                take(held, handle, second_lock);
                granted = true;
            });
            while (!started) std::this_thread::yield();
            // A free lock is taken untimed: give the second locker time to find it
            // held and wait, so its wait is what is counted.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(granted.load());
            // The first lock must be let go before the join, because the second thread cannot end
            // until it has been granted the lock.
            first.guard.reset();
            first.read.reset();
            second.join();
            EXPECT_TRUE(granted.load());
            EXPECT_GT(handle.stats->get(TableLockCounter::LockWaitNanos), 0u);
        }
    }
}

// Threads lock overlapping sets of tables, half of them listing the tables
// in descending id: with the ascending order every round finishes, and no
// increment made under the locks is lost, also while readers force copies.
TEST(TableHandleTest, ThreadsLockingOverlappingTablesFinishAndLoseNoChange) {
    constexpr std::uint64_t kTables = 4;
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    std::vector<MountedTable> tables;
    for (std::uint64_t id = 1; id <= kTables; ++id) tables.push_back({id, empty_table(id)});
    const auto chosen = [&](int thread, int round) {
        // The mask runs from 1 to 15, so a set is never empty. Thread 2 in round 3 gives (14 + 3)
        // % 15 + 1 = 3, which picks tables 1 and 2, listed as 2, 1 because the thread number is
        // even.
        const unsigned mask = static_cast<unsigned>((thread * 7 + round) % 15) + 1;
        std::vector<MountedTable> set;
        for (std::uint64_t i = 0; i < kTables; ++i) {
            if ((mask & (1u << i)) != 0) set.push_back(tables[i]);
        }
        if (thread % 2 == 0) std::reverse(set.begin(), set.end());
        return set;
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            std::vector<std::shared_ptr<const TableEngine>> readers;
            for (int round = 0; round < kRounds; ++round) {
                auto guards = lock_tables(chosen(t, round));
                for (auto& [id, guard] : guards) {
                    // Sharing just before the write guarantees a copy in these rounds. The
                    // references are kept across rounds and dropped once there are more than
                    // eight, so old states do not pile up.
                    if (round % 3 == 0) readers.push_back(guard.share());
                    table_engine_make_mut(guard).count_write();
                }
                if (readers.size() > 8) readers.clear();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    // The set depends on thread and round alone, so replaying the choices gives the exact number
    // of writes per table. A write made to a stale copy would leave the table's count below it.
    std::array<std::uint64_t, kTables> expected{};
    for (int t = 0; t < kThreads; ++t) {
        for (int round = 0; round < kRounds; ++round) {
            for (const MountedTable& table : chosen(t, round)) expected[table.table_id - 1] += 1;
        }
    }
    for (std::uint64_t i = 0; i < kTables; ++i) {
        const TableLockGuard guard = lock_table(tables[i].handle);
        EXPECT_EQ(guard.table().counters().write_count, expected[i]) << "table " << i + 1;
        EXPECT_GT(tables[i].handle.stats->get(TableLockCounter::CopySlowPaths), 0u);
    }
}

TEST(TableHandleTest, LockTablesTakesEachTableOnceInAscendingId) {
    const TableHandle one = empty_table(1);
    const TableHandle two = empty_table(2);
    const TableHandle three = empty_table(3);
    // Table 3 is listed twice and out of order. Locking it twice would make the thread wait for
    // itself, so the duplicate has to be dropped before locking.
    auto guards = lock_tables({{3, three}, {1, one}, {3, three}, {2, two}});
    std::vector<std::uint64_t> ids;
    for (const auto& [id, guard] : guards) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(guards[2].second.share().get(), three.cell->state.get());
}

TEST(TableHandleTest, AWaitForTheLockEndsWhenItsScopeIsCancelled) {
    const TableHandle handle = empty_table(1);
    std::optional<TableLockGuard> held = lock_table(handle);
    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    std::optional<Result<TableLockGuard>> outcome;
    // The cancel may arrive before the waiter starts to wait or during the wait, and both must end
    // as Cancelled. `outcome` is read after the join, so it needs no lock of its own.
    std::thread waiter([&] { outcome.emplace(lock_table_cancellable(handle, scope)); });
    scope.cancel();
    waiter.join();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error().kind(), ErrorKind::Cancelled);

    // The holder keeps the lock; once it lets go a live scope gets it.
    held.reset();
    auto granted = lock_table_cancellable(handle, new_cancellation_scope(std::nullopt));
    EXPECT_TRUE(granted.has_value());
}

TEST(TableHandleTest, ACancellableLockOnAHeldTableReportsItsScope) {
    using std::chrono::steady_clock;
    struct Case {
        const char* name;
        CancellationScope scope;
        ErrorKind expected;
    };
    const CancellationScope cancelled = new_cancellation_scope(std::nullopt);
    cancelled.cancel();
    // The deadlines are fixed here, not when a case runs. Should the 12 ms be over before the last
    // case starts, it still ends as DeadlineExceeded.
    std::vector<Case> cases = {
        {"cancelled before the wait", cancelled, ErrorKind::Cancelled},
        {"deadline passed", new_cancellation_scope(steady_clock::now() - std::chrono::seconds(1)),
         ErrorKind::DeadlineExceeded},
        {"deadline reached while waiting", new_cancellation_scope(steady_clock::now() + std::chrono::milliseconds(12)),
         ErrorKind::DeadlineExceeded},
    };
    const TableHandle handle = empty_table(1);
    std::atomic<bool> release{false};
    std::atomic<bool> holding{false};
    // The lock is held by another thread until `release` is set. The main thread waits for
    // `holding` first, as it could otherwise find the table free.
    std::thread holder([&] {
        const TableLockGuard guard = lock_table(handle);
        holding = true;
        while (!release) std::this_thread::yield();
    });
    while (!holding) std::this_thread::yield();
    for (const Case& c : cases) {
        auto outcome = lock_table_cancellable(handle, c.scope);
        ASSERT_FALSE(outcome.has_value()) << c.name;
        EXPECT_EQ(outcome.error().kind(), c.expected) << c.name;
    }
    release = true;
    holder.join();
}

TEST(TableHandleTest, ACancellableLockOnAFreeTableStillHonoursItsScope) {
    using std::chrono::steady_clock;
    const CancellationScope cancelled = new_cancellation_scope(std::nullopt);
    cancelled.cancel();
    const CancellationScope expired = new_cancellation_scope(steady_clock::now() - std::chrono::seconds(1));
    const CancellationScope live = new_cancellation_scope(steady_clock::now() + std::chrono::seconds(60));
    struct Case {
        const char* name;
        const CancellationScope* scope;
        std::optional<ErrorKind> expected;  // none: granted
    };
    const Case cases[] = {
        {"cancelled", &cancelled, ErrorKind::Cancelled},
        {"deadline passed", &expired, ErrorKind::DeadlineExceeded},
        {"live", &live, std::nullopt},
        {"no scope", nullptr, std::nullopt},
    };
    const TableHandle handle = empty_table(1);
    // The guard in `outcome` goes at the end of each pass, so the next case finds the table free
    // again and a refusal can come from the scope alone.
    for (const Case& c : cases) {
        auto outcome = lock_table_cancellable(handle, c.scope);
        if (c.expected) {
            ASSERT_FALSE(outcome.has_value()) << c.name;
            EXPECT_EQ(outcome.error().kind(), *c.expected) << c.name;
            continue;
        }
        ASSERT_TRUE(outcome.has_value()) << c.name;
        EXPECT_EQ(outcome->share().get(), handle.cell->state.get()) << c.name;
        // Held until the guard goes: another thread's wait meanwhile ends
        // at its deadline.
        const CancellationScope short_wait =
            new_cancellation_scope(steady_clock::now() + std::chrono::milliseconds(10));
        std::optional<Result<TableLockGuard>> other;
        std::thread waiter([&] { other.emplace(lock_table_cancellable(handle, &short_wait)); });
        waiter.join();
        ASSERT_FALSE(other->has_value()) << c.name;
        EXPECT_EQ(other->error().kind(), ErrorKind::DeadlineExceeded) << c.name;
    }
}

}  // namespace
}  // namespace rerazuder::core
