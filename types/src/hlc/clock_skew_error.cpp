#include "types/src/hlc/clock_skew_error.h"

#include <fmt/format.h>

namespace rerazuder::types {

std::string ClockSkewError::display() const {
    return fmt::format("clock skew of {} exceeds the configured maximum {}", short_form(skew), short_form(max));
}

}  // namespace rerazuder::types
