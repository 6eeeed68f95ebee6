#pragma once

// Runs a publishing piece of work in a forked child that is killed at a chosen
// step of its n-th publication, so a test can look at what a crash there
// leaves on disk.

#include <signal.h>

#include <atomic>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "core/src/durable_file/staged_file.h"
#include "core/tests/child_process.h"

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

// Runs `work` in a child killed at `step` of its `publication`-th
// publication; `work` may report to the parent through its descriptor.
inline ChildEnd run_killed_at_publish_step(PublishStep step, int publication, const std::function<void(int report_fd)>& work) {
    static PublishStep kill_step;
    // Counted down from every thread a round of publications flushes on.
    static std::atomic<int> kill_countdown;
    return run_in_child([&](int report_fd) {
        kill_step = step;
        kill_countdown = publication;
        set_publish_step_observer([](PublishStep reached) {
            if (reached == kill_step && kill_countdown.fetch_sub(1) == 1) ::raise(SIGKILL);
        });
        work(report_fd);
    });
}

// True when the child died by the kill; false when it ended without reaching
// the step that often (or the fork failed).
inline bool killed_at_publish_step(PublishStep step, int publication, const std::function<void()>& work) {
    return run_killed_at_publish_step(step, publication, [&](int) { work(); }).killed();
}

inline std::string publish_step_case(PublishStep step, int publication) {
    return fmt::format("killed at '{}' of publication {}", publish_step_name(step), publication);
}

}  // namespace rerazuder::core::testing
