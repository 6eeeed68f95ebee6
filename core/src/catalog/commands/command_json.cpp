#include "core/src/catalog/commands/command_json.h"

#include <array>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/src/catalog/schema_readings.h"
#include "core/src/routines/stored_procedure_json.h"
#include "core/src/routines/stored_trigger_json.h"
#include "core/src/schema/json_nesting.h"
#include "core/src/schema/schema_json_read.h"
#include "core/src/schema/schema_json_write.h"
#include "core/src/serialization/column_def_form.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;
using namespace catalog_cmd;

namespace {

// --- What a carried record's writer would refuse, checked before writing ---

struct CheckCarried {
    Result<void> operator()(const Schema& schema) const { return validate_schema_persistable(schema); }
    Result<void> operator()(const ColumnDef& column) const { return check_column_def_persistable(column); }
    Result<void> operator()(const StoredTrigger& trigger) const { return check_stored_trigger_persistable(trigger); }
    Result<void> operator()(const StoredProcedure& procedure) const {
        return check_stored_procedure_persistable(procedure);
    }
    template <class T>
    Result<void> operator()(const T&) const {
        return {};
    }
};

// Carried records by their own writers, once checked; permissions,
// verifiers, policies, masks, the security catalog, views, resource groups
// and jobs write themselves.
struct WriteCarried {
    void operator()(json::JsonWriter& out, const Schema& schema) const { write_json(out, schema); }
    void operator()(json::JsonWriter& out, const ColumnDef& column) const { write_json(out, column); }
    void operator()(json::JsonWriter& out, const IndexDef& index) const { write_json(out, index); }
    void operator()(json::JsonWriter& out, const StoredTrigger& trigger) const {
        write_checked_stored_trigger(out, trigger);
    }
    void operator()(json::JsonWriter& out, const StoredProcedure& procedure) const {
        write_checked_stored_procedure(out, procedure);
    }
    void operator()(json::JsonWriter& out, JobState state) const { out.string(job_state_name(state)); }
    template <class T>
    void operator()(json::JsonWriter& out, const T& value) const {
        json::write_plain(out, value);
    }
};

// A payload field read by `reader`. The one optional field
// (checkpoint_event_id) is none when absent or null and left out, key and
// all, when none.
template <class T>
constexpr bool kIsOptional = false;
template <class T>
constexpr bool kIsOptional<std::optional<T>> = true;

template <class C, class T, class R>
constexpr auto carried(std::string_view key, T C::*member, R reader) {
    if constexpr (kIsOptional<T>) {
        return json::field(key, member, json::optional_of(reader), WriteCarried{}).or_none().omitted_when_default();
    } else {
        return json::field(key, member, reader, WriteCarried{});
    }
}

// Payload keys naming no field are skipped; the payload is always an object
// here, as the command reader refuses any other content first.
template <class C, class... Fields>
constexpr auto payload_form(Fields... fields) {
    return json::record_form<C>({"struct variant"}, &json::read_record, fields...);
}

constexpr auto text = &json::read_string;
constexpr auto u64 = &json::read_u64;
constexpr auto boolean = &json::read_bool;

// Each variant's payload: the object of its fields in declaration order.

constexpr auto form_of(const CreateTable*) {
    return payload_form<CreateTable>(carried("name", &CreateTable::name, text),
                                     carried("schema", &CreateTable::schema, &SchemaReadings::read_created_schema),
                                     carried("created_epoch", &CreateTable::created_epoch, u64));
}
constexpr auto form_of(const DropTable*) {
    return payload_form<DropTable>(carried("name", &DropTable::name, text),
                                   carried("at_epoch", &DropTable::at_epoch, u64));
}
constexpr auto form_of(const RenameTable*) {
    return payload_form<RenameTable>(carried("name", &RenameTable::name, text),
                                     carried("new_name", &RenameTable::new_name, text),
                                     carried("at_epoch", &RenameTable::at_epoch, u64));
}
constexpr auto form_of(const AlterColumn*) {
    return payload_form<AlterColumn>(carried("table", &AlterColumn::table, text),
                                     carried("column", &AlterColumn::column, &deserialize_column_def));
}
constexpr auto form_of(const AddColumn*) {
    return payload_form<AddColumn>(carried("table", &AddColumn::table, text),
                                   carried("column", &AddColumn::column, &deserialize_column_def));
}
constexpr auto form_of(const DropColumn*) {
    return payload_form<DropColumn>(carried("table", &DropColumn::table, text),
                                    carried("column", &DropColumn::column, text));
}
constexpr auto form_of(const AddIndex*) {
    return payload_form<AddIndex>(carried("table", &AddIndex::table, text),
                                  carried("index", &AddIndex::index, &read_index_def));
}
constexpr auto form_of(const RemoveIndex*) {
    return payload_form<RemoveIndex>(carried("table", &RemoveIndex::table, text),
                                     carried("name", &RemoveIndex::name, text));
}
constexpr auto form_of(const ReplaceIndex*) {
    return payload_form<ReplaceIndex>(carried("table", &ReplaceIndex::table, text),
                                      carried("expected_schema_sequence", &ReplaceIndex::expected_schema_sequence, u64),
                                      carried("expected_old_name", &ReplaceIndex::expected_old_name, text),
                                      carried("new_definition", &ReplaceIndex::new_definition, &read_index_def));
}
constexpr auto form_of(const CreateUser*) {
    return payload_form<CreateUser>(
        carried("username", &CreateUser::username, text), carried("password_hash", &CreateUser::password_hash, text),
        carried("is_admin", &CreateUser::is_admin, boolean), carried("created_epoch", &CreateUser::created_epoch, u64));
}
constexpr auto form_of(const DropUser*) {
    return payload_form<DropUser>(carried("username", &DropUser::username, text));
}
constexpr auto form_of(const AlterUserPassword*) {
    return payload_form<AlterUserPassword>(carried("username", &AlterUserPassword::username, text),
                                           carried("password_hash", &AlterUserPassword::password_hash, text));
}
constexpr auto form_of(const SetUserAdmin*) {
    return payload_form<SetUserAdmin>(carried("username", &SetUserAdmin::username, text),
                                      carried("is_admin", &SetUserAdmin::is_admin, boolean));
}
constexpr auto form_of(const CreateRole*) {
    return payload_form<CreateRole>(carried("name", &CreateRole::name, text),
                                    carried("created_epoch", &CreateRole::created_epoch, u64));
}
constexpr auto form_of(const DropRole*) { return payload_form<DropRole>(carried("name", &DropRole::name, text)); }
constexpr auto form_of(const GrantRole*) {
    return payload_form<GrantRole>(carried("username", &GrantRole::username, text),
                                   carried("role", &GrantRole::role, text));
}
constexpr auto form_of(const RevokeRole*) {
    return payload_form<RevokeRole>(carried("username", &RevokeRole::username, text),
                                    carried("role", &RevokeRole::role, text));
}
constexpr auto form_of(const GrantPermission*) {
    return payload_form<GrantPermission>(carried("role", &GrantPermission::role, text),
                                         carried("permission", &GrantPermission::permission, &deserialize_permission));
}
constexpr auto form_of(const RevokePermission*) {
    return payload_form<RevokePermission>(
        carried("role", &RevokePermission::role, text),
        carried("permission", &RevokePermission::permission, &deserialize_permission));
}
constexpr auto form_of(const EnableRls*) { return payload_form<EnableRls>(carried("table", &EnableRls::table, text)); }
constexpr auto form_of(const DisableRls*) {
    return payload_form<DisableRls>(carried("table", &DisableRls::table, text));
}
constexpr auto form_of(const SetRowPolicy*) {
    return payload_form<SetRowPolicy>(carried("policy", &SetRowPolicy::policy, &read_row_policy));
}
constexpr auto form_of(const DropRowPolicy*) {
    return payload_form<DropRowPolicy>(carried("table", &DropRowPolicy::table, text),
                                       carried("name", &DropRowPolicy::name, text));
}
constexpr auto form_of(const SetColumnMask*) {
    return payload_form<SetColumnMask>(carried("mask", &SetColumnMask::mask, &read_column_mask));
}
constexpr auto form_of(const DropColumnMask*) {
    return payload_form<DropColumnMask>(carried("table", &DropColumnMask::table, text),
                                        carried("name", &DropColumnMask::name, text));
}
constexpr auto form_of(const SetSecurityCatalog*) {
    return payload_form<SetSecurityCatalog>(carried("security", &SetSecurityCatalog::security, &read_security_catalog));
}
constexpr auto form_of(const CreateTrigger*) {
    return payload_form<CreateTrigger>(carried("trigger", &CreateTrigger::trigger, &deserialize_stored_trigger));
}
constexpr auto form_of(const DropTrigger*) {
    return payload_form<DropTrigger>(carried("name", &DropTrigger::name, text));
}
constexpr auto form_of(const CreateProcedure*) {
    return payload_form<CreateProcedure>(
        carried("procedure", &CreateProcedure::procedure, &deserialize_stored_procedure));
}
constexpr auto form_of(const DropProcedure*) {
    return payload_form<DropProcedure>(carried("name", &DropProcedure::name, text));
}
constexpr auto form_of(const CreateMaterializedView*) {
    return payload_form<CreateMaterializedView>(
        carried("definition", &CreateMaterializedView::definition, &read_materialized_view_entry));
}
constexpr auto form_of(const DropMaterializedView*) {
    return payload_form<DropMaterializedView>(carried("name", &DropMaterializedView::name, text));
}
constexpr auto form_of(const RefreshMaterializedView*) {
    return payload_form<RefreshMaterializedView>(
        carried("name", &RefreshMaterializedView::name, text),
        carried("at_epoch", &RefreshMaterializedView::at_epoch, u64),
        carried("checkpoint_event_id", &RefreshMaterializedView::checkpoint_event_id, text));
}
constexpr auto form_of(const SetResourceGroup*) {
    return payload_form<SetResourceGroup>(carried("group", &SetResourceGroup::group, &read_resource_group));
}
constexpr auto form_of(const RemoveResourceGroup*) {
    return payload_form<RemoveResourceGroup>(carried("name", &RemoveResourceGroup::name, text));
}
constexpr auto form_of(const SubmitJob*) {
    return payload_form<SubmitJob>(carried("job", &SubmitJob::job, &read_job_definition));
}
constexpr auto form_of(const SetJobState*) {
    return payload_form<SetJobState>(carried("job_id", &SetJobState::job_id, u64),
                                     carried("state", &SetJobState::state, &read_job_state),
                                     carried("at_epoch", &SetJobState::at_epoch, u64));
}
constexpr auto form_of(const ReplaceTrigger*) {
    return payload_form<ReplaceTrigger>(carried("trigger", &ReplaceTrigger::trigger, &deserialize_stored_trigger));
}
constexpr auto form_of(const ReplaceProcedure*) {
    return payload_form<ReplaceProcedure>(
        carried("procedure", &ReplaceProcedure::procedure, &deserialize_stored_procedure));
}
constexpr auto form_of(const CreateUserWithScram*) {
    return payload_form<CreateUserWithScram>(
        carried("username", &CreateUserWithScram::username, text),
        carried("password_hash", &CreateUserWithScram::password_hash, text),
        carried("scram_sha_256", &CreateUserWithScram::scram_sha_256, &read_scram_verifier),
        carried("is_admin", &CreateUserWithScram::is_admin, boolean),
        carried("created_epoch", &CreateUserWithScram::created_epoch, u64));
}
constexpr auto form_of(const AlterUserPasswordWithScram*) {
    return payload_form<AlterUserPasswordWithScram>(
        carried("username", &AlterUserPasswordWithScram::username, text),
        carried("password_hash", &AlterUserPasswordWithScram::password_hash, text),
        carried("scram_sha_256", &AlterUserPasswordWithScram::scram_sha_256, &read_scram_verifier));
}
constexpr auto form_of(const CreateUserWithAuthVerifiers*) {
    return payload_form<CreateUserWithAuthVerifiers>(
        carried("username", &CreateUserWithAuthVerifiers::username, text),
        carried("password_hash", &CreateUserWithAuthVerifiers::password_hash, text),
        carried("scram_sha_256", &CreateUserWithAuthVerifiers::scram_sha_256, &read_scram_verifier),
        carried("mysql_caching_sha2", &CreateUserWithAuthVerifiers::mysql_caching_sha2,
                &read_mysql_caching_sha2_verifier),
        carried("is_admin", &CreateUserWithAuthVerifiers::is_admin, boolean),
        carried("created_epoch", &CreateUserWithAuthVerifiers::created_epoch, u64));
}
constexpr auto form_of(const AlterUserPasswordWithAuthVerifiers*) {
    return payload_form<AlterUserPasswordWithAuthVerifiers>(
        carried("username", &AlterUserPasswordWithAuthVerifiers::username, text),
        carried("password_hash", &AlterUserPasswordWithAuthVerifiers::password_hash, text),
        carried("scram_sha_256", &AlterUserPasswordWithAuthVerifiers::scram_sha_256, &read_scram_verifier),
        carried("mysql_caching_sha2", &AlterUserPasswordWithAuthVerifiers::mysql_caching_sha2,
                &read_mysql_caching_sha2_verifier));
}

// --- A command: the one-key object of its variant's name and payload ---

constexpr auto kVariantNames = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{std::variant_alternative_t<I, CatalogCommand>::variant_name...};
}
(std::make_index_sequence<kCatalogCommandVariantCount>{});

