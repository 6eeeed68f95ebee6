#pragma once

#include <chrono>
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

}  // namespace rerazuder::core
