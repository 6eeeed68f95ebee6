#include "core/src/fault_point_error.h"

#include "fault/src/fault_point.h"

namespace rerazuder::core {

Result<void> consult_fault_point(std::string_view point) {
    auto reached = fault::fault_point(point);
    if (!reached) {
        return fail(Error::io(platform::IoError::with_kind(platform::IoErrorKind::Other, reached.error().display())));
    }
    return {};
}

}  // namespace rerazuder::core
