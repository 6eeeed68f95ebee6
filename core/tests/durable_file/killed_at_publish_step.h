#pragma once

// Runs a publishing piece of work in a forked child that is killed at a chosen
// step of its n-th publication, so a test can look at what a crash there
// leaves on disk.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <fmt/format.h>

#include "core/src/durable_file/staged_file.h"

namespace rerazuder::core::testing {

inline const char* publish_step_name(PublishStep step) {
    switch (step) {
        case PublishStep::TemporaryWritten: return "temporary written";
        case PublishStep::TemporaryFlushed: return "temporary flushed";
        case PublishStep::Renamed: return "renamed";
        case PublishStep::DirectoryFlushed: return "directory flushed";
    }
    return "?";
}

inline constexpr PublishStep kEveryPublishStep[] = {PublishStep::TemporaryWritten, PublishStep::TemporaryFlushed,
                                                    PublishStep::Renamed, PublishStep::DirectoryFlushed};

// True when the child died by the kill; false when it ended without reaching
// the step that often (or the fork failed).
inline bool killed_at_publish_step(PublishStep step, int publication, const std::function<void()>& work) {
    static PublishStep kill_step;
    static int kill_countdown;
    pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        kill_step = step;
        kill_countdown = publication;
        set_publish_step_observer([](PublishStep reached) {
            if (reached == kill_step && --kill_countdown == 0) ::raise(SIGKILL);
        });
        work();
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

inline std::string publish_step_case(PublishStep step, int publication) {
    return fmt::format("killed at '{}' of publication {}", publish_step_name(step), publication);
}

}  // namespace rerazuder::core::testing
