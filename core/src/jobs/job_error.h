#pragma once

// The error of the job registry and of job drivers. Outside the job layer it
// becomes the engine error through Error::from_job_error.

#include <cstdint>
#include <string>
#include <variant>

#include "core/src/jobs/job_state.h"
#include "core/src/kinded_error.h"
#include "platform/include/files.h"

namespace rerazuder::core {

enum class JobErrorKind : uint8_t {
    NotFound,
    IllegalTransition,
    WrongState,
    ConcurrencyLimit,
    LiveDrive,
    InvalidProgress,
    Cancelled,
    PhaseFailed,
    ResourceLimit,
    InjectedFault,
    CheckpointTooLarge,
    Storage,
    Io,
    Timeout,
};

// What one kind of JobError carries; each factory names its own fields.
struct JobErrorFields {
    uint64_t number_a = 0;
    uint64_t number_b = 0;
    JobState state_a = JobState::Pending;
    JobState state_b = JobState::Pending;
    const char* resource = "";
    std::string text{};
    std::variant<std::monostate, platform::IoError> io{};
};

class JobError : public KindedError<JobErrorKind, JobErrorFields> {
public:
    static JobError not_found(uint64_t job_id);
    static JobError illegal_transition(JobState from, JobState to);
    static JobError wrong_state(uint64_t job_id, JobState expected, JobState actual);
    static JobError concurrency_limit(uint64_t active, uint64_t allowed);
    static JobError live_drive(uint64_t job_id);
    static JobError invalid_progress(std::string message);
    static JobError cancelled();
    static JobError phase_failed(std::string message);
    // `resource` must be a string literal (not owned).
    static JobError resource_limit(const char* resource, uint64_t requested, uint64_t limit);
    static JobError injected_fault(std::string message);
    static JobError checkpoint_too_large(uint64_t bytes, uint64_t limit);
    static JobError storage(std::string message);
    static JobError io(platform::IoError error);
    static JobError timeout(uint64_t job_id);

    // "job 17 not found", "job 7 is Pending, expected Running", ...
    std::string message() const;

    // Fields, each meaningful only for the kinds that carry it (zero otherwise).
    // NotFound, WrongState, LiveDrive, Timeout.
    uint64_t job_id() const { return f_.number_a; }
    // IllegalTransition: from/to. WrongState: expected/actual.
    JobState from_state() const { return f_.state_a; }
    JobState to_state() const { return f_.state_b; }
    JobState expected_state() const { return f_.state_a; }
    JobState actual_state() const { return f_.state_b; }
    // ConcurrencyLimit.
    uint64_t active() const { return f_.number_a; }
    uint64_t allowed() const { return f_.number_b; }
    // ResourceLimit: resource/requested/limit. CheckpointTooLarge: bytes/limit.
    const char* resource() const { return f_.resource; }
    uint64_t requested() const { return f_.number_a; }
    uint64_t bytes() const { return f_.number_a; }
    uint64_t limit() const { return f_.number_b; }
    // InvalidProgress, PhaseFailed, InjectedFault, Storage: the bare text.
    const std::string& text() const { return f_.text; }
    // Io: the operating-system error; nullptr for other kinds.
    const platform::IoError* io_error() const { return std::get_if<platform::IoError>(&f_.io); }

    // Moves the payload out for conversions that keep it.
    std::string take_text() && { return std::move(f_.text); }
    platform::IoError take_io_error() &&;

private:
    using KindedError::KindedError;
};

}  // namespace rerazuder::core
