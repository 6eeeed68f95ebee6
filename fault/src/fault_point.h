#pragma once

#include <string_view>

#include "fault/src/fault_error.h"
#include "platform/include/expected.h"

namespace rerazuder::fault {

// A named step where tests can inject a failure, a crash, a delay, a
// callback or a barrier signal. Injection is off unless a test enables it
// (see fault/src/testing.h); then every point succeeds at once, taking no lock.
tl::expected<void, FaultError> fault_point(std::string_view name);

}  // namespace rerazuder::fault
