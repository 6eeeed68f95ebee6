#pragma once

// The database's registry of background jobs, as the open keeps it. Until
// the registry is built, the open installs one that refuses every operation,
// so no job call silently does nothing.

#include <cstdint>
#include <memory>

#include "core/src/error.h"

namespace rerazuder::core {

class JobRegistry {
public:
    virtual ~JobRegistry() = default;
    // Whether a job with `job_id` is registered.
    [[nodiscard]] virtual Result<bool> has_job(std::uint64_t job_id) const = 0;
};

// The registry the open installs: every operation fails with Other "job
// registry not available".
std::shared_ptr<const JobRegistry> unavailable_job_registry();

}  // namespace rerazuder::core
