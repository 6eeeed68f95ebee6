#include "core/src/ddl/external_table_drop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/catalog/external_table_record.h"
#include "core/src/ddl/table_creation.h"
#include "core/tests/database/table_ddl_fixture.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

using table_ddl_test::DdlDatabase;

ExternalTableEntry external(const std::string& name, const std::string& module = "csv") {
    auto parsed = platform::json::parse_json(R"({"name":")" + name + R"(","module":")" + module +
                                             R"(","args":[],"declared_schema":null,"hidden_columns":[],)" +
                                             R"("options":{},"capabilities":null,"created_epoch":0})");
    EXPECT_TRUE(parsed.has_value());
    ExternalTableEntry entry;
    if (parsed) entry.value = std::move(*parsed);
    return entry;
}

TEST(ExternalTableDrop, TheEntryGoesFirstThenItsStateAndTheNameIsFreeAtOnce) {
    DdlDatabase d;
    ASSERT_TRUE(create_external_table(d.db(), external("e")).has_value());
    ASSERT_TRUE(create_external_table(d.db(), external("E")).has_value());
    d.root().dir().mkdirs("_vtab/e");
    d.root().dir().write("_vtab/e/state.json", "[]");

    auto dropped = drop_external_table(d.db(), "e");
    ASSERT_TRUE(dropped.has_value()) << dropped.error().message();
    EXPECT_EQ(*dropped, d.core().data_version());
    EXPECT_FALSE(d.root().dir().has("_vtab/e"));
    // Names that differ in case are other tables.
    ASSERT_EQ(d.catalog().external_tables.size(), 1u);
    EXPECT_EQ(external_table_name(d.catalog().external_tables[0]), "E");
    const std::vector<DdlOp> records = table_ddl_test::last_ddl(d.log());
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(std::get<DdlOp::ResetExternalTableState>(records[0].value),
              (DdlOp::ResetExternalTableState{"e", *dropped}));

    // A table that never kept state drops too; the name is free again.
    ASSERT_TRUE(create_external_table(d.db(), external("e")).has_value());
    EXPECT_TRUE(drop_external_table(d.db(), "e").has_value());
    d.reopen();
    EXPECT_EQ(d.catalog().external_tables.size(), 1u);
}

TEST(ExternalTableDrop, AMissingNameUsesUpItsEpochAndChangesNothing) {
    DdlDatabase d;
    ASSERT_TRUE(create_external_table(d.db(), external("e")).has_value());
    const Catalog before = d.catalog();
    auto missing = drop_external_table(d.db(), "x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
    EXPECT_EQ(missing.error().text(), "external table \"x\" not found");
    EXPECT_EQ(d.catalog(), before);
    auto next = drop_external_table(d.db(), "e");
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, before.db_epoch + 2);

    // A failing hook leaves both the entry and its state.
    ASSERT_TRUE(create_external_table(d.db(), external("f")).has_value());
    d.root().dir().mkdirs("_vtab/f");
    d.root().dir().write("_vtab/f/state.json", "[]");
    auto refused = drop_external_table(d.db(), "f", [] { return Result<void>(fail(Error::other("not now"))); });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "not now");
    EXPECT_EQ(d.catalog().external_tables.size(), 1u);
    EXPECT_TRUE(d.root().dir().has("_vtab/f/state.json"));
}

TEST(ExternalTableDrop, NewTablesTakeOnlyStrictNames) {
    DdlDatabase d;
    for (const char* name : {"t1", "my_table", "a-b"}) {
        EXPECT_TRUE(create_external_table(d.db(), external(name)).has_value()) << name;
    }
    struct Case {
        std::string name;
        std::string module;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a b", "csv", "external table name \"a b\" must be non-empty ASCII alphanumeric, '_' or '-'"},
        {"a.b", "csv", "external table name \"a.b\" must be non-empty ASCII alphanumeric, '_' or '-'"},
        {"t\\n", "csv", "external table name \"t\\n\" must be non-empty ASCII alphanumeric, '_' or '-'"},
        {"ok", "my mod", "external table module name \"my mod\" must be non-empty ASCII alphanumeric, '_' or '-'"},
    };
    for (const Case& c : cases) {
        auto refused = create_external_table(d.db(), external(c.name, c.module));
        ASSERT_FALSE(refused.has_value()) << c.name;
        EXPECT_EQ(refused.error().text(), c.message);
    }
    EXPECT_TRUE(check_external_object_name("external table", "Caps-1_").has_value());
    EXPECT_EQ(check_external_object_name("external table", "\xc3\xa9").error().text(),
              "external table name \"\xc3\xa9\" must be non-empty ASCII alphanumeric, '_' or '-'");
}

}  // namespace
}  // namespace rerazuder::core
