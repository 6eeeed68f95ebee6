#pragma once

// The registry of one open database's background jobs: it hands out job
// ids, creates jobs, applies every change of state, progress and
// checkpoint, cancels, resumes and waits for jobs, and holds the cancel
// flags that running drivers watch. Every change of state is first
// published to `JOBS` (job_registry_file.h) and only then becomes the
// snapshot in memory, so a refused or failed change leaves memory and disk
// as they were. Progress, and checkpoints saved when due, reach the file
// with the next write or once the last write is old enough: a restart
// resumes such a job from an earlier checkpoint, whose phases run again.
//
// Locks: the update lock orders the changing operations and is held across
// the file work; the snapshot mutex only while copying or swapping the
// snapshot, so readers and waiters never wait for the disk. Update lock
// before snapshot mutex; the cancel-flag and live-drive mutexes are taken
// alone.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/jobs/build_progress.h"
#include "core/src/jobs/job_error.h"
#include "core/src/jobs/job_record.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

class CancellationScope;

template <class T>
using JobResult = tl::expected<T, JobError>;

// A job's definition and checkpoint are at most this long.
inline constexpr uint64_t kJobBlobLimit = 1048576;
// At most this many jobs are active at once.
inline constexpr uint64_t kConcurrentJobLimit = 2;
// What a wait for a job defaults to.
inline constexpr std::chrono::hours kDefaultJobWait{24};

// The registry as persisted: the next id and every record by ascending id.
struct JobsSnapshot {
    uint64_t next_job_id = 1;
    std::vector<JobRecord> jobs;
    friend bool operator==(const JobsSnapshot&, const JobsSnapshot&) = default;
};

// Microseconds since the Unix epoch of `now`: 0 before the epoch, saturated
// at the largest 64-bit value.
uint64_t job_time_micros(std::chrono::system_clock::time_point now);
uint64_t job_now_micros();

class JobRegistry final : public JobProgressRecorder, public std::enable_shared_from_this<JobRegistry> {
public:
    // Keeps the job in the live-drive set while it lives: a second drive of
    // the same job in this process is refused by resume_job.
    class LiveDriveGuard {
    public:
        LiveDriveGuard(LiveDriveGuard&& other) noexcept;
        LiveDriveGuard& operator=(LiveDriveGuard&&) = delete;
        ~LiveDriveGuard();

    private:
        friend class JobRegistry;
        LiveDriveGuard(JobRegistry* registry, uint64_t job_id) : registry_(registry), job_id_(job_id) {}
        JobRegistry* registry_;
        uint64_t job_id_;
    };

    // Reads, verifies and repairs `JOBS` under `root` (job_registry_file.h).
    // `metadata_key` seals every save when the database is encrypted.
    static JobResult<std::shared_ptr<JobRegistry>> load(const DurableDir& root,
                                                        std::optional<KeyView> metadata_key);

    JobRegistry(const JobRegistry&) = delete;
    JobRegistry& operator=(const JobRegistry&) = delete;

    // Now: the change reaches the file before it is served. WhenDue: as
    // progress does. WithNext: with the next write, whenever that comes.
    // Either way later is refused at once all the same if the file could
    // not take it.
    enum class Save { Now, WhenDue, WithNext };

    // A new Pending job. InvalidProgress "job target table must not be
    // empty", "an index-build job requires a target index";
    // CheckpointTooLarge for a definition above the limit; Storage "job id
    // space exhausted"; a failed save.
    // WhenDue suits a job whose caller learns its id only once it has ended:
    // before its first checkpoint a crash leaves nobody to resume it.
    JobResult<uint64_t> create_job(JobKind kind, JobTarget target, std::optional<std::vector<uint8_t>> definition,
                                   Save when = Save::Now);

    // A copy of the record; none when no job has the id.
    std::optional<JobRecord> get_job(uint64_t job_id) const;
    // A copy of the whole snapshot.
    JobsSnapshot snapshot() const;

