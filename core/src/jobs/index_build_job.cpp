#include "core/src/jobs/index_build_job.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/src/fault_point_error.h"
#include "core/src/schema/schema_json_text.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;

namespace {

constexpr std::array<std::string_view, kIndexBuildPhaseCount> kPhaseNames = {
    "record_pending", "pin_snapshot", "build_hidden", "catch_up", "validate", "publish", "release_old",
};

constexpr std::size_t kStateBytes = 33;

constexpr auto kCheckpointForm = json::record_form<BuildPublishCheckpoint>(
    {"struct BuildPublishCheckpoint", json::UnknownKeys::refuse}, &schema_json::read_fields,
    json::field("completed_phases", &BuildPublishCheckpoint::completed_phases),
    json::field("state", &BuildPublishCheckpoint::state));

void put_u64(std::vector<uint8_t>& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t get_u64(std::span<const uint8_t> bytes, std::size_t offset) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
    return value;
}

std::optional<uint64_t> nonzero(uint64_t value) {
    if (value == 0) return std::nullopt;
    return value;
}

// An engine error met by a step, as the job records it.
JobError phase_error(const Error& error) {
    switch (error.kind()) {
        case ErrorKind::Cancelled: return JobError::cancelled();
        case ErrorKind::Conflict: return JobError::phase_failed(error.text());
        case ErrorKind::ResourceLimitExceeded:
            return JobError::resource_limit(error.static_text(), error.requested(), error.limit());
        default: return JobError::phase_failed(error.message());
    }
}

// The progress of a drive in the call: shown to whoever reads the registry
// in steps of an eighth of the build and at its end, saved only with the
// registry's next save. Each report costs a copy of the registry and the
// check that its file could take it.
class InCallProgress final : public JobProgressRecorder {
public:
    explicit InCallProgress(std::shared_ptr<JobRegistry> registry) : registry_(std::move(registry)) {}
    JobResult<void> report_job_progress(uint64_t job_id, uint64_t done, uint64_t total) override {
        if (done != total && done < next_) return {};
        next_ = done + std::max<uint64_t>(total / kInCallReports, 1);
        return registry_->report_job_progress(job_id, done, total, JobRegistry::Save::WithNext);
    }

private:
    static constexpr uint64_t kInCallReports = 8;
    std::shared_ptr<JobRegistry> registry_;
    uint64_t next_ = 0;
};

// One drive of one job: the registry, the steps, and the run's state.
class Drive {
public:
    Drive(JobRegistry& registry, uint64_t job_id, IndexBuildState& state, IndexBuildSteps& steps,
          IndexBuildDrive kind)
        : registry_(registry), job_id_(job_id), state_(state), steps_(steps), kind_(kind) {}

    JobResult<void> run();
    // Whether this drive moved the job to Running.
    bool started() const { return started_; }

private:
    JobResult<JobRecord> fresh_record() const {
        auto record = registry_.get_job(job_id_);
        if (!record) return tl::unexpected(JobError::not_found(job_id_));
        return std::move(*record);
    }
    JobResult<void> run_phase(IndexBuildPhase phase);
    // A fault point fired: Paused, the checkpoint left at the last phase
    // recorded.
    JobResult<void> park(const platform::IoError& fault);
    // RollingBack, the run's holdings given back, then Failed with `error`.
    JobResult<void> wind_down(JobError error);

