#include "core/src/security/user_entry.h"

#include "core/src/json_read_context.h"
#include "core/src/debug_text.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

namespace {

constexpr auto kUserEntryForm = json::record_form<UserEntry>(
    {"struct UserEntry"}, &schema_json::read_fields, json::field("id", &UserEntry::id),
    json::field("username", &UserEntry::username),
    json::field("password_hash", &UserEntry::password_hash)
        .or_default()
        .omitted_when_default()
        .shown_as(&dt::redacted<std::string>),
    json::field("scram_sha_256", &UserEntry::scram_sha_256, json::optional_of(&read_scram_verifier))
        .or_default()
        .omitted_when_default(),
    json::field("mysql_caching_sha2", &UserEntry::mysql_caching_sha2,
                json::optional_of(&read_mysql_caching_sha2_verifier))
        .or_default()
        .omitted_when_default(),
    json::field("roles", &UserEntry::roles).or_default(), json::field("is_admin", &UserEntry::is_admin).or_default(),
    json::field("created_epoch", &UserEntry::created_epoch));

}  // namespace

const RecordForms<UserEntry>& record_forms(const UserEntry*) { return dt::described_forms<kUserEntryForm>(); }
json::ReadResult<UserEntry> read_user_entry(json::Node node) { return kUserEntryForm.read(node); }

}  // namespace rerazuder::core
