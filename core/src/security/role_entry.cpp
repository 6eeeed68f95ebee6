#include "core/src/security/role_entry.h"

#include "core/src/json_read_context.h"
#include "core/src/debug_text.h"
#include "platform/src/json/record_description.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

namespace {

constexpr auto kRoleEntryForm = json::record_form<RoleEntry>(
    {"struct RoleEntry"}, &schema_json::read_fields, json::field("name", &RoleEntry::name),
    json::field("permissions", &RoleEntry::permissions, json::list_of(&deserialize_permission)).or_default(),
    json::field("created_epoch", &RoleEntry::created_epoch));

}  // namespace

std::string RoleEntry::debug() const { return dt::described(kRoleEntryForm, *this); }
void RoleEntry::write_json(json::JsonWriter& out) const { kRoleEntryForm.write(out, *this); }
std::string RoleEntry::to_json_text() const { return kRoleEntryForm.text(*this); }
json::JsonValue RoleEntry::to_json_value() const { return kRoleEntryForm.tree(*this); }
json::ReadResult<RoleEntry> read_role_entry(json::Node node) { return kRoleEntryForm.read(node); }

}  // namespace rerazuder::core
