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

bool job_state_is_terminal(JobState state) { return state == JobState::Succeeded || state == JobState::Failed; }

bool job_state_is_active(JobState state) {
    return state == JobState::Running || state == JobState::Cancelling || state == JobState::RollingBack;
}

bool job_transition_allowed(JobState from, JobState to) {
    using S = JobState;
    switch (from) {
        case S::Pending: return to == S::Running || to == S::Cancelling;
        case S::Running: return to == S::Paused || to == S::Cancelling || to == S::Succeeded || to == S::RollingBack;
        case S::Paused: return to == S::Pending || to == S::Cancelling;
        case S::Cancelling: return to == S::Failed || to == S::RollingBack;
        case S::RollingBack: return to == S::Failed;
        case S::Succeeded:
        case S::Failed: return false;
    }
    return false;
}

}  // namespace rerazuder::core
