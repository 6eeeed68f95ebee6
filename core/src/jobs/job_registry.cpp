#include "core/src/jobs/job_registry.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/src/execution/cancellation_scope.h"
#include "core/src/jobs/job_registry_file.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace {

// A waiter looks at its scope at least this often.
constexpr std::chrono::milliseconds kWaitSlice{50};

// A running job's progress is for whoever watches it; after a crash a job
// resumes from its checkpoint, never from its progress. Writing the file (a
// flushed replacement) at every report made an index build cost a flush per
// 256 rows, so a report reaches the file only when the file's last write is
// older than this; every other change writes the latest progress with it.
// A checkpoint may go likewise (its caller says): a phase whose work is in
// memory is lost with the process anyway, so an older checkpoint after a
// crash only means phases run again, while a flush per phase was most of a
// small index build's time.
constexpr std::chrono::milliseconds kProgressSaveInterval{1000};

JobRecord* find_record(JobsSnapshot& snapshot, uint64_t job_id) {
    auto it = std::lower_bound(snapshot.jobs.begin(), snapshot.jobs.end(), job_id,
                               [](const JobRecord& r, uint64_t id) { return r.job_id < id; });
    if (it == snapshot.jobs.end() || it->job_id != job_id) return nullptr;
    return &*it;
}

const JobRecord* find_record(const JobsSnapshot& snapshot, uint64_t job_id) {
    return find_record(const_cast<JobsSnapshot&>(snapshot), job_id);
}

// Applies one edge of the transition table, stamping the record.
JobResult<void> move(JobRecord& record, JobState to) {
    if (!job_transition_allowed(record.state, to)) return tl::unexpected(JobError::illegal_transition(record.state, to));
    record.state = to;
    record.updated_at_micros = job_now_micros();
    return {};
}

std::string shortest(double value) {
    std::string out;
    platform::json::write_json_number(out, value);
    return out;
}

}  // namespace

uint64_t job_time_micros(std::chrono::system_clock::time_point now) {
    const auto since = now.time_since_epoch();
    if (since.count() < 0) return 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    const auto whole = static_cast<uint64_t>(seconds.count());
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    if (whole > kMax / 1000000) return kMax;
    const uint64_t micros = whole * 1000000;
    const auto part = static_cast<uint64_t>(nanos / 1000);
    if (micros > kMax - part) return kMax;
    return micros + part;
}

uint64_t job_now_micros() { return job_time_micros(std::chrono::system_clock::now()); }

JobRegistry::LiveDriveGuard::LiveDriveGuard(LiveDriveGuard&& other) noexcept
    : registry_(other.registry_), job_id_(other.job_id_) {
    other.registry_ = nullptr;
}

JobRegistry::LiveDriveGuard::~LiveDriveGuard() {
    if (registry_ != nullptr) registry_->leave_live_drive(job_id_);
}

JobRegistry::JobRegistry(DurableDir root, std::optional<KeyView> key, JobsSnapshot snapshot)
    : root_(std::move(root)),
      file_limit_(kJobRegistryMaxBytes),
      // The file as loaded is as new as a write: what is due is counted
      // from the open.
      last_saved_(std::chrono::steady_clock::now()),
      progress_save_interval_(kProgressSaveInterval),
      snapshot_(std::move(snapshot)) {
    if (key) key_.emplace(*key);
}

JobResult<std::shared_ptr<JobRegistry>> JobRegistry::load(const DurableDir& root, std::optional<KeyView> metadata_key) {
    auto own_root = root.duplicate();
    if (!own_root) return tl::unexpected(JobError::io(std::move(own_root.error())));
    auto loaded = read_jobs_file(root, metadata_key, job_now_micros());
    if (!loaded) return tl::unexpected(std::move(loaded.error()));
    std::shared_ptr<JobRegistry> registry(new JobRegistry(std::move(*own_root), metadata_key, std::move(loaded->snapshot)));
    if (loaded->repaired) {
        // The repair reaches the file before the registry serves anyone, or
        // the open fails: never half applied.
        std::lock_guard lock(registry->snapshot_mu_);
        if (auto written = write_jobs_file(registry->root_, registry->snapshot_, metadata_key, registry->file_limit_);
            !written) {
            return tl::unexpected(std::move(written.error()));
        }
    }
    return registry;
}

