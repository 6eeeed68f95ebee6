#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/src/error.h"

namespace rerazuder::core {

// States of an open database, in order; operations start only when Open.
enum class LifecycleState : std::uint8_t {
    Opening = 0,
    Open = 1,
    Draining = 2,
    Closing = 3,
    Closed = 4,
    Poisoned = 5,
};

// The state's lower-case name, as a refused start reports it ("closed").
constexpr std::string_view display(LifecycleState state) {
    switch (state) {
        case LifecycleState::Opening: return "opening";
        case LifecycleState::Open: return "open";
        case LifecycleState::Draining: return "draining";
        case LifecycleState::Closing: return "closing";
        case LifecycleState::Closed: return "closed";
        case LifecycleState::Poisoned: return "poisoned";
    }
    return "";
}

// Counts the operations in flight so closing can wait for them to finish.
struct LifecycleCell {
    std::mutex mu;
    std::uint64_t in_flight = 0;
    LifecycleState state = LifecycleState::Opening;
    // Notified when in_flight falls to 0; waiters re-check under mu.
    std::condition_variable idle;
};

// Ends one in-flight operation when dropped, on whatever thread drops it.
class InflightGuard {
public:
    explicit InflightGuard(std::shared_ptr<LifecycleCell> cell) : cell_(std::move(cell)) {}
    InflightGuard(InflightGuard&&) noexcept = default;
    InflightGuard& operator=(InflightGuard&& other) noexcept;
    InflightGuard(const InflightGuard&) = delete;
    InflightGuard& operator=(const InflightGuard&) = delete;
    ~InflightGuard() { release(); }

private:
    void release();

    std::shared_ptr<LifecycleCell> cell_;
};

// Starts an operation: refused unless the database is open, or when the
// in-flight count cannot grow.
Result<InflightGuard> begin_operation(const std::shared_ptr<LifecycleCell>& cell);

// The end of a successful open: Opening becomes Open. Any other state stays,
// so a core poisoned while it was opening stays poisoned.
void mark_open(LifecycleCell& cell);

// A durable step failed: the state becomes Poisoned for good and every
// waiter is woken, so no one waits on operations that will not be admitted.
void poison_lifecycle(LifecycleCell& cell);

// The state now; it may change as soon as the lock is released.
LifecycleState lifecycle_state(LifecycleCell& cell);

}  // namespace rerazuder::core
