/*
 * Supplies a job registry whose lookup returns an error instead of false, so a caller cannot take
 * it for a missing job.
 */
#include "core/src/database/job_registry.h"

namespace rerazuder::core {
namespace {

class UnavailableJobRegistry final : public JobRegistry {
public:
    Result<bool> has_job(std::uint64_t) const override { return fail(Error::other("job registry not available")); }
};

}  // namespace

std::shared_ptr<const JobRegistry> unavailable_job_registry() {
    return std::make_shared<const UnavailableJobRegistry>();
}

}  // namespace rerazuder::core