JobResult<void> JobRegistry::save(JobsSnapshot next) {
    const std::optional<KeyView> key = key_ ? std::optional<KeyView>(key_->view()) : std::nullopt;
    if (auto written = write_jobs_file(root_, next, key, file_limit_); !written) return written;
    last_saved_ = std::chrono::steady_clock::now();
    publish(std::move(next));
    return {};
}

void JobRegistry::publish(JobsSnapshot next) {
    {
        std::lock_guard lock(snapshot_mu_);
        snapshot_ = std::move(next);
    }
    changed_.notify_all();
}

template <class Change>
JobResult<void> JobRegistry::update(uint64_t job_id, Change&& change, Persist persist) {
    std::lock_guard update(update_mu_);
    JobsSnapshot copy = snapshot();
    JobRecord* record = find_record(copy, job_id);
    if (record == nullptr) return tl::unexpected(JobError::not_found(job_id));
    if (auto changed = change(*record, copy); !changed) return changed;
    return save_as(std::move(copy), persist);
}

JobRegistry::Persist JobRegistry::persist_for(Save when) {
    switch (when) {
        case Save::Now: return Persist::Always;
        case Save::WhenDue: return Persist::WhenDue;
        case Save::WithNext: return Persist::WithNext;
    }
    return Persist::Always;
}

JobResult<void> JobRegistry::save_as(JobsSnapshot next, Persist persist) {
    const bool later = persist == Persist::WithNext ||
                       (persist == Persist::WhenDue &&
                        std::chrono::steady_clock::now() - last_saved_ < progress_save_interval_);
    if (later) {
        // Refused now if the next write could not carry it.
        const std::optional<KeyView> key = key_ ? std::optional<KeyView>(key_->view()) : std::nullopt;
        if (auto fits = check_jobs_file_fits(next, key, file_limit_); !fits) return fits;
        publish(std::move(next));
        return {};
    }
    return save(std::move(next));
}

JobResult<uint64_t> JobRegistry::create_job(JobKind kind, JobTarget target,
                                            std::optional<std::vector<uint8_t>> definition, Save when) {
    if (target.table.empty()) return tl::unexpected(JobError::invalid_progress("job target table must not be empty"));
    if (kind == JobKind::IndexBuild && !target.index) {
        return tl::unexpected(JobError::invalid_progress("an index-build job requires a target index"));
    }
    if (definition && definition->size() > kJobBlobLimit) {
        return tl::unexpected(JobError::checkpoint_too_large(definition->size(), kJobBlobLimit));
    }
    std::lock_guard update(update_mu_);
    JobsSnapshot copy = snapshot();
    if (copy.next_job_id == std::numeric_limits<uint64_t>::max()) {
        return tl::unexpected(JobError::storage("job id space exhausted"));
    }
    const uint64_t id = copy.next_job_id++;
    JobRecord record;
    record.job_id = id;
    record.kind = kind;
    record.state = JobState::Pending;
    record.target = std::move(target);
    record.definition = std::move(definition);
    record.created_at_micros = job_now_micros();
    record.updated_at_micros = record.created_at_micros;
    copy.jobs.push_back(std::move(record));
    if (auto saved = save_as(std::move(copy), persist_for(when)); !saved) {
        return tl::unexpected(std::move(saved.error()));
    }
    std::lock_guard flags(flags_mu_);
    cancel_flags_[id] = std::make_shared<std::atomic<bool>>(false);
    return id;
}

std::optional<JobRecord> JobRegistry::get_job(uint64_t job_id) const {
    std::lock_guard lock(snapshot_mu_);
    const JobRecord* record = find_record(snapshot_, job_id);
    if (record == nullptr) return std::nullopt;
    return *record;
}

JobsSnapshot JobRegistry::snapshot() const {
    std::lock_guard lock(snapshot_mu_);
    return snapshot_;
}

