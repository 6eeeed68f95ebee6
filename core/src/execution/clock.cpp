#include "core/src/execution/clock.h"

namespace rerazuder::core {
namespace {

class SteadyClock final : public MonotonicClock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

std::shared_ptr<const MonotonicClock> steady_monotonic_clock() {
    static const std::shared_ptr<const MonotonicClock> clock = std::make_shared<SteadyClock>();
    return clock;
}

std::int64_t unix_nanos_at(std::chrono::system_clock::time_point when) {
    // Nanoseconds in a signed 64-bit count cannot exceed 2^63 - 1, so only
    // times before the epoch need clamping.
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    return nanos < 0 ? 0 : static_cast<std::int64_t>(nanos);
}

std::int64_t unix_nanos_now() { return unix_nanos_at(std::chrono::system_clock::now()); }

}  // namespace rerazuder::core
