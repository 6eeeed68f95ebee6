#pragma once

// Where a background job stands. Held in one byte; written by name.

#include <array>
#include <cstddef>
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

inline constexpr std::size_t kJobStateCount = 7;

// "Pending", "Running", ...
std::string_view job_state_name(JobState state);

// Succeeded and Failed: nothing leaves them, and waiting ends there.
bool job_state_is_terminal(JobState state);
// Running, Cancelling and RollingBack: they count against the limit of
// concurrently active jobs. Pending and Paused are neither.
bool job_state_is_active(JobState state);

// Whether a job may move from `from` to `to`. The one table every change of
// state is checked against, the registry's special operations and the
// restart repair included; a state to itself is never an edge.
bool job_transition_allowed(JobState from, JobState to);

}  // namespace rerazuder::core
