#include "core/src/memory_governor/memory_governor_error.h"

#include <fmt/format.h>

namespace rerazuder::core {

std::string MemoryGovernorError::display() const {
    switch (kind_) {
        case Kind::InvalidConfig: return fmt::format("invalid memory governor configuration: {}", f_.reason);
        case Kind::Exhausted:
            return fmt::format("memory reservation of {} bytes for {} rejected: {} bytes available", f_.requested,
                               name(f_.memory_class), f_.available);
        case Kind::LowPriorityRejected:
            return fmt::format(
                "low-priority memory reservation for {} rejected: memory pressure (S1E-003 escalation step 1)",
                name(f_.memory_class));
    }
    return {};
}

}  // namespace rerazuder::core