    JobRegistry& registry_;
    uint64_t job_id_;
    IndexBuildState& state_;
    IndexBuildSteps& steps_;
    IndexBuildDrive kind_;
    RunningJob job_;
    bool started_ = false;
};

JobResult<void> Drive::run_phase(IndexBuildPhase phase) {
    if (job_.cancel_requested->load(std::memory_order_acquire)) return tl::unexpected(JobError::cancelled());
    Result<void> done;
    switch (phase) {
        case IndexBuildPhase::RecordPending: done = steps_.record_pending(state_, job_); break;
        case IndexBuildPhase::PinSnapshot: done = steps_.pin_snapshot(state_, job_); break;
        case IndexBuildPhase::BuildHidden:
        case IndexBuildPhase::CatchUp: done = steps_.build_step(state_, job_); break;
        case IndexBuildPhase::Validate: done = steps_.validate(state_, job_); break;
        case IndexBuildPhase::Publish: done = steps_.publish(state_, job_); break;
        case IndexBuildPhase::ReleaseOld: steps_.release(state_); break;
    }
    if (!done) return tl::unexpected(phase_error(done.error()));
    return {};
}

JobResult<void> Drive::park(const platform::IoError& fault) {
    auto parked = registry_.transition_job(job_id_, JobState::Paused);
    if (parked) return tl::unexpected(JobError::injected_fault(fault.text()));
    const JobError& refusal = parked.error();
    if (refusal.kind() == JobErrorKind::IllegalTransition && refusal.from_state() == JobState::Cancelling) {
        return wind_down(JobError::cancelled());
    }
    return parked;
}

JobResult<void> Drive::wind_down(JobError error) {
    if (auto rolling = registry_.transition_job(job_id_, JobState::RollingBack); !rolling) {
        if (rolling.error().kind() == JobErrorKind::IllegalTransition) return tl::unexpected(std::move(error));
        return rolling;
    }
    steps_.release(state_);
    if (auto failed = registry_.fail_job(job_id_, error.message()); !failed) return failed;
    return tl::unexpected(std::move(error));
}

JobResult<void> Drive::run() {
    auto record = fresh_record();
    if (!record) return tl::unexpected(std::move(record.error()));
    if (record->state != JobState::Pending) {
        return tl::unexpected(JobError::illegal_transition(record->state, JobState::Running));
    }
    std::size_t completed = 0;
    if (record->checkpoint) {
        const std::string text(record->checkpoint->begin(), record->checkpoint->end());
        auto checkpoint = read_build_checkpoint(text);
        if (!checkpoint) {
            return tl::unexpected(JobError::storage(fmt::format("job checkpoint deserialize: {}", checkpoint.error().message)));
        }
        if (checkpoint->completed_phases > kIndexBuildPhaseCount) {
            return tl::unexpected(JobError::storage(fmt::format("job checkpoint claims {} completed phases, only {} exist",
                                                                checkpoint->completed_phases, kIndexBuildPhaseCount)));
        }
        auto restored = decode_index_build_state(checkpoint->state);
        if (!restored) return tl::unexpected(std::move(restored.error()));
        state_ = *restored;
        completed = checkpoint->completed_phases;
    }
    // A job found Pending after a restart resumes as a Paused one does, from
    // the checkpoint the file holds; the file learns of the start with the
    // next save (at the latest the checkpoint publication starts from).
    if (auto started = registry_.start_job(job_id_, JobRegistry::Save::WithNext); !started) return started;
    started_ = true;
    const JobRegistry::LiveDriveGuard live = registry_.enter_live_drive(job_id_);
    auto flag = registry_.job_cancel_flag(job_id_);
    if (!flag) return tl::unexpected(JobError::not_found(job_id_));
    std::shared_ptr<JobProgressRecorder> progress = registry_.shared_from_this();
    if (kind_ == IndexBuildDrive::InCall) progress = std::make_shared<InCallProgress>(registry_.shared_from_this());
    job_ = RunningJob{std::move(progress), std::move(flag), job_id_};

    for (std::size_t number = completed; number < kIndexBuildPhaseCount; ++number) {
        const auto phase = static_cast<IndexBuildPhase>(number);
        auto before = fresh_record();
        if (!before) return tl::unexpected(std::move(before.error()));
        switch (before->state) {
            case JobState::Running: break;
            case JobState::Paused: return {};
            case JobState::Cancelling: return wind_down(JobError::cancelled());
            default: return tl::unexpected(JobError::illegal_transition(before->state, JobState::Running));
        }
        if (auto fired = consult_fault_point_io(index_build_fault_point(phase, false)); !fired) return park(fired.error());
        JobResult<void> outcome = run_phase(phase);
        // Whatever the phase did is dropped when this fires: it runs again.
        if (auto fired = consult_fault_point_io(index_build_fault_point(phase, true)); !fired) return park(fired.error());
        if (!outcome) return wind_down(std::move(outcome.error()));

        const auto done = static_cast<uint8_t>(number + 1);
        std::string checkpoint = encode_build_checkpoint({done, encode_index_build_state(state_)});
        const JobProgress progress{static_cast<double>(done) / static_cast<double>(kIndexBuildPhaseCount), done,
                                   kIndexBuildPhaseCount};
        auto after = fresh_record();
        if (!after) return tl::unexpected(std::move(after.error()));
        switch (after->state) {
            case JobState::Running:
            case JobState::Paused: {
                std::vector<uint8_t> bytes(checkpoint.begin(), checkpoint.end());
                // The phases before publication change nothing on disk and
                // can all run again; the one checkpoint a restart must find
                // is the one publication starts from, since a build resumed
                // from before it would meet its own published index as a
                // changed schema and fail. After publication a resume finds
                // the index published and goes on. The others reach the
                // file with the next write (a progress report when due, the
                // end of the drive); a drive that stops here leaves its own.
                // A drive in the call has no restart to serve.
                const bool now = (phase == IndexBuildPhase::Validate && kind_ == IndexBuildDrive::Resumable) ||
                                 after->state == JobState::Paused;
                const auto save = now ? JobRegistry::Save::Now : JobRegistry::Save::WithNext;
                if (auto recorded = registry_.record_job_checkpoint(job_id_, std::move(bytes), progress, save);
                    !recorded) {
                    // Cancelled between the look and the record: the drive
                    // still winds the job down rather than leave it
                    // Cancelling with nobody to finish it.
                    const JobError& refusal = recorded.error();
                    if (refusal.kind() == JobErrorKind::WrongState && refusal.actual_state() == JobState::Cancelling) {
                        return wind_down(JobError::cancelled());
                    }
                    return recorded;
                }
                if (after->state == JobState::Paused) return {};
                break;
            }
            case JobState::Cancelling: return wind_down(JobError::cancelled());
            default: return tl::unexpected(JobError::illegal_transition(after->state, JobState::Running));
        }
    }
    auto completed_job = registry_.complete_job(
        job_id_, kind_ == IndexBuildDrive::InCall ? JobRegistry::Save::WithNext : JobRegistry::Save::Now);
    if (completed_job) return {};
    const JobError& refusal = completed_job.error();
    if (refusal.kind() == JobErrorKind::IllegalTransition) {
        if (refusal.from_state() == JobState::Paused) return {};
        if (refusal.from_state() == JobState::Cancelling) return wind_down(JobError::cancelled());
    }
    return completed_job;
}

// Gives the steps' holdings back on every way out of a drive, exceptions
// included, and parks a job its drive left Running with nobody to drive
// it: otherwise it would count against the active limit and refuse every
// resume until the next restart.
class DriveEnd {
public:
    DriveEnd(JobRegistry& registry, uint64_t job_id, IndexBuildState& state, IndexBuildSteps& steps,
             const Drive& drive)
        : registry_(registry), job_id_(job_id), state_(state), steps_(steps), drive_(drive) {}
    DriveEnd(const DriveEnd&) = delete;
    DriveEnd& operator=(const DriveEnd&) = delete;
    ~DriveEnd() {
        try {
            steps_.release(state_);
        } catch (...) {
        }
        if (!clean_ && drive_.started()) registry_.park_abandoned(job_id_);
    }
    void ended_cleanly() { clean_ = true; }

private:
    JobRegistry& registry_;
    uint64_t job_id_;
    IndexBuildState& state_;
    IndexBuildSteps& steps_;
    const Drive& drive_;
    bool clean_ = false;
};

}  // namespace

