#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/src/execution/clock.h"
#include "platform/include/expected.h"
#include "platform/include/files.h"

namespace rerazuder::core {

// An exclusive lock on the whole byte range of an open file, held by this
// open file description: any other handle, in this process or another, is
// refused at once with the system's would-block error.
tl::expected<void, platform::IoError> try_lock_exclusive(int fd);
tl::expected<void, platform::IoError> unlock_file(int fd);

// How acquire_lock_file waits between attempts: without one, the steady
// clock and a sleep of the calling thread; tests pass a clock they move and a
// sleep that moves it.
struct LockWaiting {
    std::shared_ptr<const MonotonicClock> clock;
    std::function<void(std::chrono::steady_clock::duration)> sleep;
};

// Takes the exclusive lock. A time-out of 0 tries once and returns the
// system's error unchanged. Otherwise contention is retried after 1 ms, 10 ms
// and then every 50 ms (never sleeping past the deadline, and trying once
// more at it) until the lock is taken or the time-out has passed, which fails
// with WouldBlock "could not acquire database lock within {timeout}ms". Any
// other error is returned at once.
tl::expected<void, platform::IoError> acquire_lock_file(int fd, std::uint32_t timeout_ms);
tl::expected<void, platform::IoError> acquire_lock_file(int fd, std::uint32_t timeout_ms,
                                                        const LockWaiting& waiting);

}  // namespace rerazuder::core
