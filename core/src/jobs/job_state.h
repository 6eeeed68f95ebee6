#pragma once

// Where a background job stands. Held in one byte; written by name.

#include <cstdint>
#include <string_view>

namespace rerazuder::core {

enum class JobState : uint8_t {
    Pending,
    Running,
    Paused,
    Cancelling,
    Succeeded,
    Failed,
    RollingBack,
};

// "Pending", "Running", ...
std::string_view job_state_name(JobState state);

}  // namespace rerazuder::core
