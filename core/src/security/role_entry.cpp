#include "core/src/security/role_entry.h"

#include "core/src/schema/debug_text.h"
#include "core/src/schema/json_read_context.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

std::string RoleEntry::debug() const {
    return dt::record("RoleEntry",
                      {{"name", dt::quoted(name)},
                       {"permissions", dt::list(permissions, [](const Permission& p) { return p.debug(); })},
                       {"created_epoch", std::to_string(created_epoch)}});
}

void RoleEntry::write_json(json::JsonWriter& out) const {
    out.begin_object();
    out.key("name");
    out.string(name);
    out.key("permissions");
    out.begin_array();
    for (const Permission& permission : permissions) permission.write_json(out);
    out.end_array();
    out.key("created_epoch");
    out.number(created_epoch);
    out.end_object();
}

std::string RoleEntry::to_json_text() const {
    std::string out;
    json::JsonWriter writer(out);
    write_json(writer);
    return out;
}

json::JsonValue RoleEntry::to_json_value() const {
    json::JsonObject object;
    object.insert("name", name);
    json::JsonArray granted;
    granted.reserve(permissions.size());
    for (const Permission& permission : permissions) granted.push_back(permission.to_json_value());
    object.insert("permissions", std::move(granted));
    object.insert("created_epoch", created_epoch);
    return object;
}

json::ReadResult<RoleEntry> read_role_entry(json::Node node) {
    RoleEntry out;
    auto status = schema_json::read_fields(
        node, {"struct RoleEntry"},
        {json::required("name", out.name),
         json::with_default("permissions", out.permissions, json::list_of(&deserialize_permission)),
         json::required("created_epoch", out.created_epoch)});
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

}  // namespace rerazuder::core
