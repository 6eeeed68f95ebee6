#include "query/src/runtime/cancellable_wait.h"

#include <random>

namespace rerazuder::query {

bool coin_flip() {
    thread_local std::minstd_rand generator{std::random_device{}()};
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
