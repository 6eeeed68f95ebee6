#include "core/src/catalog/job_definition_targets.h"

#include <string>

namespace rerazuder::core {

namespace {

bool targets(const JobDefinition& job, std::string_view table) { return job.target && *job.target == table; }

}  // namespace

void retarget_job_definitions(Catalog& catalog, std::string_view old_name, std::string_view new_name) {
    if (old_name == new_name) return;
    for (JobDefinition& job : catalog.job_definitions) {
        if (targets(job, old_name)) job.target = std::string(new_name);
    }
}

void end_job_definitions_of_dropped_table(Catalog& catalog, std::string_view name, std::uint64_t epoch) {
    for (JobDefinition& job : catalog.job_definitions) {
        if (!targets(job, name) || job_state_is_terminal(job.state)) continue;
        job.state = JobState::Failed;
        job.updated_epoch = epoch;
    }
}

}  // namespace rerazuder::core
