#include "core/src/catalog/commands/command_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/catalog/catalog_json.h"
#include "core/src/routines/stored_trigger_json.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/catalog/commands/command_samples.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;
using namespace catalog_cmd;
using catalog_testing::catalog_outcome;
using command_testing::every_command;
using command_testing::sample_caching_sha2;
using command_testing::sample_scram;

std::string command_text(const CatalogCommand& command) {
    std::string out;
    auto written = serialize_catalog_command(command, out);
    EXPECT_TRUE(written) << written.error().message();
    return out;
}

std::string record_text(const CatalogCommandRecord& record) {
    std::string out;
    auto written = serialize_command_record(record, out);
    EXPECT_TRUE(written) << written.error().message();
    return out;
}

// Reads as the catalog document is read: "=" and the text written back, or
// the failure message.
std::string command_outcome(std::string_view text) {
    return catalog_outcome(&deserialize_catalog_command, &command_text, text);
}
std::string record_outcome(std::string_view text) {
    return catalog_outcome(&deserialize_catalog_command_record, &record_text, text);
}

TEST(CatalogCommandJsonTest, EveryVariantRoundTripsAsTextAndTree) {
    const std::vector<CatalogCommand> commands = every_command();
    ASSERT_EQ(commands.size(), kCatalogCommandVariantCount);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const CatalogCommand& command = commands[i];
        ASSERT_EQ(command.index(), i);
        SCOPED_TRACE(std::string(catalog_command_name(command)));
        const CatalogCommandRecord record{kCommandRecordVersion, 100 + i, command};
        const std::string text = record_text(record);
        ASSERT_TRUE(text.starts_with(R"({"version":1,"catalog_version":)" + std::to_string(100 + i) +
                                     R"(,"command":{")" + std::string(catalog_command_name(command)) + R"(":{)"))
            << text;

        auto document = json::parse_json(text);
        ASSERT_TRUE(document);
        auto read = deserialize_catalog_command_record(
            json::Node(*document, json::NodeForm::tree, json::NullWording::unit_value));
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(*read, record);
        EXPECT_EQ(record_text(*read), text);

        // The tree holds the same members in the same order as the text.
        auto tree = command_record_to_json_value(record);
        ASSERT_TRUE(tree) << tree.error().message();
        EXPECT_EQ(json::to_json_string(*tree), text);
        auto command_tree = catalog_command_to_json_value(command);
        ASSERT_TRUE(command_tree) << command_tree.error().message();
        EXPECT_EQ(json::to_json_string(*command_tree), command_text(command));
        auto from_tree = deserialize_catalog_command(*command_tree);
        ASSERT_TRUE(from_tree) << from_tree.error().message;
        EXPECT_EQ(*from_tree, command);
    }
}

TEST(CatalogCommandJsonTest, WrittenTexts) {
    EXPECT_EQ(record_text({1, 42, DropTable{"t", 7}}),
              R"({"version":1,"catalog_version":42,"command":{"DropTable":{"name":"t","at_epoch":7}}})");
    EXPECT_EQ(command_text(RefreshMaterializedView{"v", 3, std::nullopt}),
              R"({"RefreshMaterializedView":{"name":"v","at_epoch":3}})");
    EXPECT_EQ(command_text(RefreshMaterializedView{"v", 3, "3:1"}),
              R"({"RefreshMaterializedView":{"name":"v","at_epoch":3,"checkpoint_event_id":"3:1"}})");
    EXPECT_EQ(command_text(SubmitJob{JobDefinition{8, JobKind::KeyRotation, JobState::Pending, std::nullopt, 3, 4}}),
              R"({"SubmitJob":{"job":{"job_id":8,"kind":"KeyRotation","state":"Pending","created_epoch":3,)"
              R"("updated_epoch":4}}})");
    EXPECT_EQ(command_text(SetJobState{7, JobState::Running, 9}),
              R"({"SetJobState":{"job_id":7,"state":"Running","at_epoch":9}})");
    EXPECT_EQ(command_text(GrantPermission{"r", Permission::ddl()}),
              R"({"GrantPermission":{"role":"r","permission":{"kind":"ddl"}}})");
}

