/*
 * Creates engine tables in their session, attached and historical forms over a single stored
 * table, then checks what each reports to the binder: schema, kind, principal binding and how it
 * classifies a filter. The last two tests replace table providers by name, once through a catalog
 * passed in and once through the session's own executor. They follow both the catalog and the
 * session's tables map, which is read under tables_mu. Every test starts from the same nine-column
 * table, whose column order the schema checks depend on.
 */
#include "query/src/providers/engine_table.h"

#include <gtest/gtest.h>

#include "core/include/security/authentication_mode.h"
#include "core/include/security/principal.h"
#include "core/include/security/read_security.h"
#include "core/include/ddl/table_drop.h"
#include "query/tests/providers/ir_builders.h"
#include "query/tests/providers/provider_fixture.h"

namespace rerazuder::query::providers {
namespace {

using namespace test;

class EngineTableTest : public ProviderDatabase {
protected:
    void SetUp() override {
        // Position i here is field i in the schema test, so inserting or reordering a column
        // shifts the expected types there.
        create("t", {column(1, "id", type(core::TypeKind::Int64), true), column(2, "d", type(core::TypeKind::Date32)),
                     column(3, "ts", type(core::TypeKind::TimestampNanos)), column(4, "u", type(core::TypeKind::Uuid)),
                     column(5, "j", type(core::TypeKind::Json)), column(6, "e", core::TypeId::embedding(3)),
                     column(7, "m", core::TypeId::decimal128(10, 2)), column(8, "s", type(core::TypeKind::Int16)),
                     column(9, "b", type(core::TypeKind::Bool))});
    }

