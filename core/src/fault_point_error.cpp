#include "core/src/fault_point_error.h"

#include "fault/include/fault_points.h"

namespace rerazuder::core {

tl::expected<void, platform::IoError> consult_reached_fault_point_io(std::string_view point) {
    auto reached = fault::reached_fault_point(point);
    if (!reached) {
        return tl::unexpected(platform::IoError::with_kind(platform::IoErrorKind::Other, reached.error().display()));
    }
    return {};
}

Result<void> consult_reached_fault_point(std::string_view point) {
    auto reached = consult_reached_fault_point_io(point);
    if (!reached) return fail(Error::io(std::move(reached.error())));
    return {};
}

}  // namespace rerazuder::core