// Each generation keeps the one before in place and puts its verifiers
// directly after password_hash.
TEST(CatalogCommandJsonTest, ThreeGenerationsOfUserCommands) {
    const std::string scram = to_json_text(sample_scram());
    const std::string sha2 = to_json_text(sample_caching_sha2());
    const struct {
        CatalogCommand command;
        std::string text;
    } cases[] = {
        {CreateUser{"u", "h", true, 5},
         R"({"CreateUser":{"username":"u","password_hash":"h","is_admin":true,"created_epoch":5}})"},
        {CreateUserWithScram{"u", "h", sample_scram(), true, 5},
         R"({"CreateUserWithScram":{"username":"u","password_hash":"h","scram_sha_256":)" + scram +
             R"(,"is_admin":true,"created_epoch":5}})"},
        {CreateUserWithAuthVerifiers{"u", "h", sample_scram(), sample_caching_sha2(), true, 5},
         R"({"CreateUserWithAuthVerifiers":{"username":"u","password_hash":"h","scram_sha_256":)" + scram +
             R"(,"mysql_caching_sha2":)" + sha2 + R"(,"is_admin":true,"created_epoch":5}})"},
        {AlterUserPassword{"u", "h"}, R"({"AlterUserPassword":{"username":"u","password_hash":"h"}})"},
        {AlterUserPasswordWithScram{"u", "h", sample_scram()},
         R"({"AlterUserPasswordWithScram":{"username":"u","password_hash":"h","scram_sha_256":)" + scram + "}}"},
        {AlterUserPasswordWithAuthVerifiers{"u", "h", sample_scram(), sample_caching_sha2()},
         R"({"AlterUserPasswordWithAuthVerifiers":{"username":"u","password_hash":"h","scram_sha_256":)" + scram +
             R"(,"mysql_caching_sha2":)" + sha2 + "}}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(command_text(c.command), c.text);
        EXPECT_EQ(command_outcome(c.text), "=" + c.text);
    }
    // A generation reads only its own fields: the verifiers beside a plain
    // CreateUser are dropped.
    EXPECT_EQ(command_outcome(R"({"CreateUser":{"username":"u","password_hash":"h","scram_sha_256":)" + scram +
                              R"(,"mysql_caching_sha2":)" + sha2 + R"(,"is_admin":true,"created_epoch":5}})"),
              "=" + std::string(R"({"CreateUser":{"username":"u","password_hash":"h","is_admin":true,)"
                                R"("created_epoch":5}})"));
}

// The array of a carried record's fields in declaration order; a field its
// writer left out (when none) is given as null after `null_after`.
std::string positional(const std::string& object_text, std::string_view null_after = {}) {
    auto object = json::parse_json(object_text);
    EXPECT_TRUE(object && object->is_object());
    json::JsonArray fields;
    for (const json::JsonMember& member : *object->as_object()) {
        fields.push_back(member.value);
        if (!null_after.empty() && member.key == null_after) fields.push_back(nullptr);
    }
    return json::to_json_string(json::JsonValue(std::move(fields)));
}

TEST(CatalogCommandJsonTest, ReadingAccepts) {
    const std::string scram = to_json_text(sample_scram());
    std::string trigger;
    json::JsonWriter trigger_writer(trigger);
    ASSERT_TRUE(serialize_stored_trigger(command_testing::sample_trigger(), trigger_writer));
    const std::string drop_table = R"({"DropTable":{"name":"t","at_epoch":7}})";
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        // Payload keys in any order, unknown ones skipped with their values.
        {R"({"CreateUser":{"created_epoch":5,"is_admin":false,"password_hash":"h","username":"u"}})",
         R"({"CreateUser":{"username":"u","password_hash":"h","is_admin":false,"created_epoch":5}})"},
        {R"({"DropTrigger":{"name":"trg","table":"t"}})", R"({"DropTrigger":{"name":"trg"}})"},
        {R"({"DropTable":{"note":[1,{"a":null}],"name":"t","at_epoch":7}})", drop_table},
        // The largest u64 is kept.
        {R"({"CreateUser":{"username":"u","password_hash":"h","is_admin":true,"created_epoch":18446744073709551615}})",
         R"({"CreateUser":{"username":"u","password_hash":"h","is_admin":true,"created_epoch":18446744073709551615}})"},
        // No checkpoint: absent or null, written without the key.
        {R"({"RefreshMaterializedView":{"name":"v","at_epoch":3,"checkpoint_event_id":null}})",
         R"({"RefreshMaterializedView":{"name":"v","at_epoch":3}})"},
        {R"({"RefreshMaterializedView":{"name":"v","at_epoch":3}})",
         R"({"RefreshMaterializedView":{"name":"v","at_epoch":3}})"},
        // A job state by name or as a single-key object.
        {R"({"SetJobState":{"job_id":7,"state":{"Running":null},"at_epoch":9}})",
         R"({"SetJobState":{"job_id":7,"state":"Running","at_epoch":9}})"},
        // Carried records in their positional form are written back as objects.
        {R"({"AlterUserPasswordWithScram":{"username":"u","password_hash":"h","scram_sha_256":)" + positional(scram) +
             "}}",
         R"({"AlterUserPasswordWithScram":{"username":"u","password_hash":"h","scram_sha_256":)" + scram + "}}"},
        {R"({"CreateTrigger":{"trigger":)" + positional(trigger, "target_columns") + "}}", R"({"CreateTrigger":{"trigger":)" + trigger + "}}"},
    };
    for (const auto& c : cases) EXPECT_EQ(command_outcome(c.text), "=" + c.written) << c.text;

    // A record as the array of its three fields.
    EXPECT_EQ(record_outcome("[1,42," + drop_table + "]"),
              "=" + std::string(R"({"version":1,"catalog_version":42,"command":)") + drop_table + "}");
    EXPECT_EQ(record_outcome(R"({"version":1,"catalog_version":18446744073709551615,"command":)" + drop_table + "}"),
              "=" + std::string(R"({"version":1,"catalog_version":18446744073709551615,"command":)") + drop_table +
                  "}");
    // The layout version is not judged here.
    EXPECT_EQ(record_outcome(R"({"command":)" + drop_table + R"(,"catalog_version":1,"version":9})"),
              "=" + std::string(R"({"version":9,"catalog_version":1,"command":)") + drop_table + "}");
}

