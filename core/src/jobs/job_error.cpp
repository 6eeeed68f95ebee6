/*
 * Turns job failures into values, into text and into the engine's general Error. Each factory sets
 * a kind and fills only the slots that kind needs; the slots are shared, so what a number or state
 * means depends on the kind. The text is put together when it is asked for, from the kind and
 * those slots, so a factory and its branch in the formatter must agree on which slot holds what.
 * The conversion at the end maps kinds with a counterpart in Error to it and folds the rest into
 * Other with their full text.
 */
#include "core/src/jobs/job_error.h"

#include <fmt/format.h>

#include "core/src/error.h"

namespace rerazuder::core {

JobError JobError::not_found(uint64_t job_id) {
    JobError e(JobErrorKind::NotFound);
    e.number_a_ = job_id;
    return e;
}

JobError JobError::illegal_transition(JobState from, JobState to) {
    JobError e(JobErrorKind::IllegalTransition);
    e.state_a_ = from;
    e.state_b_ = to;
    return e;
}

// The expected state goes in the first slot and the actual one in the second, while the message
// prints the actual state first; swapping either side alone would reverse the report.
JobError JobError::wrong_state(uint64_t job_id, JobState expected, JobState actual) {
    JobError e(JobErrorKind::WrongState);
    e.number_a_ = job_id;
    e.state_a_ = expected;
    e.state_b_ = actual;
    return e;
}

// The first number is the active count and the second the allowance: 4 and 4 read "4 active of 4
// allowed".
JobError JobError::concurrency_limit(uint64_t active, uint64_t allowed) {
    JobError e(JobErrorKind::ConcurrencyLimit);
    e.number_a_ = active;
    e.number_b_ = allowed;
    return e;
}

JobError JobError::live_drive(uint64_t job_id) {
    JobError e(JobErrorKind::LiveDrive);
    e.number_a_ = job_id;
    return e;
}

JobError JobError::invalid_progress(std::string message) {
    JobError e(JobErrorKind::InvalidProgress);
    e.text_ = std::move(message);
    return e;
}

JobError JobError::cancelled() { return JobError(JobErrorKind::Cancelled); }

// Takes the bare reason: message() puts "job phase failed: " in front, so "disk full" reads "job
// phase failed: disk full".
JobError JobError::phase_failed(std::string message) {
    JobError e(JobErrorKind::PhaseFailed);
    e.text_ = std::move(message);
    return e;
}

JobError JobError::resource_limit(const char* resource, uint64_t requested, uint64_t limit) {
    JobError e(JobErrorKind::ResourceLimit);
    e.resource_ = resource;
    e.number_a_ = requested;
    e.number_b_ = limit;
    return e;
}

JobError JobError::injected_fault(std::string message) {
    JobError e(JobErrorKind::InjectedFault);
    e.text_ = std::move(message);
    return e;
}

JobError JobError::checkpoint_too_large(uint64_t bytes, uint64_t limit) {
    JobError e(JobErrorKind::CheckpointTooLarge);
    e.number_a_ = bytes;
    e.number_b_ = limit;
    return e;
}

JobError JobError::storage(std::string message) {
    JobError e(JobErrorKind::Storage);
    e.text_ = std::move(message);
    return e;
}

// Keeps the I/O error itself rather than its text, so take_io_error can later hand it on with its
// kind intact.
JobError JobError::io(platform::IoError error) {
    JobError e(JobErrorKind::Io);
    e.io_ = std::move(error);
    return e;
}

JobError JobError::timeout(uint64_t job_id) {
    JobError e(JobErrorKind::Timeout);
    e.number_a_ = job_id;
    return e;
}

// Callable only on an expiring error, since it moves the held I/O error out. An error that holds
// none still yields one, of kind Other, carrying the job message.
platform::IoError JobError::take_io_error() && {
    if (auto* io = std::get_if<platform::IoError>(&io_)) return std::move(*io);
    return platform::IoError::with_kind(platform::IoErrorKind::Other, message());
}

std::string JobError::message() const {
    switch (kind_) {
        case JobErrorKind::NotFound: return fmt::format("job {} not found", number_a_);
        case JobErrorKind::IllegalTransition:
            return fmt::format("illegal job state transition from {} to {}",
                               job_state_name(state_a_), job_state_name(state_b_));
        case JobErrorKind::WrongState:
            return fmt::format("job {} is {}, expected {}", number_a_, job_state_name(state_b_),
                               job_state_name(state_a_));
        case JobErrorKind::ConcurrencyLimit:
            return fmt::format("concurrent job limit reached: {} active of {} allowed", number_a_,
                               number_b_);
        case JobErrorKind::LiveDrive:
            return fmt::format("job {} still has a live drive in this process", number_a_);
        case JobErrorKind::InvalidProgress: return fmt::format("invalid job progress: {}", text_);
        case JobErrorKind::Cancelled: return "job cancelled";
        case JobErrorKind::PhaseFailed: return fmt::format("job phase failed: {}", text_);
        case JobErrorKind::ResourceLimit:
            return fmt::format("job resource limit exceeded for {}: requested {}, limit {}",
                               resource_, number_a_, number_b_);
        case JobErrorKind::InjectedFault: return fmt::format("injected fault: {}", text_);
        case JobErrorKind::CheckpointTooLarge:
            return fmt::format("job checkpoint of {} bytes exceeds the {}-byte limit", number_a_,
                               number_b_);
        case JobErrorKind::Storage: return fmt::format("job registry storage: {}", text_);
        case JobErrorKind::Io:
            // std::get throws when the variant holds something else, so the Io kind must always
            // come with an IoError, as the io factory ensures.
            return fmt::format("io error: {}", std::get<platform::IoError>(io_).text());
        case JobErrorKind::Timeout:
            return fmt::format("timed out waiting for job {} to become terminal", number_a_);
    }
    // Reached only by a kind value outside the cases above; with no default label, a compiler can
    // warn when a new kind lacks a case.
    return text_;
}

// Error's conversion lives beside the job errors it reads, so error.cpp
// does not depend on the job registry's vocabulary.
Error Error::from_job_error(JobError error) {
    // The error is taken by value so that its text or I/O error can be moved out; each such case
    // returns at once, and nothing reads the emptied error afterwards.
    switch (error.kind()) {
        case JobErrorKind::NotFound:
            return not_found(fmt::format("job {}", error.job_id()));
        case JobErrorKind::ConcurrencyLimit:
            return resource_limit_exceeded("concurrent jobs", error.active(), error.allowed());
        case JobErrorKind::InvalidProgress:
            // Passes on the taken text instead of message(), so the "invalid job progress: "
            // prefix is not added here.
            return invalid_argument(std::move(error).take_text());
        case JobErrorKind::Cancelled:
            return cancelled();
        case JobErrorKind::ResourceLimit:
            return resource_limit_exceeded(error.resource(), error.requested(), error.limit());
        case JobErrorKind::Io:
            return io(std::move(error).take_io_error());
        case JobErrorKind::Timeout:
            // The job id is dropped here: the result is built without it.
            return deadline_exceeded();
        // These kinds are listed by name, not left to a default, and leave the switch to become
        // Other, where only the message still tells them apart.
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
