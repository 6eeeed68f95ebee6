#include "core/src/security/security_catalog.h"

#include "core/src/json_read_context.h"
#include "core/src/schema/debug_text.h"
#include "core/src/schema/schema_json_text.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

std::string SecurityCatalog::debug() const {
    return dt::record("SecurityCatalog",
                      {{"rls_tables", dt::list(rls_tables, [](const std::string& t) { return dt::quoted(t); })},
                       {"policies", dt::list(policies, [](const RowPolicy& p) { return p.debug(); })},
                       {"masks", dt::list(masks, [](const ColumnMask& m) { return m.debug(); })}});
}

void SecurityCatalog::write_json(json::JsonWriter& out) const {
    out.begin_object();
    out.key("rls_tables");
    out.begin_array();
    for (const std::string& table : rls_tables) out.string(table);
    out.end_array();
    out.key("policies");
    out.begin_array();
    for (const RowPolicy& policy : policies) policy.write_json(out);
    out.end_array();
    out.key("masks");
    out.begin_array();
    for (const ColumnMask& mask : masks) mask.write_json(out);
    out.end_array();
    out.end_object();
}

std::string SecurityCatalog::to_json_text() const {
    std::string out;
    json::JsonWriter writer(out);
    write_json(writer);
    return out;
}

Result<json::JsonValue> SecurityCatalog::to_json_value() const {
    json::JsonArray tables;
    tables.reserve(rls_tables.size());
    for (const std::string& table : rls_tables) tables.emplace_back(table);
    json::JsonArray policy_list;
    policy_list.reserve(policies.size());
    for (const RowPolicy& policy : policies) {
        auto value = policy.to_json_value();
        if (!value) return value;
        policy_list.push_back(std::move(*value));
    }
    json::JsonArray mask_list;
    mask_list.reserve(masks.size());
    for (const ColumnMask& mask : masks) mask_list.push_back(mask.to_json_value());
    json::JsonObject object;
    object.insert("rls_tables", std::move(tables));
    object.insert("policies", std::move(policy_list));
    object.insert("masks", std::move(mask_list));
    return json::JsonValue(std::move(object));
}

json::ReadResult<SecurityCatalog> read_security_catalog(json::Node node) {
    SecurityCatalog out;
    auto status = schema_json::read_fields(
        node, {"struct SecurityCatalog"},
        {json::with_default("rls_tables", out.rls_tables),
         json::with_default("policies", out.policies, json::list_of(&read_row_policy)),
         json::with_default("masks", out.masks, json::list_of(&read_column_mask))});
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

json::ReadResult<SecurityCatalog> read_security_catalog_text(std::string_view text) {
    return read_record_text(text, &read_security_catalog);
}

}  // namespace rerazuder::core
