/*
 * Pins down the text of job errors and how they turn into engine errors. Each error table pairs a
 * JobError made by one of its factories with the expected result: first its own message, then the
 * kind and message after Error::from_job_error. Both tables go through the same 14 factories, so a
 * change to one error can show in two places. Messages are compared whole, and the state names
 * checked in between also appear inside some of them.
 */
#include "core/src/jobs/job_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/error.h"

namespace rerazuder::core {
namespace {

using platform::IoError;
using platform::IoErrorKind;

TEST(JobErrorTest, EveryKindRendersItsMessage) {
    struct Case {
        JobError error;
        std::string message;
    };
    // Argument order matters where two values have one type: wrong_state takes the job, the
    // expected state and then the actual one, so (7, Running, Pending) reads "job 7 is Pending,
    // expected Running"; resource_limit takes the requested amount before the limit.
    const std::vector<Case> cases = {
        {JobError::not_found(17), "job 17 not found"},
        {JobError::illegal_transition(JobState::Succeeded, JobState::Cancelling),
         "illegal job state transition from Succeeded to Cancelling"},
        {JobError::wrong_state(7, JobState::Running, JobState::Pending),
         "job 7 is Pending, expected Running"},
        {JobError::concurrency_limit(4, 4), "concurrent job limit reached: 4 active of 4 allowed"},
        {JobError::live_drive(3), "job 3 still has a live drive in this process"},
        {JobError::invalid_progress("fraction 1.5 is above 1"),
         "invalid job progress: fraction 1.5 is above 1"},
        {JobError::cancelled(), "job cancelled"},
        {JobError::phase_failed("publish"), "job phase failed: publish"},
        {JobError::resource_limit("index build bytes", 10, 5),
         "job resource limit exceeded for index build bytes: requested 10, limit 5"},
        {JobError::injected_fault("jobs.save"), "injected fault: jobs.save"},
        {JobError::checkpoint_too_large(2000000, 1048576),
         "job checkpoint of 2000000 bytes exceeds the 1048576-byte limit"},
        {JobError::storage("job id space exhausted"),
         "job registry storage: job id space exhausted"},
        {JobError::io(IoError::with_kind(IoErrorKind::Other, "disk full")), "io error: disk full"},
        {JobError::timeout(9), "timed out waiting for job 9 to become terminal"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

TEST(JobErrorTest, StateNamesAreTheVariantNames) {
    // These words end up in error texts such as "from Succeeded to Cancelling", so changing one
    // changes messages as well.
    const std::vector<std::pair<JobState, std::string_view>> names = {
        {JobState::Pending, "Pending"},       {JobState::Running, "Running"},
        {JobState::Paused, "Paused"},         {JobState::Cancelling, "Cancelling"},
        {JobState::Succeeded, "Succeeded"},   {JobState::Failed, "Failed"},
        {JobState::RollingBack, "RollingBack"},
    };
    for (const auto& [state, name] : names) EXPECT_EQ(job_state_name(state), name);
}

TEST(JobErrorTest, ConversionKeepsMeaningWhereTheEngineHasAKind) {
    struct Case {
        JobError error;
        ErrorKind kind;
        std::string message;
    };
    // Seven errors have an engine kind of their own and, except for io, are reworded to suit it:
    // concurrency_limit(4, 4) becomes a resource limit on "concurrent jobs", and timeout(3) loses
    // its job number. The other seven become Other and keep the JobError text word for word, since
    // the kind no longer tells them apart.
    const std::vector<Case> cases = {
        {JobError::not_found(17), ErrorKind::NotFound, "not found: job 17"},
        {JobError::concurrency_limit(4, 4), ErrorKind::ResourceLimitExceeded,
         "execution resource limit exceeded for concurrent jobs: requested 4, limit 4"},
        {JobError::invalid_progress("done > total"), ErrorKind::InvalidArgument,
         "invalid argument: done > total"},
        {JobError::cancelled(), ErrorKind::Cancelled, "execution cancelled"},
        {JobError::resource_limit("checkpoint bytes", 8, 4), ErrorKind::ResourceLimitExceeded,
         "execution resource limit exceeded for checkpoint bytes: requested 8, limit 4"},
        {JobError::io(IoError::with_kind(IoErrorKind::NotFound, "JOBS missing")), ErrorKind::Io,
         "io error: JOBS missing"},
        {JobError::timeout(3), ErrorKind::DeadlineExceeded, "execution deadline exceeded"},
        {JobError::illegal_transition(JobState::Succeeded, JobState::Running), ErrorKind::Other,
         "illegal job state transition from Succeeded to Running"},
        {JobError::wrong_state(7, JobState::Running, JobState::Pending), ErrorKind::Other,
         "job 7 is Pending, expected Running"},
        {JobError::live_drive(2), ErrorKind::Other, "job 2 still has a live drive in this process"},
        {JobError::phase_failed("scan"), ErrorKind::Other, "job phase failed: scan"},
        {JobError::injected_fault("x"), ErrorKind::Other, "injected fault: x"},
        {JobError::checkpoint_too_large(5, 4), ErrorKind::Other,
         "job checkpoint of 5 bytes exceeds the 4-byte limit"},
        {JobError::storage("job id space exhausted"), ErrorKind::Other,
         "job registry storage: job id space exhausted"},
    };
    for (const auto& c : cases) {
        const Error converted = Error::from_job_error(c.error);
        // The expected message is streamed to name the failing row, as the loop sets no trace of
        // its own.
        EXPECT_EQ(converted.kind(), c.kind) << c.message;
        EXPECT_EQ(converted.message(), c.message);
    }
}

TEST(JobErrorTest, ConversionCarriesTheOsErrorUnchanged) {
    // 13 is EACCES on Linux, hence PermissionDenied below. Unlike the with_kind errors in the
    // tables, this one is made from a system code, which the conversion must keep.
    const Error converted = Error::from_job_error(JobError::io(IoError::from_errno(13)));
    // A fatal check, because the lines below go through this pointer.
    ASSERT_NE(converted.io_error(), nullptr);
    EXPECT_EQ(converted.io_error()->os_code(), 13);
    EXPECT_EQ(converted.io_error()->kind(), IoErrorKind::PermissionDenied);
}

}  // namespace
}  // namespace rerazuder::core
