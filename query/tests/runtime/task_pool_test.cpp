/*
 * Exercises the task pool through real threads and a query control whose clock the tests move by
 * hand. A submitted task runs on a pool thread while the submitter or a helper thread waits on its
 * result, and cancelling the query is what ends a wait that would otherwise last. Atomic flags
 * hold tasks in place, so each state is reached before it is checked.
 */
#include "query/src/runtime/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "query/tests/support/query_fixtures.h"

namespace rerazuder::query {
namespace {

using namespace std::chrono_literals;
using test::RegistryFixture;

TEST(TaskPool, ResultsComeBackAndThrowingTasksGiveNothing) {
    RegistryFixture f;
    TaskPool pool(2, 4);
    auto query = f.add();
    auto ok = PoolTask<int>::submit(pool, *query.control, [] { return 7; });
    // A throw does not become a query error: the wait still succeeds, but the optional inside it
    // is empty, hence the two checks on `nothing`.
    auto bad = PoolTask<int>::submit(pool, *query.control, []() -> int { throw 1; });
    ASSERT_TRUE(ok && bad);
    const LineSink sink = [](std::string_view) { FAIL() << "no line expected"; };
    auto seven = (*ok)->wait(*query.control, "unused", sink);
    ASSERT_TRUE(seven);
    EXPECT_EQ(*seven, 7);
    auto nothing = (*bad)->wait(*query.control, "unused", sink);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
}

TEST(TaskPool, ARunawayTaskIsDetachedAfterItsGraceWithOneLine) {
    RegistryFixture f;
    TaskPool pool(1, 1);
    auto query = f.add();
    std::atomic<bool> release{false};
    auto task = PoolTask<int>::submit(pool, *query.control, [&] {
        while (!release) std::this_thread::yield();
        return 1;
    });
    ASSERT_TRUE(task);
    std::vector<std::string> lines;
    // Starts as a success, so the later check for an error can pass only if the wait itself stored
    // one.
    QueryResult<std::optional<int>> waited = std::optional<int>{};
    std::thread waiter([&] {
        waited = (*task)->wait(*query.control, "scored SQL worker exceeded cancellation grace",
                               [&](std::string_view line) { lines.emplace_back(line); });
    });
    query.control->request_cancel(core::CancellationReason::ClientRequest);
    // The grace runs on the query's clock: it has not passed until moved.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(lines.empty());
    f.clock->advance(100ms);
    // Joining first makes the waiter's writes to `lines` and `waited` visible here.
    waiter.join();
    EXPECT_EQ(lines, std::vector<std::string>{"scored SQL worker exceeded cancellation grace"});
    ASSERT_FALSE(waited);
    EXPECT_TRUE(waited.error().is(QueryError::Kind::QueryCancelled));
    release = true;  // the detached task still holds its thread until now
}

TEST(TaskPool, AFullQueueMakesTheSubmitterWaitCancellably) {
    RegistryFixture f;
    TaskPool pool(1, 1);
    auto query = f.add();
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    ASSERT_TRUE(pool.submit(*query.control, [&] {
        // Set from inside the task, so once it is seen the single worker is busy and the next
        // submit has to stay queued.
        started = true;
        while (!release) std::this_thread::yield();
    }));
    while (!started) std::this_thread::yield();
    ASSERT_TRUE(pool.submit(*query.control, [] {}));  // fills the queue
    auto blocked = f.add();
    QueryResult<void> submitted;
    std::thread t([&] { submitted = pool.submit(*blocked.control, [] {}); });
    // May land before or during the blocked submit; either way it must return the cancellation
    // error, as the worker is still held.
    blocked.control->request_cancel(core::CancellationReason::ClientRequest);
    t.join();
    ASSERT_FALSE(submitted);
    EXPECT_TRUE(submitted.error().is(QueryError::Kind::QueryCancelled));
    release = true;
}

}  // namespace
}  // namespace rerazuder::query
