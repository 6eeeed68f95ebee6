#include "core/src/catalog/commands/command_json.h"

#include <array>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/src/routines/stored_procedure_json.h"
#include "core/src/routines/stored_trigger_json.h"
#include "core/src/schema/json_nesting.h"
#include "core/src/schema/schema_json_read.h"
#include "core/src/schema/schema_json_write.h"
#include "core/src/serialization/column_def_form.h"
#include "platform/src/json/json_reader.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {

namespace {
Result<void> write_catalog_command(const CatalogCommand& command, platform::json::JsonWriter& out);
}  // namespace


namespace json = platform::json;
using namespace catalog_cmd;

namespace {

// --- One field of a command: its key, where it lives, how it is read ---

template <class C, class T, class R>
struct Field {
    std::string_view key;
    T C::*member;
    R reader;
};

template <class C, class T, class R>
constexpr Field<C, T, R> field(std::string_view key, T C::*member, R reader) {
    return {key, member, reader};
}

constexpr auto text = &json::read_string;
constexpr auto u64 = &json::read_u64;
constexpr auto boolean = &json::read_bool;

// The fields of each variant, in declaration order.

auto fields_of(const CreateTable*) {
    return std::tuple{field("name", &CreateTable::name, text), field("schema", &CreateTable::schema, &read_schema),
                      field("created_epoch", &CreateTable::created_epoch, u64)};
}
auto fields_of(const DropTable*) {
    return std::tuple{field("name", &DropTable::name, text), field("at_epoch", &DropTable::at_epoch, u64)};
}
auto fields_of(const RenameTable*) {
    return std::tuple{field("name", &RenameTable::name, text), field("new_name", &RenameTable::new_name, text),
                      field("at_epoch", &RenameTable::at_epoch, u64)};
}
auto fields_of(const AlterColumn*) {
    return std::tuple{field("table", &AlterColumn::table, text),
                      field("column", &AlterColumn::column, &deserialize_column_def)};
}
auto fields_of(const AddColumn*) {
    return std::tuple{field("table", &AddColumn::table, text),
                      field("column", &AddColumn::column, &deserialize_column_def)};
}
auto fields_of(const DropColumn*) {
    return std::tuple{field("table", &DropColumn::table, text), field("column", &DropColumn::column, text)};
}
auto fields_of(const AddIndex*) {
    return std::tuple{field("table", &AddIndex::table, text), field("index", &AddIndex::index, &read_index_def)};
}
auto fields_of(const RemoveIndex*) {
    return std::tuple{field("table", &RemoveIndex::table, text), field("name", &RemoveIndex::name, text)};
}
auto fields_of(const ReplaceIndex*) {
    return std::tuple{field("table", &ReplaceIndex::table, text),
                      field("expected_schema_sequence", &ReplaceIndex::expected_schema_sequence, u64),
                      field("expected_old_name", &ReplaceIndex::expected_old_name, text),
                      field("new_definition", &ReplaceIndex::new_definition, &read_index_def)};
}
auto fields_of(const CreateUser*) {
    return std::tuple{field("username", &CreateUser::username, text),
                      field("password_hash", &CreateUser::password_hash, text),
                      field("is_admin", &CreateUser::is_admin, boolean),
                      field("created_epoch", &CreateUser::created_epoch, u64)};
}
auto fields_of(const DropUser*) { return std::tuple{field("username", &DropUser::username, text)}; }
auto fields_of(const AlterUserPassword*) {
    return std::tuple{field("username", &AlterUserPassword::username, text),
                      field("password_hash", &AlterUserPassword::password_hash, text)};
}
auto fields_of(const SetUserAdmin*) {
    return std::tuple{field("username", &SetUserAdmin::username, text),
                      field("is_admin", &SetUserAdmin::is_admin, boolean)};
}
auto fields_of(const CreateRole*) {
    return std::tuple{field("name", &CreateRole::name, text), field("created_epoch", &CreateRole::created_epoch, u64)};
}
auto fields_of(const DropRole*) { return std::tuple{field("name", &DropRole::name, text)}; }
auto fields_of(const GrantRole*) {
    return std::tuple{field("username", &GrantRole::username, text), field("role", &GrantRole::role, text)};
}
auto fields_of(const RevokeRole*) {
    return std::tuple{field("username", &RevokeRole::username, text), field("role", &RevokeRole::role, text)};
}
auto fields_of(const GrantPermission*) {
    return std::tuple{field("role", &GrantPermission::role, text),
                      field("permission", &GrantPermission::permission, &deserialize_permission)};
}
auto fields_of(const RevokePermission*) {
    return std::tuple{field("role", &RevokePermission::role, text),
                      field("permission", &RevokePermission::permission, &deserialize_permission)};
}
auto fields_of(const EnableRls*) { return std::tuple{field("table", &EnableRls::table, text)}; }
auto fields_of(const DisableRls*) { return std::tuple{field("table", &DisableRls::table, text)}; }
auto fields_of(const SetRowPolicy*) { return std::tuple{field("policy", &SetRowPolicy::policy, &read_row_policy)}; }
auto fields_of(const DropRowPolicy*) {
    return std::tuple{field("table", &DropRowPolicy::table, text), field("name", &DropRowPolicy::name, text)};
}
auto fields_of(const SetColumnMask*) { return std::tuple{field("mask", &SetColumnMask::mask, &read_column_mask)}; }
auto fields_of(const DropColumnMask*) {
    return std::tuple{field("table", &DropColumnMask::table, text), field("name", &DropColumnMask::name, text)};
}
auto fields_of(const SetSecurityCatalog*) {
    return std::tuple{field("security", &SetSecurityCatalog::security, &read_security_catalog)};
}
auto fields_of(const CreateTrigger*) {
    return std::tuple{field("trigger", &CreateTrigger::trigger, &deserialize_stored_trigger)};
}
auto fields_of(const DropTrigger*) { return std::tuple{field("name", &DropTrigger::name, text)}; }
auto fields_of(const CreateProcedure*) {
    return std::tuple{field("procedure", &CreateProcedure::procedure, &deserialize_stored_procedure)};
}
auto fields_of(const DropProcedure*) { return std::tuple{field("name", &DropProcedure::name, text)}; }
auto fields_of(const CreateMaterializedView*) {
    return std::tuple{field("definition", &CreateMaterializedView::definition, &read_materialized_view_entry)};
}
auto fields_of(const DropMaterializedView*) { return std::tuple{field("name", &DropMaterializedView::name, text)}; }
auto fields_of(const RefreshMaterializedView*) {
    return std::tuple{field("name", &RefreshMaterializedView::name, text),
                      field("at_epoch", &RefreshMaterializedView::at_epoch, u64),
                      field("checkpoint_event_id", &RefreshMaterializedView::checkpoint_event_id, text)};
}
auto fields_of(const SetResourceGroup*) {
    return std::tuple{field("group", &SetResourceGroup::group, &read_resource_group)};
}
auto fields_of(const RemoveResourceGroup*) { return std::tuple{field("name", &RemoveResourceGroup::name, text)}; }
auto fields_of(const SubmitJob*) { return std::tuple{field("job", &SubmitJob::job, &read_job_definition)}; }
auto fields_of(const SetJobState*) {
    return std::tuple{field("job_id", &SetJobState::job_id, u64), field("state", &SetJobState::state, &read_job_state),
                      field("at_epoch", &SetJobState::at_epoch, u64)};
}
auto fields_of(const ReplaceTrigger*) {
    return std::tuple{field("trigger", &ReplaceTrigger::trigger, &deserialize_stored_trigger)};
}
auto fields_of(const ReplaceProcedure*) {
    return std::tuple{field("procedure", &ReplaceProcedure::procedure, &deserialize_stored_procedure)};
}
auto fields_of(const CreateUserWithScram*) {
    return std::tuple{field("username", &CreateUserWithScram::username, text),
                      field("password_hash", &CreateUserWithScram::password_hash, text),
                      field("scram_sha_256", &CreateUserWithScram::scram_sha_256, &read_scram_verifier),
                      field("is_admin", &CreateUserWithScram::is_admin, boolean),
                      field("created_epoch", &CreateUserWithScram::created_epoch, u64)};
}
auto fields_of(const AlterUserPasswordWithScram*) {
    return std::tuple{field("username", &AlterUserPasswordWithScram::username, text),
                      field("password_hash", &AlterUserPasswordWithScram::password_hash, text),
                      field("scram_sha_256", &AlterUserPasswordWithScram::scram_sha_256, &read_scram_verifier)};
}
auto fields_of(const CreateUserWithAuthVerifiers*) {
    return std::tuple{
        field("username", &CreateUserWithAuthVerifiers::username, text),
        field("password_hash", &CreateUserWithAuthVerifiers::password_hash, text),
        field("scram_sha_256", &CreateUserWithAuthVerifiers::scram_sha_256, &read_scram_verifier),
        field("mysql_caching_sha2", &CreateUserWithAuthVerifiers::mysql_caching_sha2,
              &read_mysql_caching_sha2_verifier),
        field("is_admin", &CreateUserWithAuthVerifiers::is_admin, boolean),
        field("created_epoch", &CreateUserWithAuthVerifiers::created_epoch, u64)};
}
auto fields_of(const AlterUserPasswordWithAuthVerifiers*) {
    return std::tuple{
        field("username", &AlterUserPasswordWithAuthVerifiers::username, text),
        field("password_hash", &AlterUserPasswordWithAuthVerifiers::password_hash, text),
        field("scram_sha_256", &AlterUserPasswordWithAuthVerifiers::scram_sha_256, &read_scram_verifier),
        field("mysql_caching_sha2", &AlterUserPasswordWithAuthVerifiers::mysql_caching_sha2,
              &read_mysql_caching_sha2_verifier)};
}

// --- Writing one field's value, each carried record by its own writer ---

Result<void> write_value(json::JsonWriter& out, const std::string& value) {
    out.string(value);
    return {};
}
Result<void> write_value(json::JsonWriter& out, uint64_t value) {
    out.number(value);
    return {};
}
Result<void> write_value(json::JsonWriter& out, bool value) {
    out.boolean(value);
    return {};
}
Result<void> write_value(json::JsonWriter& out, JobState state) {
    out.string(job_state_name(state));
    return {};
}
Result<void> write_value(json::JsonWriter& out, const Schema& schema) {
    if (auto persistable = validate_schema_persistable(schema); !persistable) return persistable;
    write_json(out, schema);
    return {};
}
Result<void> write_value(json::JsonWriter& out, const ColumnDef& column) { return serialize_column_def(column, out); }
Result<void> write_value(json::JsonWriter& out, const IndexDef& index) {
    write_json(out, index);
    return {};
}
Result<void> write_value(json::JsonWriter& out, const StoredTrigger& trigger) {
    return serialize_stored_trigger(trigger, out);
}
Result<void> write_value(json::JsonWriter& out, const StoredProcedure& procedure) {
    return serialize_stored_procedure(procedure, out);
}
// Permission, verifiers, policies, masks, the security catalog, views,
// resource groups and jobs write themselves.
template <class T>
    requires requires(const T& record, json::JsonWriter& out) { record.write_json(out); }
Result<void> write_value(json::JsonWriter& out, const T& record) {
    record.write_json(out);
    return {};
}

template <class C>
Result<void> write_payload(json::JsonWriter& out, const C& command) {
    out.begin_object();
    Result<void> status;
    std::apply(
        [&](const auto&... fields) {
            auto write_one = [&](const auto& field) {
                if (!status) return;
                const auto& value = command.*(field.member);
                if constexpr (requires { value.has_value(); }) {
                    // The one optional field is left out, key and all, when none.
                    if (!value) return;
                    out.key(field.key);
                    status = write_value(out, *value);
                } else {
                    out.key(field.key);
                    status = write_value(out, value);
                }
            };
            (write_one(fields), ...);
        },
        fields_of(static_cast<const C*>(nullptr)));
    if (!status) return status;
    out.end_object();
    return {};
}

// --- Reading ---

constexpr auto kVariantNames = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{
        std::variant_alternative_t<I, CatalogCommand>::variant_name...};
}(std::make_index_sequence<kCatalogCommandVariantCount>{});

