// Fixed outputs of the catalog commands' and the catalog document's forms:
// every command written compactly, indented and as a tree, and what the
// readers make of a table of inputs.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/src/catalog/catalog_json.h"
#include "core/src/catalog/commands/command_json.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/catalog/commands/command_samples.h"
#include "core/tests/record_form_goldens.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;
using catalog_testing::catalog_outcome;
using catalog_testing::every_field_catalog;
using goldens::expect_golden;

// Compact, then indented; "tree: same" when the tree holds the compact text.
std::string command_forms(const CatalogCommandRecord& record) {
    std::string compact;
    json::JsonWriter flat(compact);
    if (auto written = record.write_json(flat); !written) return "refused " + written.error().message();
    std::string indented;
    json::JsonWriter pretty(indented, "  ");
    if (auto written = record.write_json(pretty); !written) return "refused " + written.error().message();
    auto tree = command_record_to_json_value(record);
    const std::string tree_text = tree ? json::to_json_string(*tree) : "refused " + tree.error().message();
    return compact + "\n" + indented + (tree_text == compact ? "\ntree: same" : "\ntree: " + tree_text);
}

std::string catalog_forms(const Catalog& catalog) {
    std::string compact;
    json::JsonWriter flat(compact);
    if (auto written = write_catalog_object(catalog, flat); !written) return "refused " + written.error().message();
    std::string indented;
    json::JsonWriter pretty(indented, "  ");
    if (auto written = write_catalog_object(catalog, pretty); !written) return "refused " + written.error().message();
    auto tree = catalog_to_json_value(catalog);
    const std::string tree_text = tree ? json::to_json_string(*tree) : "refused " + tree.error().message();
    return compact + "\n" + indented + (tree_text == compact ? "\ntree: same" : "\ntree: " + tree_text);
}

#include "core/tests/catalog/commands/command_form_goldens.inc"

TEST(CatalogCommandGoldensTest, EveryCommandWritten) {
    const std::vector<CatalogCommand> commands = command_testing::every_command();
    ASSERT_EQ(commands.size(), std::size(kEveryCommandForms));
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(std::string(catalog_command_name(commands[i])));
        expect_golden(command_forms({kCommandRecordVersion, 10 + i, commands[i]}), kEveryCommandForms[i]);
    }
}

TEST(CatalogCommandGoldensTest, RefusedCarriedRecords) {
    ColumnDef column = catalog_testing::catalog_column(3, "w", TypeId(TypeKind::Float64));
    column.default_value = DefaultExpr::static_value(Value::float64(std::numeric_limits<double>::quiet_NaN()));
    Schema schema = catalog_testing::catalog_table_schema(1);
    schema.columns.push_back(column);
    StoredTrigger trigger = command_testing::sample_trigger();
    trigger.name = std::string("\xff", 1);
    StoredProcedure procedure = command_testing::sample_procedure();
    procedure.name = std::string("\xfe", 1);
    const std::vector<CatalogCommand> commands = {
        catalog_cmd::AddColumn{"t", column},      catalog_cmd::AlterColumn{"t", column},
        catalog_cmd::CreateTable{"t", schema, 1}, catalog_cmd::CreateTrigger{trigger},
        catalog_cmd::ReplaceProcedure{procedure},
    };
    std::string outcomes;
    for (const CatalogCommand& command : commands) outcomes += command_forms({1, 1, command}) + "\n";
    expect_golden(outcomes,
                  "refused invalid argument: default of column 'w': value cannot be stored in JSON: Float64 NaN is "
                  "written as null and cannot be read back\n"
                  "refused invalid argument: default of column 'w': value cannot be stored in JSON: Float64 NaN is "
                  "written as null and cannot be read back\n"
                  "refused schema error: DEFAULT value for column 'w' cannot be stored: value cannot be stored in "
                  "JSON: Float64 NaN is written as null and cannot be read back\n"
                  "refused invalid argument: trigger '�': text is not valid UTF-8 (invalid utf-8 sequence of 1 bytes "
                  "from index 0)\n"
                  "refused invalid argument: procedure '�': text is not valid UTF-8 (invalid utf-8 sequence of 1 bytes "
                  "from index 0)\n"
                  "");
}

