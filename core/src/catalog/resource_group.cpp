#include "core/src/catalog/resource_group.h"

#include "core/src/json_read_context.h"
#include "core/src/debug_text.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

namespace {

using Group = ResourceGroup;

constexpr auto kGroupForm = json::record_form<Group>(
    {"struct ResourceGroup"}, &schema_json::read_fields, json::field("name", &Group::name),
    json::field("max_concurrency", &Group::max_concurrency), json::field("max_queue", &Group::max_queue),
    json::field("memory_bytes", &Group::memory_bytes), json::field("temporary_disk_bytes", &Group::temporary_disk_bytes),
    json::field("work_units", &Group::work_units), json::field("cpu_weight", &Group::cpu_weight),
    json::field("priority", &Group::priority), json::field("max_result_bytes", &Group::max_result_bytes));

}  // namespace

const RecordForms<ResourceGroup>& record_forms(const ResourceGroup*) { return dt::described_forms<kGroupForm>(); }
json::ReadResult<ResourceGroup> read_resource_group(json::Node node) { return kGroupForm.read(node); }

}  // namespace rerazuder::core
