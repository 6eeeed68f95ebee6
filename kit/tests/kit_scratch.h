#pragma once

// A scratch directory for kit databases and a forked run killed at a chosen
// step of core's atomic publication (tests may not reach into core's tests).

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/include/files.h"
#include "core/include/reads/parallel_workers.h"
#include "core/include/reads/run_range_indexes.h"

namespace rerazuder::kit::testing {

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kit-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = std::filesystem::canonical(pattern).string();
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string at(const std::string& rel) const { return path_ + "/" + rel; }
    void mkdirs(const std::string& rel) const { std::filesystem::create_directories(at(rel)); }
    void write(const std::string& rel, const std::string& content) const {
        std::ofstream(at(rel), std::ios::binary | std::ios::trunc) << content;
    }
    core::DurableDir root() const {
        auto root = core::open_durable_root(path_);
        if (!root) std::abort();
        return std::move(*root);
    }

private:
    std::string path_;
};

inline constexpr core::PublishStep kEveryPublishStep[] = {
    core::PublishStep::TemporaryWritten, core::PublishStep::TemporaryFlushed, core::PublishStep::Renamed,
    core::PublishStep::DirectoryFlushed};

// True when the forked child running `work` died by the kill at the first
// time it reached `step`.
inline bool killed_at_publish_step(core::PublishStep step, const std::function<void()>& work) {
    static core::PublishStep kill_step;
    pid_t child = core::fork_without_workers();
    if (child < 0) return false;
    if (child == 0) {
        kill_step = step;
        core::set_publish_step_observer([](core::PublishStep reached) {
            if (reached == kill_step) ::raise(SIGKILL);
        });
        work();
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace rerazuder::kit::testing
