#pragma once

// Waits that end when their resource is ready or their query is cancelled
// or past its deadline, whichever is seen first in the wait's order. The
// resource wakes the room; a cancellation accepted on the query wakes every
// wait registered on it; a deadline is the wait's own timeout. Cancellations
// that reach the query only through an inherited scope are seen within one
// slice.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "query/src/runtime/sql_thread.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query {

enum class WaitOrder : std::uint8_t {
    ResourceFirst,      // a ready resource wins over a cancellation seen at once
    CancellationFirst,  // a cancellation wins over a ready resource
    Fair,               // a coin decides at every check
};

enum class WaitEnd : std::uint8_t { Ready, Cancelled };

// The longest a wait sleeps before it looks at its query again.
inline constexpr std::chrono::milliseconds kWaitSlice{20};

// True with probability one half, drawn per call.
bool coin_flip();

class WaitRoom final : public QueryWaker {
public:
    std::mutex& mutex() { return mu_; }
    // The resource changed; every waiter looks again.
    void notify_all();
    void wake() override { notify_all(); }

    // Blocks until `ready` (called with the room's lock held; it may take
    // the resource) returns true, or the query is cancelled or past its
    // deadline. The caller must not hold the room's lock.
    template <class Ready>
    WaitEnd wait(QueryControl& query, WaitOrder order, Ready&& ready);

    // As wait, without a query: only the resource ends it, or `until` of
    // `clock` passing.
    template <class Ready>
    bool wait_until(const core::MonotonicClock& clock, core::Instant until, Ready&& ready);

private:
    std::mutex mu_;
    std::condition_variable cv_;
};

namespace wait_detail {

// Registers a room on a query for the duration of one wait.
class Registration {
public:
    Registration(QueryControl& query, QueryWaker& waker) : query_(query), waker_(waker) { query_.add_waker(&waker_); }
    ~Registration() { query_.remove_waker(&waker_); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    QueryControl& query_;
    QueryWaker& waker_;
};

bool query_triggered(QueryControl& query);
std::chrono::nanoseconds next_sleep(QueryControl& query);

}  // namespace wait_detail

template <class Ready>
WaitEnd WaitRoom::wait(QueryControl& query, WaitOrder order, Ready&& ready) {
    wait_detail::Registration registration(query, *this);
    std::unique_lock lock(mu_);
    for (;;) {
        const bool cancellation_first =
            order == WaitOrder::CancellationFirst || (order == WaitOrder::Fair && coin_flip());
        if (cancellation_first) {
            if (wait_detail::query_triggered(query)) return WaitEnd::Cancelled;
            if (ready()) return WaitEnd::Ready;
        } else {
            if (ready()) return WaitEnd::Ready;
            if (wait_detail::query_triggered(query)) return WaitEnd::Cancelled;
        }
        name_sql_thread_before_waiting();  // a waiting statement can be seen
        cv_.wait_for(lock, wait_detail::next_sleep(query));
    }
}

template <class Ready>
bool WaitRoom::wait_until(const core::MonotonicClock& clock, core::Instant until, Ready&& ready) {
    std::unique_lock lock(mu_);
    for (;;) {
        if (ready()) return true;
        const core::Instant now = clock.now();
        if (now >= until) return false;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now);
        name_sql_thread_before_waiting();
        cv_.wait_for(lock, std::min<std::chrono::nanoseconds>(left, kWaitSlice));
    }
}

}  // namespace rerazuder::query
