#pragma once

// Progress reporting of an index build that runs inside a job: before every
// report the build learns whether its job was cancelled, and progress reaches
// the job registry at most once every 256 finished units and at the end,
// never the same count twice in a row (every recorded report saves the
// registry file).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/src/error.h"
#include "core/src/jobs/job_error.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

// The job registry's progress call: records {done/total, done, total} for a
// running job and saves the registry. Refusals: total 0, a fraction outside
// [0, 1] or done above total (InvalidProgress), an unknown job (NotFound), a
// job that is not running (WrongState), a failed save.
class JobProgressRecorder {
public:
    virtual ~JobProgressRecorder() = default;
    virtual tl::expected<void, JobError> report_job_progress(uint64_t job_id, uint64_t done,
                                                             uint64_t total) = 0;
};

// The handle of a running job as its build holds it. The registry sets the
// flag when the job is cancelled; builds only read it.
struct RunningJob {
    std::shared_ptr<JobProgressRecorder> registry;
    std::shared_ptr<const std::atomic<bool>> cancel_requested;
    uint64_t job_id = 0;
};

// One per build, owned by the build.
struct BuildProgressContext {
    RunningJob job;
    // The units-done count of the last successful report.
    std::optional<uint64_t> last_reported;
};

// Reports the build's counter of finished units, read anew at each call, out
// of `total`. Cancelled when the job was cancelled (checked first, whatever
// the counts); nothing recorded for a total of 0, for the count last
// reported, or for a count that is neither a multiple of 256 nor the total.
// A refusal of the registry comes back through Error::from_job_error and
// leaves `last_reported` as it was, so the same count is tried again.
Result<void> report_build_progress(BuildProgressContext& context,
                                   const std::atomic<uint64_t>& units_done, uint64_t total);

// Reports `count` units of `count` as finished, by the same rules: nothing for
// 0 or for a count just reported.
Result<void> report_build_completion(BuildProgressContext& context, uint64_t count);

}  // namespace rerazuder::core