constexpr json::ExternalTagging kCommandTagging{kVariantNames};

template <class C>
json::ReadResult<CatalogCommand> read_payload(json::Node payload) {
    auto command = form_of(static_cast<const C*>(nullptr)).read(payload);
    if (!command) return json::Failure(std::move(command.error()));
    return CatalogCommand(std::move(*command));
}

using PayloadReader = json::ReadResult<CatalogCommand> (*)(json::Node);

constexpr auto kPayloadReaders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<PayloadReader, sizeof...(I)>{&read_payload<std::variant_alternative_t<I, CatalogCommand>>...};
}
(std::make_index_sequence<kCatalogCommandVariantCount>{});

void write_checked_command(json::JsonWriter& out, const CatalogCommand& command) {
    std::visit([&](const auto& variant) { kCommandTagging.write(out, command.index(), form_of(&variant), variant); },
               command);
}

constexpr auto kRecordForm = json::record_form<CatalogCommandRecord>(
    {"struct CatalogCommandRecord", json::UnknownKeys::refuse}, &json::read_record,
    json::field("version", &CatalogCommandRecord::version),
    json::field("catalog_version", &CatalogCommandRecord::catalog_version),
    json::field("command", &CatalogCommandRecord::command, &deserialize_catalog_command, &write_checked_command));