template <class F, class C>
json::FieldSlot slot_for(const F& field, C& command) {
    auto& target = command.*(field.member);
    if constexpr (requires { target.has_value(); }) {
        return json::optional(field.key, target, field.reader);
    } else {
        return json::required(field.key, target, field.reader);
    }
}

// The payload is always an object here: keys in any order, unknown ones
// skipped, every field but an optional one required.
template <class C>
json::ReadResult<CatalogCommand> read_payload(json::Node payload) {
    C command;
    auto status = std::apply(
        [&](const auto&... fields) {
            return json::read_record(payload, {"struct variant"}, {slot_for(fields, command)...});
        },
        fields_of(static_cast<const C*>(nullptr)));
    if (!status) return json::Failure(std::move(status.error()));
    return CatalogCommand(std::move(command));
}

using PayloadReader = json::ReadResult<CatalogCommand> (*)(json::Node);

constexpr auto kPayloadReaders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<PayloadReader, sizeof...(I)>{&read_payload<std::variant_alternative_t<I, CatalogCommand>>...};
}(std::make_index_sequence<kCatalogCommandVariantCount>{});

Result<void> write_record(const CatalogCommandRecord& record, json::JsonWriter& out) {
    out.begin_object();
    out.key("version");
    out.number(record.version);
    out.key("catalog_version");
    out.number(record.catalog_version);
    out.key("command");
    if (auto written = write_catalog_command(record.command, out); !written) return written;
    out.end_object();
    return {};
}

