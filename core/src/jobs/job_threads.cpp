#include "core/src/jobs/job_threads.h"

#include <pthread.h>

#include <system_error>

#include <fmt/format.h>

#include "core/src/jobs/job_registry.h"
#include "platform/include/files.h"

namespace rerazuder::core {

namespace {

// The full name of this thread when it drives a job.
thread_local std::optional<std::string> t_job_thread_name;

constexpr std::size_t kSystemNameDigits = 11;

// "rerazuder-index-{id}".
std::string index_build_thread_name(uint64_t job_id) { return fmt::format("rerazuder-index-{}", job_id); }

}  // namespace

std::string index_build_system_thread_name(uint64_t job_id) {
    std::string digits = fmt::format("{}", job_id);
    if (digits.size() > kSystemNameDigits) digits = digits.substr(digits.size() - kSystemNameDigits);
    return "rzi-" + digits;
}

std::optional<std::string> current_job_thread_name() { return t_job_thread_name; }

JobThreads::~JobThreads() {
    std::vector<Entry> threads;
    {
        std::lock_guard lock(mu_);
        threads.swap(threads_);
    }
    for (Entry& entry : threads) {
        if (!entry.thread.joinable()) continue;
        // The last holder of the database may be a job thread itself.
        if (entry.thread.get_id() == std::this_thread::get_id()) {
            entry.thread.detach();
        } else {
            entry.thread.join();
        }
    }
}

void JobThreads::reap_finished_locked() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->finished->load(std::memory_order_acquire) && it->thread.get_id() != std::this_thread::get_id()) {
            it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

Result<void> JobThreads::spawn(uint64_t job_id, std::function<void()> body) {
    std::lock_guard lock(mu_);
    reap_finished_locked();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([job_id, finished, body = std::move(body)]() mutable {
            const std::string system_name = index_build_system_thread_name(job_id);
            pthread_setname_np(pthread_self(), system_name.c_str());
            t_job_thread_name = index_build_thread_name(job_id);
            try {
                body();
            } catch (...) {
                // The job's record tells its outcome; an exception leaving a
                // thread would end the process.
            }
            // Whatever the body holds (the database among it) goes before the
            // thread counts as finished.
            try {
                body = nullptr;
            } catch (...) {
            }
            finished->store(true, std::memory_order_release);
        });
        threads_.push_back(Entry{job_id, std::move(thread), std::move(finished)});
    } catch (const std::system_error& error) {
        return fail(Error::io(
            platform::IoError::from_errno(error.code().value(), fmt::format("spawn index build job {}", job_id))));
    }
    return {};
}

void JobThreads::close_and_join(JobRegistry& registry) {
    std::vector<Entry> threads;
    {
        std::lock_guard lock(mu_);
        threads.swap(threads_);
    }
    for (const Entry& entry : threads) {
        if (!entry.finished->load(std::memory_order_acquire)) (void)registry.cancel_job(entry.job_id);
    }
    for (Entry& entry : threads) {
        if (!entry.thread.joinable()) continue;
        if (entry.thread.get_id() == std::this_thread::get_id()) {
            entry.thread.detach();
        } else {
            entry.thread.join();
        }
    }
}

std::vector<uint64_t> JobThreads::tracked_jobs() const {
    std::lock_guard lock(mu_);
    std::vector<uint64_t> ids;
    for (const Entry& entry : threads_) ids.push_back(entry.job_id);
    return ids;
}

}  // namespace rerazuder::core
