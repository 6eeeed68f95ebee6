#pragma once

// A fault point on an engine step: armed (by a test), it fails the step as
// the I/O failure it stands for, so callers handle it as they would a real
// one. Every step of the engine consults its points through one of these.

#include <string_view>

#include "core/src/error.h"
#include "platform/include/expected.h"
#include "platform/include/files.h"

namespace rerazuder::core {

Result<void> consult_fault_point(std::string_view point);

// The same for a step that reports a platform I/O error (file maps, the
// run-lookup shard files).
tl::expected<void, platform::IoError> consult_fault_point_io(std::string_view point);

}  // namespace rerazuder::core
