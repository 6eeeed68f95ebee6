#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/clock.h"

namespace rerazuder::core {

// Why a scope was cancelled; None while it is not.
enum class CancellationReason : std::uint8_t {
    None = 0,
    ClientRequest = 1,
    Deadline = 2,
    ClientDisconnected = 3,
    SessionClosed = 4,
    ServerShutdown = 5,
};

// Whether `reason` records a cancellation: one of the five known reasons. Any
// other byte (None, or a value no reason has) means not cancelled.
constexpr bool is_cancellation(CancellationReason reason) {
    return reason >= CancellationReason::ClientRequest && reason <= CancellationReason::ServerShutdown;
}

// The variant name, as query status reports show it.
constexpr std::string_view name(CancellationReason reason) {
    switch (reason) {
        case CancellationReason::None: return "None";
        case CancellationReason::ClientRequest: return "ClientRequest";
        case CancellationReason::Deadline: return "Deadline";
        case CancellationReason::ClientDisconnected: return "ClientDisconnected";
        case CancellationReason::SessionClosed: return "SessionClosed";
        case CancellationReason::ServerShutdown: return "ServerShutdown";
    }
    return "";
}

// Cancelled at most once; its first reason and sequence number stay. The
// sequence is stored before the reason so a reader that sees the reason
// also sees its sequence.
struct CancellationToken {
    std::atomic<std::uint64_t> sequence{0};
    std::atomic<CancellationReason> reason{CancellationReason::None};
};

// Wakes every thread blocked in CancellationScope::cancelled(). A waiter
// notes the generation, re-checks its condition, then waits for the
// generation to move, so no wake-up between check and wait is lost.
class CancellationNotifier {
public:
    std::uint64_t generation();
    void notify_all();
    // True when woken, false when `timeout` (if any) ran out first.
    bool wait(std::uint64_t seen_generation, std::optional<std::chrono::nanoseconds> timeout);

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t generation_ = 0;
};

// State shared by a root scope and every scope derived from it.
struct CancellationFamily {
    explicit CancellationFamily(std::shared_ptr<const MonotonicClock> c) : clock(std::move(c)) {}

    // Sequence numbers record the order in which the family's tokens were
    // cancelled; tokens are written only under this mutex.
    std::mutex sequence_mu;
    std::uint64_t next_sequence = 0;
    CancellationNotifier waiters;
    const std::shared_ptr<const MonotonicClock> clock;
};

// A set of cancellation tokens (the ancestors' and its own) with an optional
// deadline. Cheap to copy: copies share everything.
class CancellationScope {
public:
    using Tokens = std::vector<std::shared_ptr<CancellationToken>>;

    // A child: sees the parent's cancellations, the parent does not see its
    // own; its deadline is the earlier of the parent's and `deadline`.
    CancellationScope with_deadline(std::optional<Instant> deadline) const;

    // Records `reason` on this scope's own token unless it is already
    // cancelled, then wakes every waiter. None (or a value that names no
    // reason) does nothing. Without a reason, the client asked.
    void cancel(CancellationReason reason = CancellationReason::ClientRequest) const;

    // The reason of the earliest cancelled token, ignoring the deadline.
    CancellationReason cancel_reason() const;

    // Time left until the deadline (0 once passed); absent without one.
    std::optional<std::chrono::nanoseconds> remaining() const;

    // Blocks until the scope is cancelled or its deadline passes; the caller
    // then asks check_cancellation for the outcome.
    void cancelled() const;

    const std::optional<Instant>& deadline() const { return deadline_; }

    // A root scope that no other scope shares (no copy, no child) starts
    // again as a new root on the same clock would: not cancelled, with
    // `deadline`. False, and nothing changed, for any other scope.
    bool renew_alone(std::optional<Instant> deadline);

private:
    friend CancellationScope new_cancellation_scope(std::optional<Instant>, std::shared_ptr<const MonotonicClock>);
    friend CancellationReason poll_cancellation(const CancellationScope&);

    CancellationScope(std::shared_ptr<const Tokens> tokens, std::shared_ptr<CancellationToken> own_token,
                      std::shared_ptr<CancellationFamily> family, std::optional<Instant> deadline);

    // Marks the own token with Deadline when the deadline has passed.
    void mark_deadline_if_passed() const;

    std::shared_ptr<const Tokens> tokens_;  // oldest ancestor first, own token last
    std::shared_ptr<CancellationToken> own_token_;
    std::shared_ptr<CancellationFamily> family_;
    std::optional<Instant> deadline_;
};

// A root scope with a new family. `clock` reads the time for deadlines.
CancellationScope new_cancellation_scope(std::optional<Instant> deadline,
                                         std::shared_ptr<const MonotonicClock> clock = steady_monotonic_clock());

// The checkpoint poll: DeadlineExceeded when the earliest cancellation is a
// passed deadline, Cancelled for any other reason, success otherwise.
Result<void> check_cancellation(const CancellationScope& scope);
// The same for an optional scope: none never cancels.
Result<void> check_cancellation(const CancellationScope* scope);

// As check_cancellation, but returns the deciding reason (None: not triggered).
CancellationReason poll_cancellation(const CancellationScope& scope);

}  // namespace rerazuder::core
