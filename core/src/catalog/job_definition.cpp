#include "core/src/catalog/job_definition.h"

#include <array>

#include "core/src/schema/json_read_context.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {

namespace json = platform::json;

namespace {

constexpr std::array<std::string_view, 7> kStateNames = {"Pending",   "Running", "Paused",     "Cancelling",
                                                         "Succeeded", "Failed",  "RollingBack"};

}  // namespace

void JobDefinition::write_json(json::JsonWriter& out) const {
    out.begin_object();
    out.key("job_id");
    out.number(job_id);
    out.key("kind");
    write_job_kind_json(kind, out);
    out.key("state");
    out.string(job_state_name(state));
    if (target) {
        out.key("target");
        out.string(*target);
    }
    out.key("created_epoch");
    out.number(created_epoch);
    out.key("updated_epoch");
    out.number(updated_epoch);
    out.end_object();
}

json::ReadResult<JobState> read_job_state(json::Node node) {
    auto index = schema_json::read_unit(node, kStateNames);
    if (!index) return json::Failure(std::move(index.error()));
    return static_cast<JobState>(*index);
}

json::ReadResult<JobDefinition> read_job_definition(json::Node node) {
    JobDefinition out;
    auto status = schema_json::read_fields(
        node, {"struct JobDefinition", json::UnknownKeys::refuse},
        {json::required("job_id", out.job_id), json::required("kind", out.kind, &deserialize_job_kind),
         json::required("state", out.state, &read_job_state), json::optional("target", out.target),
         json::required("created_epoch", out.created_epoch), json::required("updated_epoch", out.updated_epoch)});
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

}  // namespace rerazuder::core
