#pragma once

// The phases of an index-build job as the job driver calls them, in order:
// record_pending, pin_snapshot, build_hidden, catch_up, validate, publish,
// release_old. Each runs on the job's thread over the job's IndexBuildState
// and ends in a job error the driver records.

#include "core/src/database/database.h"
#include "core/src/index_ddl/index_build_state.h"
#include "core/src/jobs/build_progress.h"
#include "core/src/jobs/job_error.h"
#include "platform/src/expected.h"

namespace rerazuder::core {

class IndexBuildSteps {
public:
    IndexBuildSteps(const Database& database, IndexBuildState& state, RunningJob job)
        : database_(&database), state_(&state), job_(std::move(job)) {}

    tl::expected<void, JobError> record_pending();
    tl::expected<void, JobError> pin_snapshot();
    tl::expected<void, JobError> build_hidden();
    tl::expected<void, JobError> catch_up();
    tl::expected<void, JobError> validate();
    // A DurableCommit counts as published when the catalog shows the index.
    tl::expected<void, JobError> publish();
    tl::expected<void, JobError> release_old();

    std::vector<std::uint8_t> checkpoint() const { return encode_build_checkpoint(*state_); }
    tl::expected<void, JobError> restore(std::span<const std::uint8_t> bytes) {
        return restore_build_checkpoint(*state_, bytes);
    }

private:
    const Database* database_;
    IndexBuildState* state_;
    RunningJob job_;
};

}  // namespace rerazuder::core
