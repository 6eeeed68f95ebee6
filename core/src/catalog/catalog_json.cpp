#include "core/src/catalog/catalog_json.h"

#include "core/src/catalog/commands/command_json.h"
#include "platform/src/json/json_reader.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {

namespace json = platform::json;

namespace {

template <class T>
void write_list(json::JsonWriter& out, std::string_view key, const std::vector<T>& items) {
    out.key(key);
    out.begin_array();
    for (const T& item : items) item.write_json(out);
    out.end_array();
}

template <class T>
Result<void> write_fallible_list(json::JsonWriter& out, std::string_view key, const std::vector<T>& items) {
    out.key(key);
    out.begin_array();
    for (const T& item : items) {
        if (auto written = item.write_json(out); !written) return written;
    }
    out.end_array();
    return {};
}

}  // namespace

json::ReadResult<Catalog> read_catalog_wire(json::Node node) {
    Catalog out;
    std::optional<uint64_t> open_generation;
    auto status = json::read_record(
        node, {"struct CatalogWire", json::UnknownKeys::refuse},
        {json::required("db_epoch", out.db_epoch), json::required("next_table_id", out.next_table_id),
         json::required("next_segment_no", out.next_segment_no),
         json::required("tables", out.tables, json::list_of(&read_catalog_entry)),
         json::with_default("procedures", out.procedures, json::list_of(&read_procedure_entry)),
         json::with_default("triggers", out.triggers, json::list_of(&read_trigger_entry)),
         json::with_default("external_tables", out.external_tables, json::list_of(&read_external_table_entry)),
         json::with_default("materialized_views", out.materialized_views,
                            json::list_of(&read_materialized_view_entry)),
         json::with_default("security", out.security, &read_security_catalog),
         json::with_default("security_version", out.security_version),
         json::with_default("users", out.users, json::list_of(&read_user_entry)),
         json::with_default("roles", out.roles, json::list_of(&read_role_entry)),
         json::with_default("next_user_id", out.next_user_id),
         json::with_default("require_auth", out.require_auth),
         json::with_default("user_version", out.user_version, json::optional_of(&json::read_i64)),
         json::with_default("application_id", out.application_id, json::optional_of(&json::read_i64)),
         json::with_default("catalog_version", out.catalog_version),
         json::with_default("command_log", out.command_log, json::list_of(&deserialize_catalog_command_record)),
         json::with_default("resource_groups", out.resource_groups, json::list_of(&read_resource_group)),
         json::with_default("job_definitions", out.job_definitions, json::list_of(&read_job_definition)),
         json::with_default("open_generation", open_generation, json::optional_of(&json::read_u64))});
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

json::ReadResult<CatalogEnvelope> read_catalog_envelope(json::Node node) {
    CatalogEnvelope out;
    auto status = json::read_record(node, {"struct CatalogEnvelope", json::UnknownKeys::refuse},
                                    {json::required("format_version", out.format_version),
                                     json::required("catalog", out.catalog, &read_catalog_wire)});
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

Result<void> write_catalog_object(const Catalog& catalog, json::JsonWriter& out) {
    out.begin_object();
    out.key("db_epoch");
    out.number(catalog.db_epoch);
    out.key("next_table_id");
    out.number(catalog.next_table_id);
    out.key("next_segment_no");
    out.number(catalog.next_segment_no);
    write_list(out, "tables", catalog.tables);
    if (auto written = write_fallible_list(out, "procedures", catalog.procedures); !written) return written;
    if (auto written = write_fallible_list(out, "triggers", catalog.triggers); !written) return written;
    write_list(out, "external_tables", catalog.external_tables);
    write_list(out, "materialized_views", catalog.materialized_views);
    out.key("security");
    catalog.security.write_json(out);
    out.key("security_version");
    out.number(catalog.security_version);
    write_list(out, "users", catalog.users);
    write_list(out, "roles", catalog.roles);
    out.key("next_user_id");
    out.number(catalog.next_user_id);
    out.key("require_auth");
    out.boolean(catalog.require_auth);
    if (catalog.user_version) {
        out.key("user_version");
        out.number(*catalog.user_version);
    }
    if (catalog.application_id) {
        out.key("application_id");
        out.number(*catalog.application_id);
    }
    if (catalog.catalog_version != 0) {
        out.key("catalog_version");
        out.number(catalog.catalog_version);
    }
    if (!catalog.command_log.empty()) {
        if (auto written = write_fallible_list(out, "command_log", catalog.command_log); !written) return written;
    }
    if (!catalog.resource_groups.empty()) write_list(out, "resource_groups", catalog.resource_groups);
    if (!catalog.job_definitions.empty()) write_list(out, "job_definitions", catalog.job_definitions);
    out.end_object();
    return {};
}

Result<json::JsonValue> catalog_to_json_value(const Catalog& catalog) {
    // One writer for both forms: the value is the written text read back,
    // which also refuses a catalog nested deeper than its reader accepts.
    std::string text;
    json::JsonWriter writer(text);
    if (auto written = write_catalog_object(catalog, writer); !written) return fail(std::move(written.error()));
    auto value = json::parse_json(text);
    if (!value) return fail(Error::other(value.error().text()));
    return std::move(*value);
}

}  // namespace rerazuder::core