TEST(CatalogCommandGoldensTest, EveryFieldCatalogWritten) {
    expect_golden(catalog_forms(every_field_catalog()), kEveryFieldCatalogForms);
    expect_golden(catalog_forms(Catalog{}), kEmptyCatalogForms);
}

std::string command_read(const std::string& text) {
    std::string out = catalog_outcome(
        &deserialize_catalog_command_record,
        [](const CatalogCommandRecord& r) { return json::to_json_string(*command_record_to_json_value(r)); }, text);
    // The tree reading without the document's null wording.
    auto document = json::parse_json(text);
    if (!document) return out;
    auto plain = deserialize_catalog_command_record(json::Node(*document));
    out += plain ? " | plain ok" : " | plain " + plain.error().message;
    return out;
}

TEST(CatalogCommandGoldensTest, CommandReads) {
    const std::string c = R"({"DropTable":{"name":"t","at_epoch":7}})";
    const goldens::ReadCase cases[] = {
        {R"({"version":1,"catalog_version":2,"command":)" + c + "}",
         R"g(={"version":1,"catalog_version":2,"command":{"DropTable":{"name":"t","at_epoch":7}}} | plain ok)g"},
        // Repeated keys: the tree keeps one of them.
        {R"({"version":1,"version":2,"catalog_version":2,"command":)" + c + "}",
         R"g(={"version":2,"catalog_version":2,"command":{"DropTable":{"name":"t","at_epoch":7}}} | plain ok)g"},
        {R"({"version":1,"catalog_version":2,"command":{"DropTable":{"name":"t","name":"u","at_epoch":7}}})",
         R"g(={"version":1,"catalog_version":2,"command":{"DropTable":{"name":"u","at_epoch":7}}} | plain ok)g"},
        {R"({"version":1,"catalog_version":2,"command":{"DropTable":{"name":"t","at_epoch":7},"DropTable":{"name":"u","at_epoch":7}}})",
         R"g(={"version":1,"catalog_version":2,"command":{"DropTable":{"name":"u","at_epoch":7}}} | plain ok)g"},
        // Array forms.
        {"[1,2," + c + "]",
         R"g(={"version":1,"catalog_version":2,"command":{"DropTable":{"name":"t","at_epoch":7}}} | plain ok)g"},
        {"[1,2]",
         "invalid length 2, expected struct CatalogCommandRecord with 3 elements | plain invalid length 2, expected "
         "struct CatalogCommandRecord with 3 elements"},
        {"[1,2," + c + ",3]",
         "invalid length 4, expected fewer elements in array | plain invalid length 4, expected fewer elements in "
         "array"},
        {"[]",
         "invalid length 0, expected struct CatalogCommandRecord with 3 elements | plain invalid length 0, expected "
         "struct CatalogCommandRecord with 3 elements"},
        {R"([1,2,{"DropTable":["t",7]}])",
         "invalid type: sequence, expected struct variant | plain invalid type: sequence, expected struct variant"},
        {R"([1,2,["DropTable",{"name":"t","at_epoch":7}]])",
         "invalid type: sequence, expected string or map | plain invalid type: sequence, expected string or map"},
        // Wrong types and unknown variants.
        {R"({"version":"1","catalog_version":2,"command":)" + c + "}",
         R"g(invalid type: string "1", expected u16 | plain invalid type: string "1", expected u16)g"},
        {R"({"version":1,"catalog_version":2,"command":{"Nope":{}}})",
         "unknown variant `Nope`, expected one of `CreateTable`, `DropTable`, `RenameTable`, `AlterColumn`, "
         "`AddColumn`, `DropColumn`, `AddIndex`, `RemoveIndex`, `ReplaceIndex`, `CreateUser`, `DropUser`, "
         "`AlterUserPassword`, `SetUserAdmin`, `CreateRole`, `DropRole`, `GrantRole`, `RevokeRole`, `GrantPermission`, "
         "`RevokePermission`, `EnableRls`, `DisableRls`, `SetRowPolicy`, `DropRowPolicy`, `SetColumnMask`, "
         "`DropColumnMask`, `SetSecurityCatalog`, `CreateTrigger`, `DropTrigger`, `CreateProcedure`, `DropProcedure`, "
         "`CreateMaterializedView`, `DropMaterializedView`, `RefreshMaterializedView`, `SetResourceGroup`, "
         "`RemoveResourceGroup`, `SubmitJob`, `SetJobState`, `ReplaceTrigger`, `ReplaceProcedure`, "
         "`CreateUserWithScram`, `AlterUserPasswordWithScram`, `CreateUserWithAuthVerifiers`, "
         "`AlterUserPasswordWithAuthVerifiers` | plain unknown variant `Nope`, expected one of `CreateTable`, "
         "`DropTable`, `RenameTable`, `AlterColumn`, `AddColumn`, `DropColumn`, `AddIndex`, `RemoveIndex`, "
         "`ReplaceIndex`, `CreateUser`, `DropUser`, `AlterUserPassword`, `SetUserAdmin`, `CreateRole`, `DropRole`, "
         "`GrantRole`, `RevokeRole`, `GrantPermission`, `RevokePermission`, `EnableRls`, `DisableRls`, `SetRowPolicy`, "
         "`DropRowPolicy`, `SetColumnMask`, `DropColumnMask`, `SetSecurityCatalog`, `CreateTrigger`, `DropTrigger`, "
         "`CreateProcedure`, `DropProcedure`, `CreateMaterializedView`, `DropMaterializedView`, "
         "`RefreshMaterializedView`, `SetResourceGroup`, `RemoveResourceGroup`, `SubmitJob`, `SetJobState`, "
         "`ReplaceTrigger`, `ReplaceProcedure`, `CreateUserWithScram`, `AlterUserPasswordWithScram`, "
         "`CreateUserWithAuthVerifiers`, `AlterUserPasswordWithAuthVerifiers`"},
        {R"({"version":1,"catalog_version":2,"command":{"DropTable":{"name":"t","at_epoch":7,"x":1}}})",
         R"g(={"version":1,"catalog_version":2,"command":{"DropTable":{"name":"t","at_epoch":7}}} | plain ok)g"},
        {R"({"version":1,"catalog_version":2,"command":{"RefreshMaterializedView":{"name":"v","at_epoch":1,"checkpoint_event_id":null}}})",
         R"g(={"version":1,"catalog_version":2,"command":{"RefreshMaterializedView":{"name":"v","at_epoch":1}}} | plain ok)g"},
        {R"({"version":1,"catalog_version":2,"command":{"CreateTable":{"name":"t","schema":5,"created_epoch":1}}})",
         "invalid type: integer `5`, expected struct Schema | plain invalid type: integer `5`, expected struct Schema"},
        {R"({"version":1,"catalog_version":2,"command":{"AddColumn":{"table":"t","column":[]}}})",
         "invalid length 0, expected struct ColumnDef with 6 elements | plain invalid length 0, expected struct "
         "ColumnDef with 6 elements"},
        {R"({"version":1,"catalog_version":2,"command":{"AddIndex":{"table":"t","index":{}}}})",
         "missing field `name` | plain missing field `name`"},
        {R"({"version":1,"catalog_version":2,"command":{"GrantPermission":{"role":"r","permission":{"kind":"nope"}}}})",
         "unknown variant `nope`, expected one of `all`, `select`, `insert`, `update`, `delete`, `select_columns`, "
         "`insert_columns`, `update_columns`, `ddl`, `admin` | plain unknown variant `nope`, expected one of `all`, "
         "`select`, `insert`, `update`, `delete`, `select_columns`, `insert_columns`, `update_columns`, `ddl`, "
         "`admin`"},
        {R"({"version":1,"catalog_version":2,"command":{"CreateProcedure":{"procedure":[]}}})",
         "invalid length 0, expected struct StoredProcedure with 8 elements | plain invalid length 0, expected struct "
         "StoredProcedure with 8 elements"},
        {R"({"version":1,"catalog_version":2,"command":{"SubmitJob":{"job":{}}}})",
         "missing field `job_id` | plain missing field `job_id`"},
        {R"({"version":1,"catalog_version":2,"command":{"SetResourceGroup":{"group":[]}}})",
         "invalid length 0, expected struct ResourceGroup with 9 elements | plain invalid length 0, expected struct "
         "ResourceGroup with 9 elements"},
        {R"({"version":1,"catalog_version":2,"command":{"CreateMaterializedView":{"definition":{}}}})",
         "missing field `name` | plain missing field `name`"},
        {R"({"version":1,"catalog_version":2,"command":{"SetColumnMask":{"mask":{}}}})",
         "missing field `name` | plain missing field `name`"},
        {R"({"version":1,"catalog_version":2,"command":{"SetRowPolicy":{"policy":{}}}})",
         "missing field `name` | plain missing field `name`"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.input);
        expect_golden(command_read(k.input), k.outcome);
    }
}

