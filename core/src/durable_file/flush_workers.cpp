#include "core/src/durable_file/flush_workers.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace rerazuder::core {

namespace {

constexpr std::size_t kMaxHelpers = 8;

}  // namespace

void run_beside_flush_workers(std::size_t helpers, const std::function<void()>& work) {
    // Started for the round and joined before it returns, so that no thread
    // of ours outlives a round: a process forked afterwards (the crash
    // tests fork after every round) meets none of them mid-allocation, and a
    // sanitizer's allocator, which is not locked across a fork, cannot be
    // left held in the child.
    std::vector<std::thread> threads;
    threads.reserve(std::min(helpers, kMaxHelpers));
    for (std::size_t i = 0; i < helpers && i < kMaxHelpers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the caller runs the round with the helpers it has
        }
    }
    work();
    for (std::thread& thread : threads) thread.join();
}

}  // namespace rerazuder::core