JobResult<void> JobRegistry::transition_job(uint64_t job_id, JobState to) {
    return update(job_id, [&](JobRecord& record, JobsSnapshot&) { return move(record, to); });
}

JobResult<void> JobRegistry::start_job(uint64_t job_id, Save when) {
    return update(job_id, [&](JobRecord& record, JobsSnapshot& copy) -> JobResult<void> {
        if (record.state != JobState::Pending) {
            return tl::unexpected(JobError::illegal_transition(record.state, JobState::Running));
        }
        const auto active = static_cast<uint64_t>(std::count_if(
            copy.jobs.begin(), copy.jobs.end(), [](const JobRecord& r) { return job_state_is_active(r.state); }));
        if (active >= limit_) return tl::unexpected(JobError::concurrency_limit(active, limit_));
        return move(record, JobState::Running);
    }, persist_for(when));
}

JobResult<void> JobRegistry::report_job_progress(uint64_t job_id, uint64_t done, uint64_t total) {
    return report_job_progress(job_id, done, total, Save::WhenDue);
}

JobResult<void> JobRegistry::report_job_progress(uint64_t job_id, uint64_t done, uint64_t total, Save when) {
    if (total == 0) return tl::unexpected(JobError::invalid_progress("unit progress requires a nonzero total"));
    const double fraction = static_cast<double>(done) / static_cast<double>(total);
    if (fraction > 1.0) {
        return tl::unexpected(
            JobError::invalid_progress(fmt::format("fraction {} is outside [0.0, 1.0]", shortest(fraction))));
    }
    if (done > total) {
        return tl::unexpected(JobError::invalid_progress(fmt::format("done {} exceeds total {}", done, total)));
    }
    return update(job_id, [&](JobRecord& record, JobsSnapshot&) -> JobResult<void> {
        if (record.state != JobState::Running) {
            return tl::unexpected(JobError::wrong_state(job_id, JobState::Running, record.state));
        }
        record.progress = JobProgress{fraction, done, total};
        record.updated_at_micros = job_now_micros();
        return {};
    }, persist_for(when));
}

JobResult<void> JobRegistry::record_job_checkpoint(uint64_t job_id, std::vector<uint8_t> checkpoint,
                                                   JobProgress progress, Save when) {
    if (checkpoint.size() > kJobBlobLimit) {
        return tl::unexpected(JobError::checkpoint_too_large(checkpoint.size(), kJobBlobLimit));
    }
    return update(job_id, [&](JobRecord& record, JobsSnapshot&) -> JobResult<void> {
        if (record.state != JobState::Running && record.state != JobState::Paused) {
            return tl::unexpected(JobError::wrong_state(job_id, JobState::Running, record.state));
        }
        record.checkpoint = std::move(checkpoint);
        record.progress = progress;
        record.updated_at_micros = job_now_micros();
        return {};
    }, persist_for(when));
}

JobResult<void> JobRegistry::complete_job(uint64_t job_id, Save when) {
    auto complete = [&](JobRecord& record, JobsSnapshot&) -> JobResult<void> {
        if (record.state != JobState::Running) {
            return tl::unexpected(JobError::illegal_transition(record.state, JobState::Succeeded));
        }
        if (auto moved = move(record, JobState::Succeeded); !moved) return moved;
        record.checkpoint.reset();
        record.progress.fraction = 1.0;
        return {};
    };
    return update(job_id, complete, persist_for(when));
}

JobResult<void> JobRegistry::fail_job(uint64_t job_id, std::string error) {
    return update(job_id, [&](JobRecord& record, JobsSnapshot&) -> JobResult<void> {
        if (record.state != JobState::Cancelling && record.state != JobState::RollingBack) {
            return tl::unexpected(JobError::illegal_transition(record.state, JobState::Failed));
        }
        if (auto moved = move(record, JobState::Failed); !moved) return moved;
        record.error = std::move(error);
        return {};
    });
}

