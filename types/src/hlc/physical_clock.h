#pragma once

#include <cstdint>

namespace rerazuder::types {

// Source of physical time for a hybrid logical clock; tests substitute a
// clock that stands still or steps back.
class PhysicalClock {
public:
    virtual ~PhysicalClock() = default;
    // Microseconds since the Unix epoch.
    virtual std::uint64_t now_micros() const = 0;
};

// The system wall clock: 0 before the epoch, 2^64 - 1 past what 64 bits hold.
class SystemClock final : public PhysicalClock {
public:
    std::uint64_t now_micros() const override;
};

}  // namespace rerazuder::types
