#include "core/src/trace/unix_time.h"

namespace rerazuder::core {

std::int64_t unix_nanos_at(std::chrono::system_clock::time_point when) {
    // Nanoseconds in a signed 64-bit count cannot exceed 2^63 - 1, so only
    // times before the epoch need clamping.
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    return nanos < 0 ? 0 : static_cast<std::int64_t>(nanos);
}

std::int64_t unix_nanos_now() { return unix_nanos_at(std::chrono::system_clock::now()); }

}  // namespace rerazuder::core
