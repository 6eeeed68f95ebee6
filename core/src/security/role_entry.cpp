#include "core/src/security/role_entry.h"

#include "core/src/json_read_context.h"
#include "core/src/debug_text.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

namespace {

constexpr auto kRoleEntryForm = json::record_form<RoleEntry>(
    {"struct RoleEntry"}, &schema_json::read_fields, json::field("name", &RoleEntry::name),
    json::field("permissions", &RoleEntry::permissions, json::list_of(&deserialize_permission)).or_default(),
    json::field("created_epoch", &RoleEntry::created_epoch));

}  // namespace

const RecordForms<RoleEntry>& record_forms(const RoleEntry*) { return dt::described_forms<kRoleEntryForm>(); }
json::ReadResult<RoleEntry> read_role_entry(json::Node node) { return kRoleEntryForm.read(node); }

}  // namespace rerazuder::core
