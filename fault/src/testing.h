#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "fault/src/fault_action.h"

// Test hooks for fault injection. The engine never calls these: they exist so
// tests can make a named step fail, crash, stall or report that it was
// reached. Crash tests fork a child, arm a PanicAction, run the step there,
// and reopen the database in the parent.
namespace rerazuder::fault::testing {

// Turns injection on or off for the whole process. While off, armed points
// succeed and count nothing.
void enable();
void disable();

// Arms `point` with `action`, replacing an earlier arming and its hit count.
// `remaining` absent: fires every time; otherwise it fires that many times.
void arm(const std::string& point, FaultAction action, std::optional<std::uint64_t> remaining = std::nullopt);
void disarm(const std::string& point);

// Times the armed point was reached while enabled; absent when not armed.
std::optional<std::uint64_t> hits(const std::string& point);

// Arrivals at a barrier so far (0 for a barrier never signalled).
std::uint64_t barrier_arrivals(const std::string& barrier);

// Waits until the barrier has at least `arrivals` arrivals; false on timeout.
bool wait_for_barrier(const std::string& barrier, std::uint64_t arrivals, std::chrono::milliseconds timeout);

// Disables injection and forgets every armed point and barrier.
void reset();

// Enables injection for its lifetime and resets on the way out, so a failing
// test cannot leave points armed for the next one.
class InjectionScope {
public:
    InjectionScope() { enable(); }
    ~InjectionScope() { reset(); }
    InjectionScope(const InjectionScope&) = delete;
    InjectionScope& operator=(const InjectionScope&) = delete;
};

}  // namespace rerazuder::fault::testing
