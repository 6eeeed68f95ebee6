#include "core/src/jobs/build_progress.h"

namespace rerazuder::core {
namespace {

constexpr uint64_t kUnitsPerReport = 256;

Result<void> report(BuildProgressContext& context, uint64_t done, uint64_t total) {
    if (context.job.cancel_requested->load(std::memory_order_acquire)) {
        return fail(Error::from_job_error(JobError::cancelled()));
    }
    if (total == 0) return {};
    if (context.last_reported == done) return {};
    if (done % kUnitsPerReport != 0 && done != total) return {};
    auto recorded = context.job.registry->report_job_progress(context.job.job_id, done, total);
    if (!recorded) return fail(Error::from_job_error(std::move(recorded.error())));
    context.last_reported = done;
    return {};
}

}  // namespace

Result<void> report_build_progress(BuildProgressContext& context,
                                   const std::atomic<uint64_t>& units_done, uint64_t total) {
    return report(context, units_done.load(std::memory_order_acquire), total);
}

Result<void> report_build_completion(BuildProgressContext& context, uint64_t count) {
    return report(context, count, count);
}

}  // namespace rerazuder::core
