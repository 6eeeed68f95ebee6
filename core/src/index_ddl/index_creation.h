#pragma once

// The front of an online index build: the request is checked against the
// current catalog (permission, poison, the table, a replaced index, the
// options, a dry run of the command), captured as an IndexBuildSpec and
// recorded as a Pending index-build job; the job then runs on its own
// thread. Nothing changes in the catalog until publication.

#include <cstdint>
#include <optional>
#include <string>

#include "core/src/database/database.h"
#include "core/src/error.h"
#include "core/src/index_ddl/index_build_spec.h"
#include "core/src/index_ddl/index_build_work.h"
#include "core/src/jobs/job_record.h"
#include "core/src/schema/index_def.h"

namespace rerazuder::core {

// Where an index-build job is recorded and started. The production one is
// the database's job registry; until it exists the calls fail with Other
// "job registry not available".
class IndexBuildJobs {
public:
    virtual ~IndexBuildJobs() = default;
    // A new Pending IndexBuild job with the target and the spec's bytes.
    virtual Result<JobRecord> create_index_build_job(const JobTarget& target,
                                                     std::vector<std::uint8_t> definition) = 0;
    // Starts the job's own thread ("rerazuder-index-{id}").
    virtual Result<void> spawn_index_build_job(const JobRecord& job) = 0;
};

// The database's job registry and job threads; the build runs as
// TableIndexBuildSteps. Other "job registry not available" when the
// database holds none.
std::shared_ptr<IndexBuildJobs> database_index_build_jobs(const Database& database);

// Validates and records the request; the new Pending job.
Result<JobRecord> create_index_build_job(const Database& database, IndexBuildJobs& jobs, const std::string& table,
                                         const IndexBuildKind& kind);

// create_index_build_job, then the job's thread; the job id.
Result<std::uint64_t> start_create_index(const Database& database, IndexBuildJobs& jobs, const std::string& table,
                                         IndexDef definition);
Result<std::uint64_t> start_replace_index(const Database& database, IndexBuildJobs& jobs, const std::string& table,
                                          const std::string& expected_old_name, IndexDef definition);

// Brings the state's memory reservation to the estimate for `rows`
// (Compaction class); when the governor refuses, a phase failure "index
// build memory: requested {} bytes, budget {} bytes, already reserved {}
// bytes".
tl::expected<void, JobError> reserve_index_build_memory(const Database& database, IndexBuildWork& work,
                                                        const std::vector<ColumnDef>& columns,
                                                        BuildRows& rows);

// Once the rows are let go after a build of `row_count` rows: the
// reservation brought down to what the built index alone holds, by its
// kind's estimate (a kind without one keeps its reservation).
void keep_built_index_memory(IndexBuildWork& work, const std::vector<ColumnDef>& columns, std::uint64_t row_count);

}  // namespace rerazuder::core