// The tree is the written text read back, so both forms hold the same bytes
// and a text nested deeper than its reader accepts is refused.
Result<json::JsonValue> parsed_back(const std::string& text) {
    auto value = json::parse_json(text);
    if (!value) return fail(Error::other(value.error().text()));
    return std::move(*value);
}

// The command's text in place inside a larger document; on failure the
// writer holds a partial text, which the caller discards.
Result<void> write_catalog_command(const CatalogCommand& command, json::JsonWriter& out) {
    return std::visit(
        [&](const auto& variant) -> Result<void> {
            out.begin_object();
            out.key(variant.variant_name);
            if (auto written = write_payload(out, variant); !written) return written;
            out.end_object();
            return {};
        },
        command);
}

}  // namespace

Result<void> CatalogCommandRecord::write_json(json::JsonWriter& out) const { return write_record(*this, out); }

Result<void> serialize_command_record(const CatalogCommandRecord& record, std::string& out) {
    std::string text;
    json::JsonWriter writer(text);
    if (auto written = write_record(record, writer); !written) return written;
    out += text;
    return {};
}

Result<void> serialize_catalog_command(const CatalogCommand& command, std::string& out) {
    std::string text;
    json::JsonWriter writer(text);
    if (auto written = write_catalog_command(command, writer); !written) return written;
    out += text;
    return {};
}

Result<json::JsonValue> command_record_to_json_value(const CatalogCommandRecord& record) {
    std::string text;
    if (auto written = serialize_command_record(record, text); !written) return fail(std::move(written.error()));
    return parsed_back(text);
}

Result<json::JsonValue> catalog_command_to_json_value(const CatalogCommand& command) {
    std::string text;
    if (auto written = serialize_catalog_command(command, text); !written) return fail(std::move(written.error()));
    return parsed_back(text);
}

json::ReadResult<CatalogCommandRecord> deserialize_catalog_command_record(json::Node node) {
    CatalogCommandRecord out;
    auto status = json::read_record(node, {"struct CatalogCommandRecord", json::UnknownKeys::refuse},
                                    {json::required("version", out.version),
                                     json::required("catalog_version", out.catalog_version),
                                     json::required("command", out.command, &deserialize_catalog_command)});
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

json::ReadResult<CatalogCommand> deserialize_catalog_command(json::Node node) {
    // The name is checked before the payload.
    auto variant = json::read_external_variant(node, kVariantNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    auto payload = json::struct_content(*variant);
    if (!payload) return json::Failure(std::move(payload.error()));
    return kPayloadReaders[variant->index](*payload);
}

}  // namespace rerazuder::core
