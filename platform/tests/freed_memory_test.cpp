#include "platform/src/freed_memory.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace rerazuder::platform {
namespace {

// ctest runs each test in a process of its own, so these are the process's
// first calls: many threads reaching them at the same moment is the case
// that crashed when the allocator's heap was set up by the first trim.
TEST(FreedMemory, ManyThreadsHandBackAtOnceFromTheProcessFirstCall) {
    constexpr int kThreads = 16;
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&waiting] {
            waiting.fetch_sub(1);
            while (waiting.load() != 0) std::this_thread::yield();
            for (int i = 0; i < 20; ++i) {
                // Something freed on this thread's own arena to hand back.
                void* block = std::malloc(1 << 20);
                ASSERT_NE(block, nullptr);
                std::free(block);
                hand_back_freed_memory();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace rerazuder::platform