    // Along a legal edge only (IllegalTransition otherwise).
    JobResult<void> transition_job(uint64_t job_id, JobState to);
    // Pending to Running within the concurrent-job limit.
    JobResult<void> start_job(uint64_t job_id, Save when = Save::Now);
    // {done/total, done, total} for a Running job; the file takes it when due.
    JobResult<void> report_job_progress(uint64_t job_id, uint64_t done, uint64_t total) override;
    // The same, the file taking it as `when` says.
    JobResult<void> report_job_progress(uint64_t job_id, uint64_t done, uint64_t total, Save when);
    // The checkpoint and the whole progress, for a Running or Paused job.
    JobResult<void> record_job_checkpoint(uint64_t job_id, std::vector<uint8_t> checkpoint, JobProgress progress,
                                          Save when = Save::Now);
    // Running to Succeeded: fraction 1.0, checkpoint removed.
    JobResult<void> complete_job(uint64_t job_id, Save when = Save::Now);
    // Cancelling or RollingBack to Failed with `error`.
    JobResult<void> fail_job(uint64_t job_id, std::string error);
    // Running: Cancelling and the flag set. Pending or Paused: Failed at once
    // (through Cancelling). Cancelling or RollingBack: nothing. Terminal:
    // IllegalTransition to Cancelling.
    JobResult<void> cancel_job(uint64_t job_id);
    // Paused to Pending, unless a drive of the job still runs here.
    JobResult<void> resume_job(uint64_t job_id);
    // Waits until the job is Succeeded or Failed and returns its record.
    // Timeout when `timeout` passes first; the wait goes in short slices,
    // and a cancelled or expired `scope` ends it with Cancelled.
    JobResult<JobRecord> wait_for_job(uint64_t job_id, std::chrono::nanoseconds timeout = kDefaultJobWait,
                                      const CancellationScope* scope = nullptr) const;
    // The job's shared cancel flag; none when no job has the id.
    std::shared_ptr<std::atomic<bool>> job_cancel_flag(uint64_t job_id);

    // The guard of a drive of `job_id`.
    LiveDriveGuard enter_live_drive(uint64_t job_id);
    bool has_live_drive(uint64_t job_id) const;

    // Best effort, for a drive that ended in an error while its job was
    // still Running: the job becomes Paused so it can be resumed without a
    // restart. Any refusal is ignored.
    void park_abandoned(uint64_t job_id);

    // The save's size limit, lowered by tests.
    void set_file_limit_for_testing(uint64_t bytes) { file_limit_ = bytes; }
    void set_progress_save_interval_for_testing(std::chrono::milliseconds interval) {
        progress_save_interval_ = interval;
    }

private:
    JobRegistry(DurableDir root, std::optional<KeyView> key, JobsSnapshot snapshot);

    // Copies the snapshot, lets `change` edit the copy, and saves it.
    // Always: the change reaches the file before it is served. WhenDue: it is
    // served at once and reaches the file with the next write, or now when
    // the last write is old enough. WithNext: with the next write alone.
    // Either way a change the file could not take is refused.
    enum class Persist { Always, WhenDue, WithNext };
    static Persist persist_for(Save when);

    template <class Change>
    JobResult<void> update(uint64_t job_id, Change&& change, Persist persist = Persist::Always);
    // Publishes `next` and swaps it in; wakes every waiter.
    JobResult<void> save(JobsSnapshot next);
    // save, or for WhenDue within the save interval only the check that
    // the file could take it and the swap. Under update_mu_.
    JobResult<void> save_as(JobsSnapshot next, Persist persist);
    void publish(JobsSnapshot next);
    void set_cancel_flag(uint64_t job_id);
    void leave_live_drive(uint64_t job_id);

    DurableDir root_;
    std::optional<SecretKey> key_;
    uint64_t file_limit_;

    std::mutex update_mu_;
    // Under update_mu_.
    std::chrono::steady_clock::time_point last_saved_{};
    std::chrono::milliseconds progress_save_interval_;
    mutable std::mutex snapshot_mu_;
    mutable std::condition_variable changed_;
    JobsSnapshot snapshot_;

    std::mutex flags_mu_;
    std::map<uint64_t, std::shared_ptr<std::atomic<bool>>> cancel_flags_;

    mutable std::mutex live_mu_;
    std::set<uint64_t> live_drives_;

    uint64_t limit_ = kConcurrentJobLimit;
};

}  // namespace rerazuder::core