std::string wire_read(const std::string& text) {
    return catalog_outcome(&read_catalog_wire, &catalog_testing::catalog_text, text);
}

TEST(CatalogCommandGoldensTest, CatalogReads) {
    const std::string head = R"("db_epoch":1,"next_table_id":2,"next_segment_no":3,"tables":[])";
    const goldens::ReadCase
        cases[] =
            {
                {"{" + head + "}",
                 R"g(={"db_epoch":1,"next_table_id":2,"next_segment_no":3,"tables":[],"procedures":[],"triggers":[],"external_tables":[],"materialized_views":[],"security":{"rls_tables":[],"policies":[],"masks":[]},"security_version":0,"users":[],"roles":[],"next_user_id":0,"require_auth":false})g"},
                {"{" + head + R"(,"open_generation":4})",
                 R"g(={"db_epoch":1,"next_table_id":2,"next_segment_no":3,"tables":[],"procedures":[],"triggers":[],"external_tables":[],"materialized_views":[],"security":{"rls_tables":[],"policies":[],"masks":[]},"security_version":0,"users":[],"roles":[],"next_user_id":0,"require_auth":false})g"},
                {"{" + head + R"(,"open_generation":null})",
                 R"g(={"db_epoch":1,"next_table_id":2,"next_segment_no":3,"tables":[],"procedures":[],"triggers":[],"external_tables":[],"materialized_views":[],"security":{"rls_tables":[],"policies":[],"masks":[]},"security_version":0,"users":[],"roles":[],"next_user_id":0,"require_auth":false})g"},
                {"{" + head + R"(,"open_generation":"x"})", R"g(invalid type: string "x", expected u64)g"},
                {"{" + head + R"(,"db_epoch":5})",
                 R"g(={"db_epoch":5,"next_table_id":2,"next_segment_no":3,"tables":[],"procedures":[],"triggers":[],"external_tables":[],"materialized_views":[],"security":{"rls_tables":[],"policies":[],"masks":[]},"security_version":0,"users":[],"roles":[],"next_user_id":0,"require_auth":false})g"},
                {R"({"db_epoch":1,"next_table_id":2,"next_segment_no":3})", "missing field `tables`"},
                {R"({"db_epoch":1})", "missing field `next_table_id`"},
                {"[1,2,3,[]]",
                 R"g(={"db_epoch":1,"next_table_id":2,"next_segment_no":3,"tables":[],"procedures":[],"triggers":[],"external_tables":[],"materialized_views":[],"security":{"rls_tables":[],"policies":[],"masks":[]},"security_version":0,"users":[],"roles":[],"next_user_id":0,"require_auth":false})g"},
                {"[1,2,3]", "invalid length 3, expected struct CatalogWire with 21 elements"},
                {"[1,2,3,[],[],[],[],[],{},0,[],[],0,false,null,null,0,[],[],[],null]",
                 R"g(={"db_epoch":1,"next_table_id":2,"next_segment_no":3,"tables":[],"procedures":[],"triggers":[],"external_tables":[],"materialized_views":[],"security":{"rls_tables":[],"policies":[],"masks":[]},"security_version":0,"users":[],"roles":[],"next_user_id":0,"require_auth":false})g"},
                {"[1,2,3,[],[],[],[],[],{},0,[],[],0,false,null,null,0,[],[],[],null,1]",
                 "invalid length 22, expected fewer elements in array"},
                {"{" + head + R"(,"user_version":1.5})", "invalid type: floating point `1.5`, expected i64"},
                {"{" + head + R"(,"user_version":null,"application_id":null,"catalog_version":0})",
                 R"g(={"db_epoch":1,"next_table_id":2,"next_segment_no":3,"tables":[],"procedures":[],"triggers":[],"external_tables":[],"materialized_views":[],"security":{"rls_tables":[],"policies":[],"masks":[]},"security_version":0,"users":[],"roles":[],"next_user_id":0,"require_auth":false})g"},
                {"{" + head + R"(,"command_log":[],"resource_groups":[],"job_definitions":[]})", R"g(={"db_epoch":1,"next_table_id":2,"next_segment_no":3,"tables":[],"procedures":[],"triggers":[],"external_tables":[],"materialized_views":[],"security":{"rls_tables":[],"policies":[],"masks":[]},"security_version":0,"users":[],"roles":[],"next_user_id":0,"require_auth":false})g"},
                {"{" + head + R"(,"tables2":[]})",
                 "unknown field `tables2`, expected one of `db_epoch`, `next_table_id`, `next_segment_no`, `tables`, "
                 "`procedures`, `triggers`, `external_tables`, `materialized_views`, `security`, `security_version`, "
                 "`users`, `roles`, `next_user_id`, `require_auth`, `user_version`, `application_id`, "
                 "`catalog_version`, `command_log`, `resource_groups`, `job_definitions`, `open_generation`"},
                {"{" + head + R"(,"require_auth":1})", "invalid type: integer `1`, expected a boolean"},
                {"{" + head + R"(,"security":null})", "invalid type: unit value, expected struct SecurityCatalog"},
                {"5", "invalid type: integer `5`, expected struct CatalogWire"},
            };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.input);
        expect_golden(wire_read(k.input), k.outcome);
    }
    const auto envelope = [](const std::string& text) {
        return catalog_outcome(
            &read_catalog_envelope,
            [](const CatalogEnvelope& e) {
                return std::to_string(e.format_version) + ":" + catalog_testing::catalog_text(e.catalog);
            },
            text);
    };
    std::string outcomes;
    const std::vector<std::string> texts = {"{\"format_version\":1,\"catalog\":{" + head + "}}",
                                            "[1,{" + head + "}]",
                                            "[1]",
                                            "{\"format_version\":1}",
                                            "{\"catalog\":{" + head + "}}",
                                            "{\"format_version\":1,\"catalog\":{},\"x\":1}",
                                            "[1,{},2]"};
    for (const std::string& text : texts) {
        outcomes += envelope(text) + "\n";
    }
    expect_golden(
        outcomes,
        R"g(=1:{"db_epoch":1,"next_table_id":2,"next_segment_no":3,"tables":[],"procedures":[],"triggers":[],"external_tables":[],"materialized_views":[],"security":{"rls_tables":[],"policies":[],"masks":[]},"security_version":0,"users":[],"roles":[],"next_user_id":0,"require_auth":false})g"
        "\n"
        R"g(=1:{"db_epoch":1,"next_table_id":2,"next_segment_no":3,"tables":[],"procedures":[],"triggers":[],"external_tables":[],"materialized_views":[],"security":{"rls_tables":[],"policies":[],"masks":[]},"security_version":0,"users":[],"roles":[],"next_user_id":0,"require_auth":false})g"
        "\n"
        "invalid length 1, expected struct CatalogEnvelope with 2 elements\n"
        "missing field `catalog`\n"
        "missing field `format_version`\n"
        "missing field `db_epoch`\n"
        "missing field `db_epoch`\n"
        "");
}

}  // namespace
}  // namespace rerazuder::core
