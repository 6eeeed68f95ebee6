#include "core/src/catalog/external_table_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

ExternalTableEntry record(const std::string& text) {
    auto parsed = platform::json::parse_json(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    ExternalTableEntry entry;
    if (parsed) entry.value = std::move(*parsed);
    return entry;
}

TEST(ExternalTableRecord, EachRecordIsAcceptedOrRefusedWithItsText) {
    struct Case {
        const char* what;
        const char* text;
        std::optional<const char*> message;
    };
    const Case cases[] = {
        {"object", R"({"name":"e","module":"csv","args":[],"declared_schema":null,"hidden_columns":["a","b"],)"
                   R"("options":{},"capabilities":null,"created_epoch":4})",
         std::nullopt},
        {"array in field order", R"(["e","csv",[],null,[{"name":"a"},["b"]],{},null,4])", std::nullopt},
        {"no created_epoch yet", R"({"name":"e","module":"csv"})", std::nullopt},
        {"no name", R"({"module":"csv"})", "invalid external table name"},
        {"empty name", R"({"name":"","module":"csv"})", "invalid external table name "},
        {"name with a slash", R"({"name":"a/b","module":"csv"})", "invalid external table name a/b"},
        {"name of the parent", R"({"name":"..","module":"csv"})", "invalid external table name .."},
        {"empty module", R"({"name":"e","module":""})", "invalid external table module"},
        {"repeated hidden column", R"({"name":"e","module":"csv","hidden_columns":["a",{"name":"a"}]})",
         "duplicate external table hidden column a"},
        {"hidden column without a name", R"({"name":"e","module":"csv","hidden_columns":[1]})",
         "invalid external table hidden column"},
        {"module arguments of every kind",
         R"({"name":"e","module":"csv","args":[{"kind":"ident","value":"a"},["string","b"],["number","1"]]})",
         std::nullopt},
        {"module argument that is a bare string", R"({"name":"e","module":"csv","args":["a"]})",
         "invalid external table module argument: invalid type: string \"a\", expected adjacently tagged enum "
         "ModuleArg"},
        {"module argument holding a number", R"({"name":"e","module":"csv","args":[["number",1]]})",
         "invalid external table module argument: invalid type: integer `1`, expected a string"},
        {"module arguments not a list", R"({"name":"e","module":"csv","args":{}})",
         "invalid external table module argument: not a list"},
        {"negative created_epoch", R"({"name":"e","module":"csv","created_epoch":-1})",
         "invalid external table created_epoch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto checked = engine_record_checks().validate_external_table(record(c.text));
        if (!c.message) {
            EXPECT_TRUE(checked.has_value()) << checked.error().message();
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().text(), *c.message);
        }
    }
}

TEST(ExternalTableRecord, TheCreationEpochIsStampedInEitherFormAndReadBack) {
    for (const char* text : {R"({"name":"e","module":"csv"})", R"(["e","csv",[],null,[],{},null,0])"}) {
        SCOPED_TRACE(text);
        ExternalTableEntry entry = record(text);
        EXPECT_EQ(external_table_name(entry), "e");
        ASSERT_TRUE(set_external_table_created_epoch(entry, 9).has_value());
        EXPECT_EQ(external_table_created_epoch(entry), 9u);
    }
    ExternalTableEntry short_array = record(R"(["e","csv"])");
    EXPECT_FALSE(set_external_table_created_epoch(short_array, 9).has_value());
}

TEST(ExternalTableRecord, RoutinesStillWaitForTheirComponent) {
    // Procedures are checked by themselves now: an unnamed one fails the name rule.
    EXPECT_EQ(engine_record_checks().validate_procedure(StoredProcedure{}).error().message(),
              "invalid argument: procedure name  must be non-empty ASCII alphanumeric, '_' or '-'");
}

}  // namespace
}  // namespace rerazuder::core
