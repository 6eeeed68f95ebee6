#pragma once

// A background job as the catalog keeps it.

#include <cstdint>
#include <optional>
#include <string>

#include "core/src/jobs/job_kind.h"
#include "core/src/jobs/job_state.h"
#include "platform/include/json.h"

namespace rerazuder::core {

struct JobDefinition {
    uint64_t job_id = 0;
    JobKind kind = JobKind::IndexBuild;
    JobState state = JobState::Pending;
    std::optional<std::string> target{};
    uint64_t created_epoch = 0;
    uint64_t updated_epoch = 0;

    friend bool operator==(const JobDefinition&, const JobDefinition&) = default;

    // The six keys in field order; `target` left out when none.
    void write_json(platform::json::JsonWriter& out) const;
};

// The state by name, "Pending" or {"Pending": null}.
platform::json::ReadResult<JobState> read_job_state(platform::json::Node node);

// All but `target` required; unknown keys refused.
platform::json::ReadResult<JobDefinition> read_job_definition(platform::json::Node node);

}  // namespace rerazuder::core
