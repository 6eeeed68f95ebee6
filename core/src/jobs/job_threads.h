#pragma once

// The threads that drive a database's background jobs. Each is named (the
// system name fits Linux's 15 bytes: "rzi-" and the job id; the full
// "rerazuder-index-{id}" is kept for diagnostics), its entry catches every
// exception, and the database's close cancels the jobs they drive and waits
// for them. A thread that outlives every handle of its database releases
// the last reference itself: the set then lets that thread go unjoined.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/src/error.h"

namespace rerazuder::core {

class JobRegistry;

// "rzi-{id}", at most 15 bytes (the id's last 11 digits).
std::string index_build_system_thread_name(uint64_t job_id);
// The full name of the calling job thread; none on any other thread.
std::optional<std::string> current_job_thread_name();

class JobThreads {
public:
    JobThreads() = default;
    JobThreads(const JobThreads&) = delete;
    JobThreads& operator=(const JobThreads&) = delete;
    // Waits for every thread but the calling one.
    ~JobThreads();

    // Starts `body` for `job_id` on a new thread. Io "spawn index build job
    // {}: {}" when the system refuses the thread.
    [[nodiscard]] Result<void> spawn(uint64_t job_id, std::function<void()> body);

    // Cancels the job of each thread started so far through `registry`
    // (best effort) and waits for those threads (but the calling one). A
    // thread started meanwhile is left running: it holds the database, so
    // the close that called this is refused as busy, and the database stays
    // usable.
    void close_and_join(JobRegistry& registry);

    // The jobs whose threads have not been joined.
    std::vector<uint64_t> tracked_jobs() const;

private:
    // Joins the threads that finished (under the mutex).
    void reap_finished_locked();

    struct Entry {
        uint64_t job_id = 0;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    mutable std::mutex mu_;
    std::vector<Entry> threads_;
};

}  // namespace rerazuder::core
