#include "core/src/jobs/job_state_json.h"

#include <array>

#include "core/src/json_read_context.h"
#include "core/src/schema/schema_json_text.h"

namespace rerazuder::core {

namespace {

constexpr std::array<std::string_view, kJobStateCount> kNames = {
    "Pending", "Running", "Paused", "Cancelling", "Succeeded", "Failed", "RollingBack",
};

}  // namespace

void write_job_state_json(JobState state, platform::json::JsonWriter& out) { out.string(job_state_name(state)); }

platform::json::ReadResult<JobState> deserialize_job_state(platform::json::Node node) {
    return schema_json::read_unit(node, kNames).map([](std::size_t index) { return static_cast<JobState>(index); });
}

}  // namespace rerazuder::core
