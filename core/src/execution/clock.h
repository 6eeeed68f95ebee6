#pragma once

// The engine's two clocks: monotonic time for deadlines and durations, and
// wall-clock time for the instants it reports.

#include <chrono>
#include <cstdint>
#include <memory>

namespace rerazuder::core {

using Instant = std::chrono::steady_clock::time_point;

// Source of monotonic time for deadlines; tests substitute a clock they move.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual Instant now() const = 0;
};

// The process's steady clock, shared.
std::shared_ptr<const MonotonicClock> steady_monotonic_clock();

// Wall-clock nanoseconds since the Unix epoch; 0 before the epoch.
std::int64_t unix_nanos_now();

// The same reading for a given wall-clock time.
std::int64_t unix_nanos_at(std::chrono::system_clock::time_point when);

}  // namespace rerazuder::core