    // User id 0 is the local user and any other id a named one; the principal test relies on that
    // split.
    static core::Principal principal(std::uint64_t user_id) {
        core::Principal out;
        out.user_id = user_id;
        out.username = user_id == 0 ? "local" : "someone";
        return out;
    }
};

TEST_F(EngineTableTest, ReportsEveryColumnNullableWithItsSqlType) {
    auto table = EngineTable::create(handle("t"), db(), "t", std::nullopt);
    ASSERT_TRUE(table.has_value());
    const plan::Schema& schema = (*table)->schema();
    ASSERT_EQ(schema.size(), 9u);
    for (std::size_t i = 0; i < schema.size(); ++i) {
        // Even id, the key column, must come out nullable.
        EXPECT_TRUE(schema.field(i).nullable) << i;
        EXPECT_EQ(schema.field(i).name, (*table)->table_schema().columns[i].name);
    }
    EXPECT_EQ(schema.field(0).type, plan::DataType::int64());
    // Dates and timestamps surface as plain integers, a UUID as 16 bytes and JSON as text. The
    // embedding keeps its length of 3, and the decimal its precision and scale of 10 and 2.
    EXPECT_EQ(schema.field(1).type, plan::DataType::int32());
    EXPECT_EQ(schema.field(2).type, plan::DataType::int64());
    EXPECT_EQ(schema.field(3).type, plan::DataType::fixed_size_binary(16));
    EXPECT_EQ(schema.field(4).type, plan::DataType::utf8());
    EXPECT_EQ(schema.field(5).type, plan::DataType::fixed_size_list_float32(3));
    EXPECT_EQ(schema.field(6).type, plan::DataType::decimal128(10, 2));
    EXPECT_EQ(schema.field(7).type, plan::DataType::int16());
    EXPECT_EQ(schema.field(8).type, plan::DataType::boolean());
    EXPECT_EQ((*table)->kind(), binder::RelationKind::EngineTable);
    EXPECT_EQ((*table)->name(), "t");
}

// The flag depends on both the principal and the database. Without authentication only a nonzero
// user id sets it; with authentication any bound principal does, and an absent one never does.
TEST_F(EngineTableTest, ReresolvesAPrincipalBoundToAUserOrUnderRequiredAuthentication) {
    const struct {
        std::optional<core::Principal> principal;
        bool expected;
    } open_cases[] = {{std::nullopt, false}, {principal(0), false}, {principal(4), true}};
    for (const auto& c : open_cases) {
        auto table = EngineTable::create(handle("t"), db(), "t", c.principal);
        ASSERT_TRUE(table.has_value());
        EXPECT_EQ((*table)->binding()->reresolve_principal, c.expected);
    }
    // This changes the database for the rest of the test, so the open cases have to run first. The
    // second loop creates its tables again under the new mode, and only the result for user 0
    // flips, from false to true.
    ASSERT_TRUE(core::enable_auth(*db(), "admin", "admin-pw").has_value());
    const struct {
        std::optional<core::Principal> principal;
        bool expected;
    } auth_cases[] = {{std::nullopt, false}, {principal(0), true}, {principal(4), true}};
    for (const auto& c : auth_cases) {
        auto table = EngineTable::create(handle("t"), db(), "t", c.principal);
        ASSERT_TRUE(table.has_value());
        EXPECT_EQ((*table)->binding()->reresolve_principal, c.expected);
    }
}

TEST_F(EngineTableTest, TheThreeFormsAndHowTheyClassify) {
    // The unbound form carries no TableBinding at all, yet its schema equals that of the session
    // form.
    auto unbound = EngineTable::create_unbound(handle("t"), db(), "att_t");
    ASSERT_TRUE(unbound.has_value());
    EXPECT_EQ((*unbound)->kind(), binder::RelationKind::AttachedTable);
    EXPECT_FALSE((*unbound)->binding().has_value());
    EXPECT_EQ((*unbound)->schema(), EngineTable::create(handle("t"), db(), "t", std::nullopt).value()->schema());

    auto pin = core::begin_snapshot(db()->core());
    ASSERT_TRUE(pin.has_value());
    // The read point is copied out before the pin is moved into the shared pointer below;
    // afterwards pin must not be read.
    const core::SnapshotStamp at = pin->read_point();
    TableBinding binding{"t", std::nullopt, db(), false};
    auto historical = EngineTable::create_as_of(
        handle("t"), HistoricalRead{at, std::make_shared<core::SnapshotPin>(std::move(*pin))}, binding,
        "__tervane_as_of_1");
    ASSERT_TRUE(historical.has_value());
    EXPECT_EQ((*historical)->kind(), binder::RelationKind::Historical);

    const plan::Expr key_eq = eq(col(0, of(plan::TypeKind::Int64)), int_lit(5));
    auto session = EngineTable::create(handle("t"), db(), "t", std::nullopt);
    ASSERT_TRUE(session.has_value());
    // One filter, id = 5, gets three answers: Inexact for the session table, Exact for the
    // attached one and Unsupported for the historical one. The form of the table decides, since
    // the columns and the filter are the same.
    EXPECT_EQ((*session)->classify(key_eq, 0), binder::FilterClass::Inexact);
    EXPECT_EQ((*unbound)->classify(key_eq, 0), binder::FilterClass::Exact);
    EXPECT_EQ((*historical)->classify(key_eq, 0), binder::FilterClass::Unsupported);
}

TEST_F(EngineTableTest, ReregistrationOfADroppedTableLeavesTheNameUnregistered) {
    binder::SessionCatalog catalog;
    auto session = open_sql_session(db());
    ASSERT_TRUE(session.has_value()) << to_string(session.error());
    ASSERT_TRUE(reregister_table_provider(catalog, **session, db(), "t").has_value());
    const binder::CatalogEntry* first = catalog.find_exact("t");
    ASSERT_NE(first, nullptr);
    // The serial is copied now because the next registration may replace the entry that first
    // points to. first is not used after that call.
    const std::uint64_t first_serial = first->serial;
    ASSERT_TRUE(reregister_table_provider(catalog, **session, db(), "t").has_value());
    ASSERT_NE(catalog.find_exact("t"), nullptr);
    // Registering the same name again must raise the serial, which tells the new entry from the
    // old one.
    EXPECT_GT(catalog.find_exact("t")->serial, first_serial);

    ASSERT_TRUE(core::drop_table(*db(), "t", false).has_value());
    auto again = reregister_table_provider(catalog, **session, db(), "t");
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(again.error().is(QueryError::Kind::Core));
    EXPECT_NE(to_string(again.error()).find("table t not found"), std::string::npos) << to_string(again.error());
    // The failed call leaves the name out of the catalog passed in, so no stale entry for the
    // dropped table can be found there. The session's own tables map is separate and still holds
    // t.
    EXPECT_EQ(catalog.find_exact("t"), nullptr);
    std::lock_guard lock((*session)->tables_mu);
    EXPECT_EQ((*session)->tables.count("t"), 1u);
}

TEST_F(EngineTableTest, ReregistrationThroughTheSessionsExecutor) {
    auto session = open_sql_session(db());
    ASSERT_TRUE(session.has_value()) << to_string(session.error());
    // The table is created after the session opened, so the entry checked below has to come from
    // the registration call.
    create("later", {column(1, "k", type(core::TypeKind::Int64), true)});
    ASSERT_TRUE(reregister_table_provider(**session, "later").has_value());
    {
        // The inner block releases tables_mu before the next registration call, which would
        // otherwise run with the lock held.
        std::lock_guard lock((*session)->tables_mu);
        EXPECT_EQ((*session)->tables.count("later"), 1u);
    }
    auto missing = reregister_table_provider(**session, "nowhere");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(to_string(missing.error()).find("table nowhere not found"), std::string::npos)
        << to_string(missing.error());
    std::lock_guard lock((*session)->tables_mu);
    // A name that was never a table must not leave an entry behind when its registration fails.
    EXPECT_EQ((*session)->tables.count("nowhere"), 0u);
}

}  // namespace
}  // namespace rerazuder::query::providers
