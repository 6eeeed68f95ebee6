#include "kit-core/src/json/migration_form.h"

#include "kit-core/src/json/spec_forms.h"
#include "kit-core/src/json/text_manner.h"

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
                                                      text::Fn<&read_procedure_spec>{}));
}
constexpr auto trigger_op(std::string_view expected) {
    return json::record_form<MigrationOp>({expected}, nullptr, json::field("name", &MigrationOp::name),
                                          json::field("trigger", &MigrationOp::trigger,
                                                      text::Fn<&read_trigger_spec>{}));
}
constexpr auto view_op(std::string_view expected) {
    return json::record_form<MigrationOp>({expected}, nullptr, json::field("name", &MigrationOp::name),
                                          json::field("view", &MigrationOp::view, text::Fn<&read_view_spec>{}));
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
    json::field("table", &MigrationOp::virtual_table, text::Fn<&read_virtual_table_spec>{}));
constexpr auto kDropVirtualTable = name_op("struct variant MigrationOp::DropVirtualTable");
constexpr auto kCreateView = view_op("struct variant MigrationOp::CreateView");
constexpr auto kReplaceView = view_op("struct variant MigrationOp::ReplaceView");
constexpr auto kDropView = name_op("struct variant MigrationOp::DropView");

ReadStatus read_payload(JsonTextReader& in, MigrationOp& op) {
    switch (op.kind) {
        case MigrationOpKind::CreateTable: return text::read_described_into(in, kCreateTable, op);
        case MigrationOpKind::DropTable: return text::read_described_into(in, kDropTable, op);
        case MigrationOpKind::AddColumn: return text::read_described_into(in, kAddColumn, op);
        case MigrationOpKind::DropColumn: return text::read_described_into(in, kDropColumn, op);
        case MigrationOpKind::AlterColumn: return text::read_described_into(in, kAlterColumn, op);
        case MigrationOpKind::AddIndex: return text::read_described_into(in, kAddIndex, op);
        case MigrationOpKind::DropIndex: return text::read_described_into(in, kDropIndex, op);
        case MigrationOpKind::AddUnique: return text::read_described_into(in, kAddUnique, op);
        case MigrationOpKind::DropUnique: return text::read_described_into(in, kDropUnique, op);
        case MigrationOpKind::AddForeignKey: return text::read_described_into(in, kAddForeignKey, op);
        case MigrationOpKind::DropForeignKey: return text::read_described_into(in, kDropForeignKey, op);
        case MigrationOpKind::AddCheck: return text::read_described_into(in, kAddCheck, op);
        case MigrationOpKind::DropCheck: return text::read_described_into(in, kDropCheck, op);
        case MigrationOpKind::CreateProcedure: return text::read_described_into(in, kCreateProcedure, op);
        case MigrationOpKind::ReplaceProcedure: return text::read_described_into(in, kReplaceProcedure, op);
        case MigrationOpKind::DropProcedure: return text::read_described_into(in, kDropProcedure, op);
        case MigrationOpKind::CreateTrigger: return text::read_described_into(in, kCreateTrigger, op);
        case MigrationOpKind::ReplaceTrigger: return text::read_described_into(in, kReplaceTrigger, op);
        case MigrationOpKind::DropTrigger: return text::read_described_into(in, kDropTrigger, op);
        case MigrationOpKind::CreateVirtualTable: return text::read_described_into(in, kCreateVirtualTable, op);
        case MigrationOpKind::DropVirtualTable: return text::read_described_into(in, kDropVirtualTable, op);
        case MigrationOpKind::CreateView: return text::read_described_into(in, kCreateView, op);
        case MigrationOpKind::ReplaceView: return text::read_described_into(in, kReplaceView, op);
        case MigrationOpKind::DropView: return text::read_described_into(in, kDropView, op);
        case MigrationOpKind::RawSql: {
            // The one variant whose payload is a single value: the SQL text.
            auto sql = text::read_string(in);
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
    json::field("ops", &Migration::ops, text::list_of(text::Fn<&read_migration_op>{})));

}  // namespace

ReadResult<MigrationOp> read_migration_op(JsonTextReader& in) {
    auto head = text::read_variant_head(in, kMigrationOpTags);
    if (!head) return Failure(std::move(head.error()));
    MigrationOp op;
    op.kind = static_cast<MigrationOpKind>(head->index);
    if (!head->in_object) {
        return text::bare_name(in, op.kind == MigrationOpKind::RawSql ? "newtype variant" : "struct variant");
    }
    if (auto payload = read_payload(in, op); !payload) return Failure(std::move(payload.error()));
    if (auto closed = text::close_variant(in); !closed) return Failure(std::move(closed.error()));
    return op;
}

ReadResult<std::vector<Migration>> read_migration_list(JsonTextReader& in) {
    return text::list_of(text::Described<kMigrationForm>{})(in);
}

}  // namespace rerazuder::kit