TEST(CatalogCommandJsonTest, RecordReadingFailures) {
    const std::string command = R"({"DropTable":{"name":"t","at_epoch":7}})";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"5", "invalid type: integer `5`, expected struct CatalogCommandRecord"},
        {"null", "invalid type: unit value, expected struct CatalogCommandRecord"},
        {R"({"version":1,"catalog_version":42,"command":)" + command + R"(,"note":1})",
         "unknown field `note`, expected one of `version`, `catalog_version`, `command`"},
        {R"({"version":1})", "missing field `catalog_version`"},
        {"{}", "missing field `version`"},
        {R"({"version":65536,"catalog_version":1,"command":)" + command + "}",
         "invalid value: integer `65536`, expected u16"},
        {R"({"version":1,"catalog_version":-1,"command":)" + command + "}",
         "invalid value: integer `-1`, expected u64"},
        {R"({"version":1,"catalog_version":42.0,"command":)" + command + "}",
         "invalid type: floating point `42.0`, expected u64"},
        {"[1,42]", "invalid length 2, expected struct CatalogCommandRecord with 3 elements"},
        {"[1,42," + command + ",4]", "invalid length 4, expected fewer elements in array"},
        // The command's own failure ends the record's read.
        {R"({"version":1,"catalog_version":42,"command":"DropTable"})",
         "invalid type: unit variant, expected struct variant"},
    };
    for (const auto& c : cases) EXPECT_EQ(record_outcome(c.text), c.message) << c.text;
}

