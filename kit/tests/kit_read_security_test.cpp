// Reads made for the caller pass the engine's read gates; reads that decide
// a write see the stored row.

#include <gtest/gtest.h>

#include "core/src/database/catalog_commands.h"
#include "core/src/database/security_catalog_replacement.h"
#include "core/src/database/user_accounts.h"
#include "kit/tests/kit_test_support.h"

namespace rerazuder::kit {
namespace {

using testing::object;
using testing::shown;
using testing::value;

Schema docs_schema() {
    Table docs = testing::table(1, "docs", {testing::column(1, "id"), testing::column(2, "owner", StorageType::Text)});
    docs.primary_key = {"id"};
    auto schema = Schema::from_tables({docs});
    EXPECT_TRUE(schema.has_value());
    return schema.value_or(Schema{});
}

core::SecurityCatalog own_rows_only() {
    core::RowPolicy policy;
    policy.name = "own_rows";
    policy.table = "docs";
    policy.command = core::PolicyCommand::Select;
    policy.permissive = true;
    policy.using_ = core::SecurityExpr::column_eq_current_user(2);
    core::SecurityCatalog security;
    security.rls_tables = {"docs"};
    security.policies = {policy};
    return security;
}

class KitReadSecurityTest : public testing::KitDatabaseFixture {};

TEST_F(KitReadSecurityTest, PrincipalUnderARowPolicyReadsOnlyItsRows) {
    {
        auto admin = KitDatabase::create_with_credentials(db_path(), docs_schema(), "admin", "admin-pw");
        ASSERT_TRUE(admin) << admin.error().text();
        const core::Database& engine = *(*admin)->engine();
        ASSERT_TRUE(core::create_role(engine, "reader"));
        ASSERT_TRUE(core::grant_permission(engine, "reader", core::Permission::select("docs")));
        for (const char* name : {"dave", "erin"}) {
            ASSERT_TRUE(core::create_user(engine, name, "pw"));
            ASSERT_TRUE(core::grant_role(engine, name, "reader"));
        }
        auto secured = core::set_security_policy(engine, own_rows_only());
        ASSERT_TRUE(secured) << secured.error().message();
        commit_rows(**admin, "docs", {R"({"id": 1, "owner": "dave"})", R"({"id": 2, "owner": "erin"})"});
    }
    auto dave = KitDatabase::open_with_credentials(db_path(), "dave", "pw");
    ASSERT_TRUE(dave) << dave.error().text();
    KitTransaction txn = (*dave)->begin();
    auto rows = txn.table_rows("docs");
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_EQ(shown(*rows), (std::vector<std::string>{R"({"id":1,"owner":"dave"})"}));

    auto erins = txn.get_by_pk("docs", value("2"));
    ASSERT_TRUE(erins) << erins.error().text();
    EXPECT_FALSE(erins->has_value());
    auto filtered = txn.rows_where("docs", {core::QueryCondition{core::QueryCondition::IsNotNull{2}}});
    ASSERT_TRUE(filtered) << filtered.error().text();
    EXPECT_EQ(filtered->size(), 1u);

    // A duplicate-key check still sees the stored row.
    auto exists = txn.pk_exists("docs", PrimaryKeyMap{{"id", value("2")}});
    ASSERT_TRUE(exists) << exists.error().text();
    EXPECT_TRUE(*exists);
    std::move(txn).rollback();
}

}  // namespace
}  // namespace rerazuder::kit