std::string_view index_build_phase_name(IndexBuildPhase phase) { return kPhaseNames[static_cast<std::size_t>(phase)]; }

std::string index_build_fault_point(IndexBuildPhase phase, bool after) {
    return fmt::format("job.{}.{}", index_build_phase_name(phase), after ? "after" : "before");
}

std::string encode_build_checkpoint(const BuildPublishCheckpoint& checkpoint) {
    std::string out;
    json::JsonWriter w(out);
    kCheckpointForm.write(w, checkpoint);
    return out;
}

json::ReadResult<BuildPublishCheckpoint> read_build_checkpoint(std::string_view text) {
    return read_record_text(text, [](json::Node node) { return kCheckpointForm.read(node); });
}

std::vector<uint8_t> encode_index_build_state(const IndexBuildState& state) {
    std::vector<uint8_t> out;
    out.reserve(kStateBytes);
    put_u64(out, state.pinned_epoch.value_or(0));
    put_u64(out, state.indexed_rows);
    put_u64(out, state.built_at_epoch.value_or(0));
    put_u64(out, state.content_watermark.value_or(0));
    out.push_back(state.published ? 1 : 0);
    return out;
}

JobResult<IndexBuildState> decode_index_build_state(std::span<const uint8_t> bytes) {
    if (bytes.size() < 17) return tl::unexpected(JobError::phase_failed("index-build checkpoint is truncated"));
    IndexBuildState state;
    state.pinned_epoch = nonzero(get_u64(bytes, 0));
    state.indexed_rows = get_u64(bytes, 8);
    if (bytes.size() < 25) {
        state.published = bytes[16] != 0;
    } else if (bytes.size() < 33) {
        state.built_at_epoch = nonzero(get_u64(bytes, 16));
        state.published = bytes[24] != 0;
    } else {
        state.built_at_epoch = nonzero(get_u64(bytes, 16));
        state.content_watermark = get_u64(bytes, 24);
        state.published = bytes[32] != 0;
    }
    return state;
}

