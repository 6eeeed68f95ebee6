#pragma once

#include <chrono>
#include <cstdint>

namespace rerazuder::core {

// Wall-clock nanoseconds since the Unix epoch; 0 before the epoch.
std::int64_t unix_nanos_now();

// The same reading for a given wall-clock time.
std::int64_t unix_nanos_at(std::chrono::system_clock::time_point when);

}  // namespace rerazuder::core
