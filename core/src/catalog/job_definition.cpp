#include "core/src/catalog/job_definition.h"

#include <array>

#include "core/src/json_read_context.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;

namespace {

constexpr std::array<std::string_view, 7> kStateNames = {"Pending",   "Running", "Paused",     "Cancelling",
                                                         "Succeeded", "Failed",  "RollingBack"};

}  // namespace

json::ReadResult<JobState> read_job_state(json::Node node) {
    auto index = schema_json::read_unit(node, kStateNames);
    if (!index) return json::Failure(std::move(index.error()));
    return static_cast<JobState>(*index);
}

namespace {

void write_kind(json::JsonWriter& out, const JobKind& kind) { write_job_kind_json(kind, out); }
void write_state(json::JsonWriter& out, const JobState& state) { out.string(job_state_name(state)); }

using Job = JobDefinition;

constexpr auto kJobForm = json::record_form<Job>(
    {"struct JobDefinition", json::UnknownKeys::refuse}, &schema_json::read_fields,
    json::field("job_id", &Job::job_id), json::field("kind", &Job::kind, &deserialize_job_kind, &write_kind),
    json::field("state", &Job::state, &read_job_state, &write_state),
    json::field("target", &Job::target).or_none().omitted_when_default(),
    json::field("created_epoch", &Job::created_epoch), json::field("updated_epoch", &Job::updated_epoch));

}  // namespace

void JobDefinition::write_json(json::JsonWriter& out) const { kJobForm.write(out, *this); }
json::ReadResult<JobDefinition> read_job_definition(json::Node node) { return kJobForm.read(node); }

}  // namespace rerazuder::core
