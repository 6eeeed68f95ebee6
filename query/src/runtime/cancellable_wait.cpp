#include "query/src/runtime/cancellable_wait.h"

#include <atomic>
#include <cstdint>
#include <random>

namespace rerazuder::query {

bool coin_flip() {
    // Statements run on short-lived threads: a random device per thread
    // costs more than the statement itself, so each thread's generator is
    // seeded from one process-wide sequence instead.
    static std::atomic<std::uint64_t> next_seed{std::random_device{}()};
    thread_local std::minstd_rand generator{static_cast<std::minstd_rand::result_type>(
        next_seed.fetch_add(0x9E3779B97F4A7C15ULL, std::memory_order_relaxed) >> 33)};
    return (generator() & 1U) != 0;
}

void WaitRoom::notify_all() {
    // Taken so a waiter between its check and its sleep cannot miss this.
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
}

namespace wait_detail {

bool query_triggered(QueryControl& query) {
    return core::poll_cancellation(query.scope()) != core::CancellationReason::None;
}

std::chrono::nanoseconds next_sleep(QueryControl& query) {
    std::chrono::nanoseconds sleep = kWaitSlice;
    if (auto left = query.scope().remaining(); left && *left < sleep) sleep = *left;
    return sleep;
}

}  // namespace wait_detail

}  // namespace rerazuder::query
