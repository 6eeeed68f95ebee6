#include "core/src/lease/lock_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

namespace rerazuder::core {

using platform::IoError;
using platform::IoErrorKind;

namespace {

tl::expected<void, IoError> set_lock(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end of the file and beyond: the whole range
    while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR) return tl::make_unexpected(IoError::from_errno(errno));
    }
    return {};
}

// The system reports a lock held elsewhere as EAGAIN or, on some file
// systems, EACCES; only these are worth another attempt.
bool is_contention(const IoError& error) {
    return error.kind() == IoErrorKind::WouldBlock || error.os_code() == EACCES;
}

constexpr std::chrono::milliseconds kFirstBackoff{1};
constexpr std::chrono::milliseconds kLongestBackoff{50};

LockWaiting thread_sleep_lock_waiting() {
    return LockWaiting{steady_monotonic_clock(),
                       [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); }};
}

}  // namespace

tl::expected<void, IoError> try_lock_exclusive(int fd) { return set_lock(fd, F_WRLCK); }

tl::expected<void, IoError> unlock_file(int fd) { return set_lock(fd, F_UNLCK); }

tl::expected<void, IoError> acquire_lock_file(int fd, std::uint32_t timeout_ms) {
    return acquire_lock_file(fd, timeout_ms, thread_sleep_lock_waiting());
}

tl::expected<void, IoError> acquire_lock_file(int fd, std::uint32_t timeout_ms,
                                              const LockWaiting& waiting) {
    if (timeout_ms == 0) return try_lock_exclusive(fd);
    const Instant deadline = waiting.clock->now() + std::chrono::milliseconds(timeout_ms);
    std::chrono::steady_clock::duration step = kFirstBackoff;
    for (;;) {
        auto locked = try_lock_exclusive(fd);
        if (locked || !is_contention(locked.error())) return locked;
        const Instant now = waiting.clock->now();
        if (now >= deadline) {
            return tl::make_unexpected(IoError::with_kind(
                IoErrorKind::WouldBlock,
                fmt::format("could not acquire database lock within {}ms", timeout_ms)));
        }
        waiting.sleep(std::min(step, deadline - now));
        step = std::min<std::chrono::steady_clock::duration>(step * 10, kLongestBackoff);
    }
}

}  // namespace rerazuder::core