// The tree is the written text read back, so both forms hold the same bytes
// and a text nested deeper than its reader accepts is refused.
Result<json::JsonValue> parsed_back(const std::string& text) {
    auto value = json::parse_json(text);
    if (!value) return fail(Error::other(value.error().text()));
    return std::move(*value);
}

}  // namespace

Result<void> check_catalog_command_persistable(const CatalogCommand& command) {
    return std::visit(
        [](const auto& variant) {
            Result<void> status;
            form_of(&variant).for_each_field(variant, [&](const auto&, const auto& value) {
                if (status) status = CheckCarried{}(value);
            });
            return status;
        },
        command);
}

void write_checked_command_record(json::JsonWriter& out, const CatalogCommandRecord& record) {
    kRecordForm.write(out, record);
}

Result<void> CatalogCommandRecord::write_json(json::JsonWriter& out) const {
    if (auto check = check_catalog_command_persistable(command); !check) return check;
    write_checked_command_record(out, *this);
    return {};
}

Result<void> serialize_command_record(const CatalogCommandRecord& record, std::string& out) {
    if (auto check = check_catalog_command_persistable(record.command); !check) return check;
    out += kRecordForm.text(record);
    return {};
}

Result<void> serialize_catalog_command(const CatalogCommand& command, std::string& out) {
    if (auto check = check_catalog_command_persistable(command); !check) return check;
    out += json::written_text([&](json::JsonWriter& writer) { write_checked_command(writer, command); });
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
    return kRecordForm.read(node);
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
