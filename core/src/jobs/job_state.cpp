#include "core/src/jobs/job_state.h"

namespace rerazuder::core {

std::string_view job_state_name(JobState state) {
    switch (state) {
        case JobState::Pending: return "Pending";
        case JobState::Running: return "Running";
        case JobState::Paused: return "Paused";
        case JobState::Cancelling: return "Cancelling";
        case JobState::Succeeded: return "Succeeded";
        case JobState::Failed: return "Failed";
        case JobState::RollingBack: return "RollingBack";
    }
    return "Pending";
}

}  // namespace rerazuder::core
