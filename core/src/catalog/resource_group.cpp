#include "core/src/catalog/resource_group.h"

#include "core/src/schema/debug_text.h"
#include "core/src/schema/json_read_context.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

std::string ResourceGroup::debug() const {
    return dt::record("ResourceGroup", {{"name", dt::quoted(name)},
                                        {"max_concurrency", std::to_string(max_concurrency)},
                                        {"max_queue", std::to_string(max_queue)},
                                        {"memory_bytes", std::to_string(memory_bytes)},
                                        {"temporary_disk_bytes", std::to_string(temporary_disk_bytes)},
                                        {"work_units", std::to_string(work_units)},
                                        {"cpu_weight", std::to_string(cpu_weight)},
                                        {"priority", std::to_string(priority)},
                                        {"max_result_bytes", std::to_string(max_result_bytes)}});
}

void ResourceGroup::write_json(json::JsonWriter& out) const {
    out.begin_object();
    out.key("name");
    out.string(name);
    out.key("max_concurrency");
    out.number(max_concurrency);
    out.key("max_queue");
    out.number(max_queue);
    out.key("memory_bytes");
    out.number(memory_bytes);
    out.key("temporary_disk_bytes");
    out.number(temporary_disk_bytes);
    out.key("work_units");
    out.number(work_units);
    out.key("cpu_weight");
    out.number(cpu_weight);
    out.key("priority");
    out.number(priority);
    out.key("max_result_bytes");
    out.number(max_result_bytes);
    out.end_object();
}

json::ReadResult<ResourceGroup> read_resource_group(json::Node node) {
    ResourceGroup out;
    auto status = schema_json::read_fields(
        node, {"struct ResourceGroup"},
        {json::required("name", out.name), json::required("max_concurrency", out.max_concurrency),
         json::required("max_queue", out.max_queue), json::required("memory_bytes", out.memory_bytes),
         json::required("temporary_disk_bytes", out.temporary_disk_bytes),
         json::required("work_units", out.work_units), json::required("cpu_weight", out.cpu_weight),
         json::required("priority", out.priority), json::required("max_result_bytes", out.max_result_bytes)});
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

}  // namespace rerazuder::core
