#include "kit-core/src/json/migration_form.h"

#include "kit-core/src/json/spec_forms.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

namespace json = platform::json;
using json::Failure;
using json::JsonTextReader;
using json::ReadResult;
using json::ReadStatus;

namespace {

// The payload shapes of the 24 struct variants; each variant has its own
// name in messages, so each has its own form of its shape.
constexpr auto name_op(std::string_view expected) {
    return json::record_form<MigrationOp>({expected}, nullptr, json::field("name", &MigrationOp::name));
}
constexpr auto member_op(std::string_view expected, std::string_view member_key) {
    return json::record_form<MigrationOp>({expected}, nullptr, json::field("table", &MigrationOp::table),
                                          json::field(member_key, &MigrationOp::member));
}
constexpr auto procedure_op(std::string_view expected) {
    return json::record_form<MigrationOp>({expected}, nullptr, json::field("name", &MigrationOp::name),
                                          json::field("procedure", &MigrationOp::procedure,
                                                      &read_procedure_spec));
}
constexpr auto trigger_op(std::string_view expected) {
    return json::record_form<MigrationOp>({expected}, nullptr, json::field("name", &MigrationOp::name),
                                          json::field("trigger", &MigrationOp::trigger,
                                                      &read_trigger_spec));
}
constexpr auto view_op(std::string_view expected) {
    return json::record_form<MigrationOp>({expected}, nullptr, json::field("name", &MigrationOp::name),
                                          json::field("view", &MigrationOp::view, &read_view_spec));
}

constexpr auto kCreateTable = name_op("struct variant MigrationOp::CreateTable");
constexpr auto kDropTable = name_op("struct variant MigrationOp::DropTable");
constexpr auto kAddColumn = member_op("struct variant MigrationOp::AddColumn", "column");
constexpr auto kDropColumn = member_op("struct variant MigrationOp::DropColumn", "column");
constexpr auto kAlterColumn = member_op("struct variant MigrationOp::AlterColumn", "column");
constexpr auto kAddIndex = member_op("struct variant MigrationOp::AddIndex", "index");
constexpr auto kDropIndex = member_op("struct variant MigrationOp::DropIndex", "index");
constexpr auto kAddUnique = member_op("struct variant MigrationOp::AddUnique", "constraint");
constexpr auto kDropUnique = member_op("struct variant MigrationOp::DropUnique", "constraint");
constexpr auto kAddForeignKey = member_op("struct variant MigrationOp::AddForeignKey", "constraint");
constexpr auto kDropForeignKey = member_op("struct variant MigrationOp::DropForeignKey", "constraint");
constexpr auto kAddCheck = member_op("struct variant MigrationOp::AddCheck", "constraint");
constexpr auto kDropCheck = member_op("struct variant MigrationOp::DropCheck", "constraint");
constexpr auto kCreateProcedure = procedure_op("struct variant MigrationOp::CreateProcedure");
constexpr auto kReplaceProcedure = procedure_op("struct variant MigrationOp::ReplaceProcedure");
constexpr auto kDropProcedure = name_op("struct variant MigrationOp::DropProcedure");
constexpr auto kCreateTrigger = trigger_op("struct variant MigrationOp::CreateTrigger");
constexpr auto kReplaceTrigger = trigger_op("struct variant MigrationOp::ReplaceTrigger");
constexpr auto kDropTrigger = name_op("struct variant MigrationOp::DropTrigger");
constexpr auto kCreateVirtualTable = json::record_form<MigrationOp>(
    {"struct variant MigrationOp::CreateVirtualTable"}, nullptr,
    json::field("table", &MigrationOp::virtual_table, &read_virtual_table_spec));
constexpr auto kDropVirtualTable = name_op("struct variant MigrationOp::DropVirtualTable");
constexpr auto kCreateView = view_op("struct variant MigrationOp::CreateView");
constexpr auto kReplaceView = view_op("struct variant MigrationOp::ReplaceView");
constexpr auto kDropView = name_op("struct variant MigrationOp::DropView");

ReadStatus read_payload(JsonTextReader& in, MigrationOp& op) {
    switch (op.kind) {
        case MigrationOpKind::CreateTable: return kCreateTable.read_text_into(in, op);
        case MigrationOpKind::DropTable: return kDropTable.read_text_into(in, op);
        case MigrationOpKind::AddColumn: return kAddColumn.read_text_into(in, op);
        case MigrationOpKind::DropColumn: return kDropColumn.read_text_into(in, op);
        case MigrationOpKind::AlterColumn: return kAlterColumn.read_text_into(in, op);
        case MigrationOpKind::AddIndex: return kAddIndex.read_text_into(in, op);
        case MigrationOpKind::DropIndex: return kDropIndex.read_text_into(in, op);
        case MigrationOpKind::AddUnique: return kAddUnique.read_text_into(in, op);
        case MigrationOpKind::DropUnique: return kDropUnique.read_text_into(in, op);
        case MigrationOpKind::AddForeignKey: return kAddForeignKey.read_text_into(in, op);
        case MigrationOpKind::DropForeignKey: return kDropForeignKey.read_text_into(in, op);
        case MigrationOpKind::AddCheck: return kAddCheck.read_text_into(in, op);
        case MigrationOpKind::DropCheck: return kDropCheck.read_text_into(in, op);
        case MigrationOpKind::CreateProcedure: return kCreateProcedure.read_text_into(in, op);
        case MigrationOpKind::ReplaceProcedure: return kReplaceProcedure.read_text_into(in, op);
        case MigrationOpKind::DropProcedure: return kDropProcedure.read_text_into(in, op);
        case MigrationOpKind::CreateTrigger: return kCreateTrigger.read_text_into(in, op);
        case MigrationOpKind::ReplaceTrigger: return kReplaceTrigger.read_text_into(in, op);
        case MigrationOpKind::DropTrigger: return kDropTrigger.read_text_into(in, op);
        case MigrationOpKind::CreateVirtualTable: return kCreateVirtualTable.read_text_into(in, op);
        case MigrationOpKind::DropVirtualTable: return kDropVirtualTable.read_text_into(in, op);
        case MigrationOpKind::CreateView: return kCreateView.read_text_into(in, op);
        case MigrationOpKind::ReplaceView: return kReplaceView.read_text_into(in, op);
        case MigrationOpKind::DropView: return kDropView.read_text_into(in, op);
        case MigrationOpKind::RawSql: {
            // The one variant whose payload is a single value: the SQL text.
            auto sql = json::json_read_string(in);
            if (!sql) return Failure(std::move(sql.error()));
            op.name = std::move(*sql);
            return {};
        }
    }
    return {};
}

constexpr auto kMigrationForm = json::record_form<Migration>(
    {"struct Migration"}, nullptr,
    json::field("version", &Migration::version),
    json::field("name", &Migration::name),
    json::field("ops", &Migration::ops, json::text_list_of(&read_migration_op)));

ReadResult<Migration> read_migration(JsonTextReader& in) { return kMigrationForm.read_text(in); }

}  // namespace

ReadResult<MigrationOp> read_migration_op(JsonTextReader& in) {
    auto variant = json::begin_text_variant(in, kMigrationOpTags);
    if (!variant) return Failure(std::move(variant.error()));
    MigrationOp op;
    op.kind = static_cast<MigrationOpKind>(variant->index);
    ReadStatus status = json::expect_variant_data(
        in, *variant, op.kind == MigrationOpKind::RawSql ? "newtype variant" : "struct variant");
    if (status) status = read_payload(in, op);
    if (status) status = json::end_variant_data(in, *variant);
    if (!status) return Failure(std::move(status.error()));
    return op;
}

ReadResult<std::vector<Migration>> read_migration_list(JsonTextReader& in) {
    return json::text_list_of(&read_migration)(in);
}

}  // namespace rerazuder::kit