JobResult<void> JobRegistry::cancel_job(uint64_t job_id) {
    bool flag = false;
    auto changed = [&]() -> JobResult<void> {
        std::lock_guard update(update_mu_);
        JobsSnapshot copy = snapshot();
        JobRecord* record = find_record(copy, job_id);
        if (record == nullptr) return tl::unexpected(JobError::not_found(job_id));
        switch (record->state) {
            case JobState::Cancelling:
            case JobState::RollingBack: return {};
            case JobState::Succeeded:
            case JobState::Failed:
                return tl::unexpected(JobError::illegal_transition(record->state, JobState::Cancelling));
            case JobState::Running:
                if (auto moved = move(*record, JobState::Cancelling); !moved) return moved;
                break;
            case JobState::Pending:
            case JobState::Paused: {
                const bool pending = record->state == JobState::Pending;
                if (auto moved = move(*record, JobState::Cancelling); !moved) return moved;
                if (auto moved = move(*record, JobState::Failed); !moved) return moved;
                record->error = pending ? "cancelled before the job started" : "cancelled while the job was paused";
                break;
            }
        }
        if (auto saved = save(std::move(copy)); !saved) return saved;
        flag = true;
        return {};
    }();
    if (!changed) return changed;
    if (flag) set_cancel_flag(job_id);
    return {};
}

JobResult<void> JobRegistry::resume_job(uint64_t job_id) {
    if (has_live_drive(job_id)) return tl::unexpected(JobError::live_drive(job_id));
    return transition_job(job_id, JobState::Pending);
}

JobResult<JobRecord> JobRegistry::wait_for_job(uint64_t job_id, std::chrono::nanoseconds timeout,
                                               const CancellationScope* scope) const {
    const auto now = std::chrono::steady_clock::now();
    // A time-out beyond what the clock can hold waits as long as it can.
    const auto room = std::chrono::steady_clock::time_point::max() - now;
    const auto deadline =
        timeout >= room ? std::chrono::steady_clock::time_point::max()
                        : now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    std::unique_lock lock(snapshot_mu_);
    while (true) {
        const JobRecord* record = find_record(snapshot_, job_id);
        if (record == nullptr) return tl::unexpected(JobError::not_found(job_id));
        if (job_state_is_terminal(record->state)) return *record;
        if (scope != nullptr && !check_cancellation(*scope)) return tl::unexpected(JobError::cancelled());
        const auto at = std::chrono::steady_clock::now();
        if (at >= deadline) return tl::unexpected(JobError::timeout(job_id));
        const auto slice = deadline - at < kWaitSlice ? deadline : at + kWaitSlice;
        changed_.wait_until(lock, slice);
    }
}

std::shared_ptr<std::atomic<bool>> JobRegistry::job_cancel_flag(uint64_t job_id) {
    if (!get_job(job_id)) return nullptr;
    std::lock_guard lock(flags_mu_);
    auto& flag = cancel_flags_[job_id];
    if (!flag) flag = std::make_shared<std::atomic<bool>>(false);
    return flag;
}

void JobRegistry::set_cancel_flag(uint64_t job_id) {
    std::lock_guard lock(flags_mu_);
    auto& flag = cancel_flags_[job_id];
    if (!flag) flag = std::make_shared<std::atomic<bool>>(false);
    flag->store(true, std::memory_order_release);
}

JobRegistry::LiveDriveGuard JobRegistry::enter_live_drive(uint64_t job_id) {
    std::lock_guard lock(live_mu_);
    live_drives_.insert(job_id);
    return LiveDriveGuard(this, job_id);
}

bool JobRegistry::has_live_drive(uint64_t job_id) const {
    std::lock_guard lock(live_mu_);
    return live_drives_.contains(job_id);
}

void JobRegistry::leave_live_drive(uint64_t job_id) {
    std::lock_guard lock(live_mu_);
    live_drives_.erase(job_id);
}

void JobRegistry::park_abandoned(uint64_t job_id) {
    if (has_live_drive(job_id)) return;
    const std::optional<JobRecord> record = get_job(job_id);
    if (!record || record->state != JobState::Running) return;
    (void)transition_job(job_id, JobState::Paused);
}

}  // namespace rerazuder::core
