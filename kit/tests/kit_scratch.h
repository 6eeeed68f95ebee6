#pragma once

// A scratch directory for kit databases and a forked run killed at a chosen
// step of core's atomic publication.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core/include/files.h"
#include "core/tests/support/scratch_dir.h"
#include "core/include/reads/parallel_workers.h"
#include "core/include/reads/run_range_indexes.h"

namespace rerazuder::kit::testing {

// Kit databases are made in the core test support's scratch directories.
using core::testing::ScratchDir;

inline constexpr core::PublishStep kEveryPublishStep[] = {
    core::PublishStep::TemporaryWritten, core::PublishStep::TemporaryFlushed, core::PublishStep::Renamed,
    core::PublishStep::DirectoryFlushed};

// True when the forked child running `work` died by the kill at `step` of
// its `publication`-th publication; false when it ended without reaching the
// step that often (or the fork failed).
inline bool killed_at_publish_step(core::PublishStep step, int publication, const std::function<void()>& work) {
    static core::PublishStep kill_step;
    static int kill_countdown;
    pid_t child = core::fork_without_workers();
    if (child < 0) return false;
    if (child == 0) {
        kill_step = step;
        kill_countdown = publication;
        core::set_publish_step_observer([](core::PublishStep reached) {
            if (reached == kill_step && --kill_countdown == 0) ::raise(SIGKILL);
        });
        work();
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The same at the first time it reached `step`.
inline bool killed_at_publish_step(core::PublishStep step, const std::function<void()>& work) {
    return killed_at_publish_step(step, 1, work);
}

}  // namespace rerazuder::kit::testing
