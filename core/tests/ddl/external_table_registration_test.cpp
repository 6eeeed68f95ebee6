#include "core/src/ddl/table_creation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/catalog/external_table_record.h"
#include "core/src/ddl/building_tables.h"
#include "core/tests/database/table_ddl_fixture.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

using table_ddl_test::DdlDatabase;
using table_ddl_test::two_columns;

ExternalTableEntry external(const std::string& name, const std::string& hidden = "[]") {
    auto parsed = platform::json::parse_json(R"({"name":")" + name + R"(","module":"csv","args":[],)" +
                                             R"("declared_schema":null,"hidden_columns":)" + hidden +
                                             R"(,"options":{},"capabilities":null,"created_epoch":0})");
    EXPECT_TRUE(parsed.has_value());
    ExternalTableEntry entry;
    if (parsed) entry.value = std::move(*parsed);
    return entry;
}

TEST(ExternalTableRegistration, ARegisteredTableStartsWithoutStateAtItsEpochAndSurvivesReopen) {
    DdlDatabase d;
    // State left by an earlier table of the same name.
    d.root().dir().mkdirs("_vtab/e");
    d.root().dir().write("_vtab/e/state.json", "{}");
    const Catalog before = d.catalog();

    auto registered = create_external_table(d.db(), external("e"));
    ASSERT_TRUE(registered.has_value()) << registered.error().message();
    const std::uint64_t epoch = d.core().data_version();
    EXPECT_EQ(external_table_created_epoch(*registered), epoch);
    const Catalog after = d.catalog();
    ASSERT_EQ(after.external_tables.size(), 1u);
    EXPECT_EQ(after.external_tables[0], *registered);
    EXPECT_EQ(after.catalog_version, before.catalog_version);
    EXPECT_EQ(after.command_log, before.command_log);
    EXPECT_EQ(after.db_epoch, epoch);
    EXPECT_TRUE(d.root().dir().has("_vtab"));
    EXPECT_FALSE(d.root().dir().has("_vtab/e"));

    const std::vector<WalRecord> log = d.log();
    const std::vector<DdlOp> records = table_ddl_test::last_ddl(log);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(std::get<DdlOp::ResetExternalTableState>(records[0].value),
              (DdlOp::ResetExternalTableState{"e", epoch}));
    EXPECT_TRUE(std::holds_alternative<DdlOp::CatalogSnapshot>(records[1].value));
    EXPECT_EQ(log.back().op.get_if<Op::TxnCommit>()->epoch, epoch);

    d.reopen();
    EXPECT_EQ(d.catalog().external_tables, after.external_tables);
}

TEST(ExternalTableRegistration, ATakenNameOrABadRecordTouchesNothing) {
    DdlDatabase d;
    ASSERT_TRUE(create_user_table(d.db(), "t", two_columns()).has_value());
    ASSERT_TRUE(create_external_table(d.db(), external("e")).has_value());
    const Catalog before = d.catalog();
    const std::size_t log_size = d.log().size();
    struct Case {
        const char* what;
        ExternalTableEntry entry;
        const char* message;
    };
    const Case cases[] = {
        {"a live table's name", external("t"), "table t already exists"},
        {"an external table's name", external("e"), "table e already exists"},
        {"a repeated hidden column", external("x", R"(["a","a"])"), "duplicate external table hidden column a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto refused = create_external_table(d.db(), c.entry);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().text(), c.message);
        EXPECT_EQ(d.catalog(), before);
        EXPECT_EQ(d.log().size(), log_size);
    }
    EXPECT_FALSE(d.root().dir().has("_vtab/x"));
    // A table only being built does not hold its name.
    ASSERT_TRUE(create_ctas_building_table(d.db(), "__rerazuder_ctas_build_1", "b", "q", two_columns()).has_value());
    auto beside = create_external_table(d.db(), external("__rerazuder_ctas_build_1"));
    EXPECT_TRUE(beside.has_value()) << beside.error().message();
}

TEST(ExternalTableRegistration, AFailingHookRegistersNothingButTheStaleStateIsGone) {
    DdlDatabase d;
    d.root().dir().mkdirs("_vtab/e");
    d.root().dir().write("_vtab/e/state.json", "{}");
    const Catalog before = d.catalog();
    const std::size_t log_size = d.log().size();
    auto refused =
        create_external_table(d.db(), external("e"), [] { return Result<void>(fail(Error::other("not now"))); });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "not now");
    EXPECT_EQ(d.catalog(), before);
    EXPECT_EQ(d.log().size(), log_size);
    EXPECT_TRUE(d.root().dir().has("_vtab"));
    EXPECT_FALSE(d.root().dir().has("_vtab/e"));
    // The abandoned epoch holds nothing back.
    auto registered = create_external_table(d.db(), external("e"));
    ASSERT_TRUE(registered.has_value()) << registered.error().message();
    EXPECT_EQ(external_table_created_epoch(*registered), d.core().data_version());
}

}  // namespace
}  // namespace rerazuder::core