std::string all_variant_names() {
    std::string out = "one of ";
    bool first = true;
    for (const CatalogCommand& command : every_command()) {
        if (!first) out += ", ";
        first = false;
        out += "`" + std::string(catalog_command_name(command)) + "`";
    }
    return out;
}

TEST(CatalogCommandJsonTest, CommandReadingFailures) {
    const std::string full_user = R"("username":"u","password_hash":"h",)";
    const std::string scram = to_json_text(sample_scram());
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        // The command's shape.
        {"5", "invalid type: integer `5`, expected string or map"},
        {"[]", "invalid type: sequence, expected string or map"},
        {"{}", "invalid value: map, expected map with a single key"},
        {R"({"DropUser":{"username":"u"},"DropRole":{"name":"r"}})",
         "invalid value: map, expected map with a single key"},
        {R"({"dropUser":{"username":"u"}})", "unknown variant `dropUser`, expected " + all_variant_names()},
        // The name is judged before the payload.
        {R"("Drop")", "unknown variant `Drop`, expected " + all_variant_names()},
        {R"("DropUser")", "invalid type: unit variant, expected struct variant"},
        {R"({"DropUser":null})", "invalid type: unit value, expected struct variant"},
        {R"({"DropUser":["u"]})", "invalid type: sequence, expected struct variant"},
        {R"({"DropTable":["t",7]})", "invalid type: sequence, expected struct variant"},
        // Missing fields: the first in declaration order.
        {R"({"DropUser":{}})", "missing field `username`"},
        {R"({"DropTable":{"name":"t"}})", "missing field `at_epoch`"},
        {R"({"ReplaceIndex":{"table":"t","expected_schema_sequence":1}})", "missing field `expected_old_name`"},
        {R"({"CreateUser":{"username":"u","password_hash":"h","created_epoch":1}})", "missing field `is_admin`"},
        {R"({"CreateUser":{"username":"u","created_epoch":1}})", "missing field `password_hash`"},
        {R"({"CreateUserWithAuthVerifiers":{)" + full_user + R"("scram_sha_256":)" + scram +
             R"(,"is_admin":true,"created_epoch":1}})",
         "missing field `mysql_caching_sha2`"},
        {R"({"GrantPermission":{"role":"r"}})", "missing field `permission`"},
        {R"({"GrantPermission":{}})", "missing field `role`"},
        {R"({"DropRowPolicy":{"table":"t"}})", "missing field `name`"},
        {R"({"SetSecurityCatalog":{}})", "missing field `security`"},
        {R"({"CreateTrigger":{}})", "missing field `trigger`"},
        {R"({"RefreshMaterializedView":{"name":"v"}})", "missing field `at_epoch`"},
        {R"({"SetJobState":{"at_epoch":1}})", "missing field `job_id`"},
        {R"({"SetJobState":{"job_id":1,"state":"Running"}})", "missing field `at_epoch`"},
        // Field types.
        {R"({"DropUser":{"username":5}})", "invalid type: integer `5`, expected a string"},
        {R"({"EnableRls":{"table":null}})", "invalid type: unit value, expected a string"},
        {R"({"CreateUser":{)" + full_user + R"("is_admin":1,"created_epoch":1}})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"CreateUser":{)" + full_user + R"("is_admin":"true","created_epoch":1}})",
         R"(invalid type: string "true", expected a boolean)"},
        {R"({"CreateUser":{)" + full_user + R"("is_admin":true,"created_epoch":-1}})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"CreateUser":{)" + full_user + R"("is_admin":true,"created_epoch":3.0}})",
         "invalid type: floating point `3.0`, expected u64"},
        {R"({"SetJobState":{"job_id":-1,"state":"Running","at_epoch":1}})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"SetJobState":{"job_id":7.5,"state":"Running","at_epoch":1}})",
         "invalid type: floating point `7.5`, expected u64"},
        {R"({"RefreshMaterializedView":{"name":"v","at_epoch":1,"checkpoint_event_id":5}})",
         "invalid type: integer `5`, expected a string"},
        // Carried records fail with their own readers' messages.
        {R"({"SetJobState":{"job_id":1,"state":"running","at_epoch":1}})",
         "unknown variant `running`, expected one of `Pending`, `Running`, `Paused`, `Cancelling`, `Succeeded`, "
         "`Failed`, `RollingBack`"},
        {R"({"CreateUserWithAuthVerifiers":{)" + full_user + R"("scram_sha_256":)" + scram +
             R"(,"mysql_caching_sha2":null,"is_admin":true,"created_epoch":1}})",
         "invalid type: unit value, expected struct MysqlCachingSha2Verifier"},
        {R"({"SetSecurityCatalog":{"security":null}})", "invalid type: unit value, expected struct SecurityCatalog"},
        {R"({"CreateTrigger":{"trigger":null}})", "invalid type: unit value, expected struct StoredTrigger"},
    };
    for (const auto& c : cases) EXPECT_EQ(command_outcome(c.text), c.message) << c.text;
}

