#pragma once

// The JSON form of a job state: its name as a string, read also as
// {"Name": null}, like every enumeration of the job records.

#include "core/src/jobs/job_state.h"
#include "platform/src/json/json_writer.h"
#include "platform/src/json/read_error.h"
#include "platform/src/json/read_node.h"

namespace rerazuder::core {

void write_job_state_json(JobState state, platform::json::JsonWriter& out);

// Exact, case-sensitive names; anything else fails listing the seven.
platform::json::ReadResult<JobState> deserialize_job_state(platform::json::Node node);

}  // namespace rerazuder::core
