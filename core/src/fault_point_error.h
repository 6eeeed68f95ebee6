#pragma once

// A fault point on an engine step: armed (by a test), it fails the step as
// the I/O failure it stands for, so callers handle it as they would a real
// one. Every step of the engine consults its points through one of these.

#include <string_view>

#include "core/src/error.h"
#include "fault/include/fault_points.h"
#include "platform/include/expected.h"
#include "platform/include/files.h"

namespace rerazuder::core {

// The point reached with injection on (out of line: the error is built
// only there).
Result<void> consult_reached_fault_point(std::string_view point);
tl::expected<void, platform::IoError> consult_reached_fault_point_io(std::string_view point);

inline Result<void> consult_fault_point(std::string_view point) {
    if (!fault::injection_enabled.load(std::memory_order_acquire)) [[likely]] return {};
    return consult_reached_fault_point(point);
}

// The same for a step that reports a platform I/O error (file maps, the
// run-lookup shard files).
inline tl::expected<void, platform::IoError> consult_fault_point_io(std::string_view point) {
    if (!fault::injection_enabled.load(std::memory_order_acquire)) [[likely]] return {};
    return consult_reached_fault_point_io(point);
}

}  // namespace rerazuder::core