// One bad element of the command log fails the whole catalog read.
TEST(CatalogCommandJsonTest, ABadLogElementFailsTheCatalog) {
    const std::string head = R"({"db_epoch":0,"next_table_id":0,"next_segment_no":0,"tables":[],"command_log":[)";
    const std::string good = R"({"version":1,"catalog_version":1,"command":{"DropRole":{"name":"r"}}},)"
                             R"({"version":1,"catalog_version":2,"command":{"DropUser":{"username":"u"}}})";
    auto read = [](const std::string& text) {
        return catalog_outcome(&read_catalog_wire, &catalog_testing::catalog_text, text);
    };
    const std::string log_read = read(head + good + "]}");
    ASSERT_TRUE(log_read.starts_with("=")) << log_read;
    EXPECT_NE(log_read.find(good), std::string::npos) << log_read;
    EXPECT_EQ(read(head + good + R"(,{"version":1,"catalog_version":3,"command":{"DropUser":{}}}]})"),
              "missing field `username`");
}

// A carried record that could not be read back is refused, and nothing is
// appended to the caller's text.
TEST(CatalogCommandJsonTest, ARefusedCarriedRecordWritesNothing) {
    ColumnDef column = catalog_testing::catalog_column(3, "w", TypeId(TypeKind::Float64));
    column.default_value = DefaultExpr::static_value(Value::float64(std::numeric_limits<double>::quiet_NaN()));
    const CatalogCommand command = AddColumn{"t", column};
    std::string out = "kept";
    EXPECT_FALSE(serialize_catalog_command(command, out));
    EXPECT_FALSE(serialize_command_record({1, 1, command}, out));
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(catalog_command_to_json_value(command));
    EXPECT_FALSE(command_record_to_json_value({1, 1, command}));
}

TEST(CatalogCommandTest, RequiredPermissionPerVariant) {
    constexpr PermissionKind D = PermissionKind::Ddl;
    constexpr PermissionKind A = PermissionKind::Admin;
    // In variant order: CreateTable .. ReplaceIndex; CreateUser .. SetSecurityCatalog;
    // CreateTrigger .. RefreshMaterializedView; SetResourceGroup .. SetJobState;
    // ReplaceTrigger, ReplaceProcedure; the four user commands with verifiers.
    const std::vector<PermissionKind> expected = {D, D, D, D, D, D, D, D, D,                          //
                                                  A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A,  //
                                                  D, D, D, D, D, D, D,                                //
                                                  A, A, A, A,                                         //
                                                  D, D,                                               //
                                                  A, A, A, A};
    const std::vector<CatalogCommand> commands = every_command();
    ASSERT_EQ(expected.size(), commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Permission required = required_permission(commands[i]);
        EXPECT_EQ(required.kind(), expected[i]) << catalog_command_name(commands[i]);
        EXPECT_TRUE(required == Permission::ddl() || required == Permission::admin());
    }
}

}  // namespace
}  // namespace rerazuder::core