Result<uint64_t> run_index_build_job(JobRegistry& registry, uint64_t job_id, IndexBuildSteps& steps,
                                     IndexBuildDrive drive_kind) {
    IndexBuildState state;
    Drive driver(registry, job_id, state, steps, drive_kind);
    DriveEnd end(registry, job_id, state, steps, driver);
    JobResult<void> drive = driver.run();
    end.ended_cleanly();
    if (drive) {
        const std::optional<JobRecord> record = registry.get_job(job_id);
        if (!record) return fail(Error::not_found(fmt::format("job {}", job_id)));
        switch (record->state) {
            case JobState::Succeeded: return job_id;
            case JobState::Paused:
                return fail(Error::other(fmt::format("index build job {} parked mid-run; resume and redrive", job_id)));
            default:
                return fail(Error::other(fmt::format("index build job {} ended in unexpected state {}", job_id,
                                                     job_state_name(record->state))));
        }
    }
    // The index is visible once published, whatever happened to the record
    // afterwards: a cancellation after publication ends the job Failed and
    // still hands back its id.
    if (state.published) return job_id;
    if (drive.error().kind() == JobErrorKind::Cancelled) {
        const std::optional<JobRecord> record = registry.get_job(job_id);
        if (record && record->state == JobState::Succeeded) return job_id;
        return fail(Error::cancelled());
    }
    // A drive that failed in the registry (a checkpoint that could not be
    // saved, say) leaves its job Running with no driver.
    if (driver.started()) registry.park_abandoned(job_id);
    return fail(Error::from_job_error(std::move(drive.error())));
}

Result<void> spawn_index_build_job(std::shared_ptr<JobRegistry> registry, JobThreads& threads, uint64_t job_id,
                                   std::shared_ptr<IndexBuildSteps> steps) {
    return threads.spawn(job_id, [registry = std::move(registry), steps = std::move(steps), job_id]() {
        (void)run_index_build_job(*registry, job_id, *steps);
    });
}

Result<void> resume_index_build(std::shared_ptr<JobRegistry> registry, JobThreads& threads, uint64_t job_id,
                                const IndexBuildStepsFactory& make_steps) {
    const std::optional<JobRecord> record = registry->get_job(job_id);
    if (!record) return fail(Error::not_found(fmt::format("job {}", job_id)));
    if (record->kind != JobKind::IndexBuild) {
        return fail(Error::invalid_argument(fmt::format("job {} is not an index build", job_id)));
    }
    if (!record->definition) {
        return fail(Error::other(fmt::format("index build job {} has no reconstructible definition", job_id)));
    }
    auto steps = make_steps(*record);
    if (!steps) return fail(std::move(steps.error()));
    switch (record->state) {
        case JobState::Pending: break;
        case JobState::Paused:
            if (auto resumed = registry->resume_job(job_id); !resumed) {
                return fail(Error::from_job_error(std::move(resumed.error())));
            }
            break;
        default:
            return fail(Error::conflict(
                fmt::format("index build job {} cannot resume from {}", job_id, job_state_name(record->state))));
    }
    return spawn_index_build_job(std::move(registry), threads, job_id, std::move(*steps));
}

}  // namespace rerazuder::core
