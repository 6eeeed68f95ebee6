#include "core/src/security/user_entry.h"

#include "core/src/schema/debug_text.h"
#include "core/src/schema/json_read_context.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

std::string UserEntry::debug() const {
    return dt::record(
        "UserEntry",
        {{"id", std::to_string(id)},
         {"username", dt::quoted(username)},
         {"password_hash", "<redacted>"},
         {"scram_sha_256", dt::optional(scram_sha_256, [](const ScramVerifier& v) { return v.debug(); })},
         {"mysql_caching_sha2",
          dt::optional(mysql_caching_sha2, [](const MysqlCachingSha2Verifier& v) { return v.debug(); })},
         {"roles", dt::list(roles, [](const std::string& role) { return dt::quoted(role); })},
         {"is_admin", is_admin ? "true" : "false"},
         {"created_epoch", std::to_string(created_epoch)}});
}

void UserEntry::write_json(json::JsonWriter& out) const {
    out.begin_object();
    out.key("id");
    out.number(id);
    out.key("username");
    out.string(username);
    if (!password_hash.empty()) {
        out.key("password_hash");
        out.string(password_hash);
    }
    if (scram_sha_256) {
        out.key("scram_sha_256");
        scram_sha_256->write_json(out);
    }
    if (mysql_caching_sha2) {
        out.key("mysql_caching_sha2");
        mysql_caching_sha2->write_json(out);
    }
    out.key("roles");
    out.begin_array();
    for (const std::string& role : roles) out.string(role);
    out.end_array();
    out.key("is_admin");
    out.boolean(is_admin);
    out.key("created_epoch");
    out.number(created_epoch);
    out.end_object();
}

std::string UserEntry::to_json_text() const {
    std::string out;
    json::JsonWriter writer(out);
    write_json(writer);
    return out;
}

json::JsonValue UserEntry::to_json_value() const {
    json::JsonObject object;
    object.insert("id", id);
    object.insert("username", username);
    if (!password_hash.empty()) object.insert("password_hash", password_hash);
    if (scram_sha_256) object.insert("scram_sha_256", scram_sha_256->to_json_value());
    if (mysql_caching_sha2) object.insert("mysql_caching_sha2", mysql_caching_sha2->to_json_value());
    json::JsonArray role_names;
    role_names.reserve(roles.size());
    for (const std::string& role : roles) role_names.emplace_back(role);
    object.insert("roles", std::move(role_names));
    object.insert("is_admin", is_admin);
    object.insert("created_epoch", created_epoch);
    return object;
}

json::ReadResult<UserEntry> read_user_entry(json::Node node) {
    UserEntry out;
    auto status = schema_json::read_fields(
        node, {"struct UserEntry"},
        {json::required("id", out.id), json::required("username", out.username),
         json::with_default("password_hash", out.password_hash),
         json::with_default("scram_sha_256", out.scram_sha_256, json::optional_of(&read_scram_verifier)),
         json::with_default("mysql_caching_sha2", out.mysql_caching_sha2,
                            json::optional_of(&read_mysql_caching_sha2_verifier)),
         json::with_default("roles", out.roles), json::with_default("is_admin", out.is_admin),
         json::required("created_epoch", out.created_epoch)});
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

}  // namespace rerazuder::core
