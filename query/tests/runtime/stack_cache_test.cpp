#include "query/src/runtime/stack_cache.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <latch>
#include <set>
#include <vector>

#include "query/src/runtime/sql_thread.h"

namespace rerazuder::query {
namespace {

// The stack the calling thread runs on, as the C library knows it.
ThreadStack current_stack() {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void* base = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    return {base, size};
}

bool holds(ThreadStack stack, const void* address) {
    const auto* low = static_cast<const char*>(stack.base);
    const auto* at = static_cast<const char*>(address);
    return at >= low && at < low + stack.size;
}

// Starts a statement thread and waits for it; the stack it ran on.
void* stack_of_one_thread() {
    void* base = nullptr;
    auto thread = thread_detail::start(QueryId{}, [&] { base = current_stack().base; });
    EXPECT_TRUE(thread);
    if (!thread) return nullptr;
    thread->join();
    return base;
}

TEST(StackCache, KeepsAFewFreeStacksAndHandsTheLastBackFirst) {
    StackCache cache(64 * 1024, 2);
    std::vector<ThreadStack> taken;
    for (int i = 0; i < 3; ++i) {
        auto stack = cache.take();
        ASSERT_TRUE(stack);
        EXPECT_EQ(stack->size, 64u * 1024);
        static_cast<volatile char*>(stack->base)[0] = 1;  // the lowest usable byte is writable
        static_cast<volatile char*>(stack->base)[stack->size - 1] = 1;
        taken.push_back(*stack);
    }
    EXPECT_EQ(std::set<void*>({taken[0].base, taken[1].base, taken[2].base}).size(), 3u);
    for (ThreadStack stack : taken) cache.give_back(stack);
    EXPECT_EQ(cache.free_count(), 2u);  // the third was unmapped
    auto again = cache.take();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->base, taken[1].base);
    cache.give_back(*again);
}

TEST(StackCacheDeathTest, AnOverflowRunsIntoTheGuardPage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StackCache cache(64 * 1024, 1);
    auto stack = cache.take();
    ASSERT_TRUE(stack);
    EXPECT_DEATH(static_cast<volatile char*>(stack->base)[-1] = 1, "");
    cache.give_back(*stack);
}

TEST(StackCache, AJoinedThreadsStackRunsTheNextThread) {
    void* first = stack_of_one_thread();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(stack_of_one_thread(), first);
}

TEST(StackCache, AThreadLetGoKeepsItsStackUntilItHasFinished) {
    std::promise<void*> started;
    std::promise<void> release;
    std::atomic<bool> ended{false};
    {
        auto thread = thread_detail::start(QueryId{}, [&, gate = release.get_future().share()] {
            started.set_value(current_stack().base);
            gate.wait();
            ended = true;
        });
        ASSERT_TRUE(thread);
    }  // let go unjoined while it waits
    void* held = started.get_future().get();
    for (int i = 0; i < 4; ++i) EXPECT_NE(stack_of_one_thread(), held);
    release.set_value();
    // Once it has finished, its stack runs statements again: more started
    // at once than threads are kept parked take every parked one.
    bool reused = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!reused && std::chrono::steady_clock::now() < until) {
        constexpr std::size_t kAtOnce = 16;
        std::latch both(kAtOnce);
        std::vector<void*> bases(kAtOnce, nullptr);
        std::vector<thread_detail::NativeThread> pair;
        for (std::size_t i = 0; i < kAtOnce; ++i) {
            auto thread = thread_detail::start(QueryId{}, [&, i] {
                bases[i] = current_stack().base;
                both.arrive_and_wait();
            });
            ASSERT_TRUE(thread);
            pair.push_back(std::move(*thread));
        }
        for (auto& thread : pair) thread.join();
        reused = std::find(bases.begin(), bases.end(), held) != bases.end();
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(reused);
}

TEST(StackCache, ThreadsRunningAtOnceHaveTheirOwnStacks) {
    constexpr std::size_t kThreads = 24;
    std::latch all_running(kThreads);
    std::vector<ThreadStack> stacks(kThreads);
    // One byte each: the threads write their flags at the same time, and
    // vector<bool>'s shared words would lose some of the writes.
    std::vector<std::uint8_t> local_inside(kThreads, 0);
    std::vector<thread_detail::NativeThread> threads;
    for (std::size_t i = 0; i < kThreads; ++i) {
        auto thread = thread_detail::start(QueryId{}, [&, i] {
            int local = 0;
            stacks[i] = current_stack();
            local_inside[i] = holds(stacks[i], &local) ? 1 : 0;
            all_running.arrive_and_wait();
        });
        ASSERT_TRUE(thread);
        threads.push_back(std::move(*thread));
    }
    for (auto& thread : threads) thread.join();
    std::set<void*> bases;
    for (std::size_t i = 0; i < kThreads; ++i) {
        EXPECT_TRUE(local_inside[i]) << i;
        EXPECT_EQ(stacks[i].size, kSqlThreadStackBytes);
        bases.insert(stacks[i].base);
    }
    EXPECT_EQ(bases.size(), kThreads);
    // Only a few are kept once they are all free again.
    EXPECT_LE(statement_stacks().free_count(), 8u);
}

}  // namespace
}  // namespace rerazuder::query
