#include "types/src/hlc/physical_clock.h"

#include <chrono>

namespace rerazuder::types {

std::uint64_t SystemClock::now_micros() const {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
    // The system clock's representation is 64-bit signed nanoseconds here, so
    // the value always fits in unsigned 64-bit microseconds once non-negative.
    return micros < 0 ? 0 : static_cast<std::uint64_t>(micros);
}

}  // namespace rerazuder::types
