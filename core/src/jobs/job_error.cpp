#include "core/src/jobs/job_error.h"

#include <fmt/format.h>

#include "core/src/error.h"

namespace rerazuder::core {

JobError JobError::not_found(uint64_t job_id) { return JobError{JobErrorKind::NotFound, {.number_a = job_id}}; }
JobError JobError::illegal_transition(JobState from, JobState to) {
    return JobError{JobErrorKind::IllegalTransition, {.state_a = from, .state_b = to}};
}
JobError JobError::wrong_state(uint64_t job_id, JobState expected, JobState actual) {
    return JobError{JobErrorKind::WrongState, {.number_a = job_id, .state_a = expected, .state_b = actual}};
}
JobError JobError::concurrency_limit(uint64_t active, uint64_t allowed) {
    return JobError{JobErrorKind::ConcurrencyLimit, {.number_a = active, .number_b = allowed}};
}
JobError JobError::live_drive(uint64_t job_id) { return JobError{JobErrorKind::LiveDrive, {.number_a = job_id}}; }
JobError JobError::invalid_progress(std::string message) {
    return JobError{JobErrorKind::InvalidProgress, {.text = std::move(message)}};
}
JobError JobError::cancelled() { return JobError{JobErrorKind::Cancelled, {}}; }
JobError JobError::phase_failed(std::string message) {
    return JobError{JobErrorKind::PhaseFailed, {.text = std::move(message)}};
}
JobError JobError::resource_limit(const char* resource, uint64_t requested, uint64_t limit) {
    return JobError{JobErrorKind::ResourceLimit, {.number_a = requested, .number_b = limit, .resource = resource}};
}
JobError JobError::injected_fault(std::string message) {
    return JobError{JobErrorKind::InjectedFault, {.text = std::move(message)}};
}
JobError JobError::checkpoint_too_large(uint64_t bytes, uint64_t limit) {
    return JobError{JobErrorKind::CheckpointTooLarge, {.number_a = bytes, .number_b = limit}};
}
JobError JobError::storage(std::string message) {
    return JobError{JobErrorKind::Storage, {.text = std::move(message)}};
}
JobError JobError::io(platform::IoError error) { return JobError{JobErrorKind::Io, {.io = std::move(error)}}; }
JobError JobError::timeout(uint64_t job_id) { return JobError{JobErrorKind::Timeout, {.number_a = job_id}}; }

platform::IoError JobError::take_io_error() && {
    if (auto* io = std::get_if<platform::IoError>(&f_.io)) return std::move(*io);
    return platform::IoError::with_kind(platform::IoErrorKind::Other, message());
}

std::string JobError::message() const {
    switch (kind_) {
        case JobErrorKind::NotFound: return fmt::format("job {} not found", f_.number_a);
        case JobErrorKind::IllegalTransition:
            return fmt::format("illegal job state transition from {} to {}",
                               job_state_name(f_.state_a), job_state_name(f_.state_b));
        case JobErrorKind::WrongState:
            return fmt::format("job {} is {}, expected {}", f_.number_a, job_state_name(f_.state_b),
                               job_state_name(f_.state_a));
        case JobErrorKind::ConcurrencyLimit:
            return fmt::format("concurrent job limit reached: {} active of {} allowed", f_.number_a,
                               f_.number_b);
        case JobErrorKind::LiveDrive:
            return fmt::format("job {} still has a live drive in this process", f_.number_a);
        case JobErrorKind::InvalidProgress: return fmt::format("invalid job progress: {}", f_.text);
        case JobErrorKind::Cancelled: return "job cancelled";
        case JobErrorKind::PhaseFailed: return fmt::format("job phase failed: {}", f_.text);
        case JobErrorKind::ResourceLimit:
            return fmt::format("job resource limit exceeded for {}: requested {}, limit {}",
                               f_.resource, f_.number_a, f_.number_b);
        case JobErrorKind::InjectedFault: return fmt::format("injected fault: {}", f_.text);
        case JobErrorKind::CheckpointTooLarge:
            return fmt::format("job checkpoint of {} bytes exceeds the {}-byte limit", f_.number_a,
                               f_.number_b);
        case JobErrorKind::Storage: return fmt::format("job registry storage: {}", f_.text);
        case JobErrorKind::Io:
            return fmt::format("io error: {}", std::get<platform::IoError>(f_.io).text());
        case JobErrorKind::Timeout:
            return fmt::format("timed out waiting for job {} to become terminal", f_.number_a);
    }
    return f_.text;
}

// Error's conversion lives beside the job errors it reads, so error.cpp
// does not depend on the job registry's vocabulary.
Error Error::from_job_error(JobError error) {
    switch (error.kind()) {
        case JobErrorKind::NotFound:
            return not_found(fmt::format("job {}", error.job_id()));
        case JobErrorKind::ConcurrencyLimit:
            return resource_limit_exceeded("concurrent jobs", error.active(), error.allowed());
        case JobErrorKind::InvalidProgress:
            return invalid_argument(std::move(error).take_text());
        case JobErrorKind::Cancelled:
            return cancelled();
        case JobErrorKind::ResourceLimit:
            return resource_limit_exceeded(error.resource(), error.requested(), error.limit());
        case JobErrorKind::Io:
            return io(std::move(error).take_io_error());
        case JobErrorKind::Timeout:
            return deadline_exceeded();
        case JobErrorKind::IllegalTransition:
        case JobErrorKind::WrongState:
        case JobErrorKind::LiveDrive:
        case JobErrorKind::PhaseFailed:
        case JobErrorKind::InjectedFault:
        case JobErrorKind::CheckpointTooLarge:
        case JobErrorKind::Storage:
            break;
    }
    return other(error.message());
}

}  // namespace rerazuder::core
