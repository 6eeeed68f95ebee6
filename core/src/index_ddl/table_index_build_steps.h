#pragma once

// The index half of an index-build job: the steps its driver calls, phase
// by phase, over the table the spec names, and the database's jobs that
// record, start and resume such builds through the job registry.

#include <memory>

#include "core/src/database/database.h"
#include "core/src/index_ddl/index_build_work.h"
#include "core/src/index_ddl/index_creation.h"
#include "core/src/jobs/index_build_job.h"
#include "core/src/jobs/index_build_steps.h"

namespace rerazuder::core {

class TableIndexBuildSteps final : public IndexBuildSteps {
public:
    TableIndexBuildSteps(const Database& database, IndexBuildSpec spec, PublishedWithIndex beside = {})
        : database_(&database), work_(std::move(spec)) {
        work_.beside = std::move(beside);
    }

    Result<void> record_pending(IndexBuildState& state, const RunningJob& job) override;
    Result<void> pin_snapshot(IndexBuildState& state, const RunningJob& job) override;
    Result<void> build_step(IndexBuildState& state, const RunningJob& job) override;
    Result<void> validate(IndexBuildState& state, const RunningJob& job) override;
    Result<void> publish(IndexBuildState& state, const RunningJob& job) override;
    void release(IndexBuildState& state) override;

    const IndexBuildWork& work() const { return work_; }
    // The epoch of the publication this drive made, if it made one.
    std::optional<std::uint64_t> published_epoch() const { return published_epoch_; }

private:
    const Database* database_;
    IndexBuildWork work_;
    std::optional<std::uint64_t> published_epoch_;
};

// The steps of a recorded index-build job, rebuilt from its definition.
IndexBuildStepsFactory index_build_steps_factory(const Database& database);

// An index created the way a statement waits for it: the build job recorded
// as create_index_build_job does, then driven to its end on the calling
// thread. Returns the epoch the index was published at (the database's
// visible epoch when another drive published it first), or the job's
// refusal or outcome as run_index_build_job reports it. `beside` is made
// by this call's publication, when it makes one: nothing of it is made when
// the index was there already or the build stopped short of its commit
// point.
Result<std::uint64_t> create_index(const Database& database, const std::string& table, IndexDef definition,
                                   PublishedWithIndex beside = {});

}  // namespace rerazuder::core
