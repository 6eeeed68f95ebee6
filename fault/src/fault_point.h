#pragma once

#include <atomic>
#include <string_view>

#include "fault/src/fault_error.h"
#include "platform/include/expected.h"

namespace rerazuder::fault {

// Whether a test turned injection on (fault/src/testing.h). Read inline by
// every point first: a step consults several points, and in production each
// costs this one load.
inline std::atomic<bool> injection_enabled{false};

// A point reached with injection on: the registry's spec for it, if any.
tl::expected<void, FaultError> reached_fault_point(std::string_view name);

// A named step where tests can inject a failure, a crash, a delay, a
// callback or a barrier signal. Injection is off unless a test enables it;
// while it is off, every point returns after one load, taking no lock.
inline tl::expected<void, FaultError> fault_point(std::string_view name) {
    if (!injection_enabled.load(std::memory_order_acquire)) [[likely]] return {};
    return reached_fault_point(name);
}

}  // namespace rerazuder::fault
