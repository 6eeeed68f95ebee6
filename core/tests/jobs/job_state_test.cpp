#include <gtest/gtest.h>

#include <string>

#include "core/src/jobs/job_state.h"

namespace rerazuder::core {
namespace {

// Row: from; column: to, in declaration order (Pending, Running, Paused,
// Cancelling, Succeeded, Failed, RollingBack). 'x' marks a legal edge.
constexpr const char* kEdges[kJobStateCount] = {
    ".x.x...",  // Pending: Running, Cancelling
    "..xxx.x",  // Running: Paused, Cancelling, Succeeded, RollingBack
    "x..x...",  // Paused: Pending, Cancelling
    ".....xx",  // Cancelling: Failed, RollingBack
    ".......",  // Succeeded
    ".......",  // Failed
    ".....x.",  // RollingBack: Failed
};

TEST(JobTransitions, OnlyTheTablesEdgesAreLegal) {
    for (std::size_t from = 0; from < kJobStateCount; ++from) {
        for (std::size_t to = 0; to < kJobStateCount; ++to) {
            const auto a = static_cast<JobState>(from);
            const auto b = static_cast<JobState>(to);
            EXPECT_EQ(job_transition_allowed(a, b), kEdges[from][to] == 'x')
                << job_state_name(a) << " -> " << job_state_name(b);
        }
    }
}

TEST(JobTransitions, TerminalAndActiveGroups) {
    const std::string terminal = "....xx.";
    const std::string active = ".x.x..x";
    for (std::size_t i = 0; i < kJobStateCount; ++i) {
        const auto state = static_cast<JobState>(i);
        EXPECT_EQ(job_state_is_terminal(state), terminal[i] == 'x') << job_state_name(state);
        EXPECT_EQ(job_state_is_active(state), active[i] == 'x') << job_state_name(state);
        // Nothing leaves a terminal state.
        if (job_state_is_terminal(state)) {
            EXPECT_STREQ(kEdges[i], ".......");
        }
    }
}

}  // namespace
}  // namespace rerazuder::core
