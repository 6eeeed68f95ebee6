#pragma once

#include <string>

#include "types/src/hlc/duration.h"

namespace rerazuder::types {

// The refusal of Hlc::now when the recorded skew exceeds the configured one.
struct ClockSkewError {
    Duration skew;
    Duration max;

    // "clock skew of 600ms exceeds the configured maximum 500ms"
    std::string display() const;
};

}  // namespace rerazuder::types
