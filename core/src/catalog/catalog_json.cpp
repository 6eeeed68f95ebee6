#include "core/src/catalog/catalog_json.h"

#include "core/src/catalog/commands/command_json.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;

namespace {

// The stored routines and the command log, once checked.
struct WriteChecked {
    template <class T>
    void operator()(json::JsonWriter& out, const std::vector<T>& items) const {
        out.begin_array();
        for (const T& item : items) {
            if constexpr (std::is_same_v<T, CatalogCommandRecord>) {
                write_checked_command_record(out, item);
            } else {
                item.write_checked(out);
            }
        }
        out.end_array();
    }
};

template <class T>
constexpr auto list(std::string_view key, std::vector<T> Catalog::*member,
                    json::ReadResult<T> (*reader)(json::Node)) {
    return json::field(key, member, json::list_of(reader));
}

template <class T>
constexpr auto checked_list(std::string_view key, std::vector<T> Catalog::*member,
                            json::ReadResult<T> (*reader)(json::Node)) {
    return json::field(key, member, json::list_of(reader), WriteChecked{});
}

constexpr auto read_i64_or_none = json::optional_of(&json::read_i64);

// The first four fields are required; the rest keep their defaults when
// absent, and the last seven but require_auth are left out while they hold
// them. open_generation, which older writers wrote, is read and dropped.
constexpr auto kCatalogForm = json::record_form<Catalog>(
    {"struct CatalogWire", json::UnknownKeys::refuse}, &json::read_record, json::field("db_epoch", &Catalog::db_epoch),
    json::field("next_table_id", &Catalog::next_table_id), json::field("next_segment_no", &Catalog::next_segment_no),
    list("tables", &Catalog::tables, &read_catalog_entry),
    checked_list("procedures", &Catalog::procedures, &read_procedure_entry).or_default(),
    checked_list("triggers", &Catalog::triggers, &read_trigger_entry).or_default(),
    list("external_tables", &Catalog::external_tables, &read_external_table_entry).or_default(),
    list("materialized_views", &Catalog::materialized_views, &read_materialized_view_entry).or_default(),
    json::field("security", &Catalog::security, &read_security_catalog).or_default(),
    json::field("security_version", &Catalog::security_version).or_default(),
    list("users", &Catalog::users, &read_user_entry).or_default(),
    list("roles", &Catalog::roles, &read_role_entry).or_default(),
    json::field("next_user_id", &Catalog::next_user_id).or_default(),
    json::field("require_auth", &Catalog::require_auth).or_default(),
    json::field("user_version", &Catalog::user_version, read_i64_or_none).or_default().omitted_when_default(),
    json::field("application_id", &Catalog::application_id, read_i64_or_none).or_default().omitted_when_default(),
    json::field("catalog_version", &Catalog::catalog_version).or_default().omitted_when_default(),
    checked_list("command_log", &Catalog::command_log, &deserialize_catalog_command_record)
        .or_default()
        .omitted_when_default(),
    list("resource_groups", &Catalog::resource_groups, &read_resource_group).or_default().omitted_when_default(),
    list("job_definitions", &Catalog::job_definitions, &read_job_definition).or_default().omitted_when_default(),
    json::dropped_field<Catalog>("open_generation", json::optional_of(&json::read_u64)));

constexpr auto kEnvelopeForm = json::record_form<CatalogEnvelope>(
    {"struct CatalogEnvelope", json::UnknownKeys::refuse}, &json::read_record,
    json::field("format_version", &CatalogEnvelope::format_version),
    json::field("catalog", &CatalogEnvelope::catalog, &read_catalog_wire));

// What the element writers refuse, in the order they are written.
Result<void> check_catalog_persistable(const Catalog& catalog) {
    for (const ProcedureEntry& entry : catalog.procedures) {
        if (auto check = entry.check_persistable(); !check) return check;
    }
    for (const TriggerEntry& entry : catalog.triggers) {
        if (auto check = entry.check_persistable(); !check) return check;
    }
    for (const CatalogCommandRecord& record : catalog.command_log) {
        if (auto check = check_catalog_command_persistable(record.command); !check) return check;
    }
    return {};
}

}  // namespace

json::ReadResult<Catalog> read_catalog_wire(json::Node node) { return kCatalogForm.read(node); }

json::ReadResult<CatalogEnvelope> read_catalog_envelope(json::Node node) { return kEnvelopeForm.read(node); }

Result<void> write_catalog_object(const Catalog& catalog, json::JsonWriter& out) {
    if (auto check = check_catalog_persistable(catalog); !check) return check;
    kCatalogForm.write(out, catalog);
    return {};
}

Result<json::JsonValue> catalog_to_json_value(const Catalog& catalog) {
    // One writer for both forms: the value is the written text read back,
    // which also refuses a catalog nested deeper than its reader accepts.
    std::string text;
    json::JsonWriter writer(text);
    RZ_TRY_VOID(write_catalog_object(catalog, writer));
    auto value = json::parse_json(text);
    if (!value) return fail(Error::other(value.error().text()));
    return std::move(*value);
}

}  // namespace rerazuder::core
