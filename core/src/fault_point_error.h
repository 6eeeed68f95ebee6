#pragma once

// A fault point on an engine step: armed (by a test), it fails the step as
// the I/O failure it stands for, so callers handle it as they would a real one.

#include <string_view>

#include "core/src/error.h"

namespace rerazuder::core {

Result<void> consult_fault_point(std::string_view point);

}  // namespace rerazuder::core
