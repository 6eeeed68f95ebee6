#include "query/src/sqlite/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/include/expected.h"
#include "query/src/session/query_control.h"
#include "query/tests/support/query_fixtures.h"

namespace rerazuder::query {
namespace {

std::unique_ptr<SqliteConnection> open_connection() {
    auto connection = SqliteConnection::open();
    EXPECT_TRUE(connection.has_value());
    return std::move(*connection);
}

TEST(SqliteConnection, HardeningReadsBack) {
    auto connection = open_connection();
    const ConnectionHardening state = connection->hardening();
    EXPECT_FALSE(state.dqs_dml);
    EXPECT_FALSE(state.dqs_ddl);
    EXPECT_TRUE(state.defensive);
    EXPECT_FALSE(state.trusted_schema);
    EXPECT_FALSE(state.triggers);
    EXPECT_FALSE(state.views);
    EXPECT_FALSE(state.load_extension);
    EXPECT_EQ(state.attached_limit, 0);
    EXPECT_EQ(state.length_limit, 67'108'864);
    EXPECT_EQ(state.temp_store, 2);
}

// Even text that passes the authorizer cannot reach what hardening removed.
TEST(SqliteConnection, RemovedFacilitiesStayUnreachable) {
    auto connection = open_connection();
    struct Case {
        const char* sql;
        const char* message;
    };
    const Case cases[] = {
        {"CREATE VIRTUAL TABLE temp.f USING fts5(a)", "no such module: fts5"},
        {"CREATE VIRTUAL TABLE temp.r USING rtree(id, a, b)", "no such module: rtree"},
        {"SELECT fts3_tokenizer('simple')", "fts3_tokenizer is not supported"},
        {"SELECT fts3_tokenizer('simple', x'00')", "fts3_tokenizer is not supported"},
        {"SELECT \"misspelt\"", "no such column: misspelt"},
        {"ATTACH ':memory:' AS other", "too many attached databases - max 0"},
        {"SELECT load_extension('/tmp/x.so')", "not authorized"},
        {"SELECT zeroblob(67108865)", "string or blob too big"},
    };
    for (const Case& c : cases) {
        auto result = connection->run_internal(c.sql);
        ASSERT_FALSE(result.has_value()) << c.sql;
        EXPECT_TRUE(result.error().is(QueryError::Kind::QueryEngine)) << c.sql;
        EXPECT_EQ(result.error().text(), c.message) << c.sql;
    }
}

TEST(SqliteConnection, AnAuthorizerDenialIsAnInvariantFailure) {
    auto connection = open_connection();
    const char* texts[] = {"PRAGMA user_version", "SELECT upper('a')",
                           "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x FROM c) SELECT x FROM c",
                           "SELECT * FROM sqlite_master"};
    for (const char* text : texts) {
        EXPECT_THROW((void)connection->prepare(text, false, nullptr), platform::InvariantFailure) << text;
    }
    // The connection stays usable and the denial is not reported twice.
    auto fine = connection->prepare("SELECT count(*)", false, nullptr);
    ASSERT_TRUE(fine.has_value());
    sqlite3_finalize(*fine);
}

TEST(SqliteConnection, TranslatedShapesPassTheAuthorizer) {
    auto connection = open_connection();
    const char* text =
        "WITH \"rz$m0\" AS MATERIALIZED (SELECT 1 AS c0 UNION ALL SELECT 2) "
        "SELECT count(*), sum(c0), min(c0), row_number() OVER (ORDER BY c0) FROM \"rz$m0\"";
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(connection->db(), text, -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(connection->db());
    EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(statement, 0), 2);
    sqlite3_finalize(statement);
}

// The progress handler turns the running query's cancellation into the
// checkpoint's own error, passed through the pending slot unchanged.
TEST(SqliteConnection, TheProgressHandlerEndsAStatementWithTheCheckpointsError) {
    test::RegistryFixture fixture;
    RegisteredQuery query = fixture.add_id(test::id_of(7));
    auto connection = open_connection();
    query.control->request_cancel(core::CancellationReason::ClientRequest);
    SqliteConnection::Running running(*connection, query);
    auto result = connection->run_internal(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(result.error().is(QueryError::Kind::QueryCancelled)) << to_string(result.error());
    EXPECT_EQ(result.error().as<QueryCancelled>()->reason, core::CancellationReason::ClientRequest);
    EXPECT_FALSE(connection->pending().holds());
}

TEST(SqliteErrors, DemanglingLeavesNoInternalName) {
    const Demangler names = [](std::string_view word) -> std::optional<std::string> {
        if (word == "rz$t3") return "orders";
        if (word == "c1") return "price";
        return std::nullopt;
    };
    EXPECT_EQ(demangle_message("no such column: rz$t3.c1", names), "no such column: orders.price");
    EXPECT_EQ(demangle_message("misuse of rz$ref near \"rz$m2\"", names), "misuse of <internal> near \"<internal>\"");
    EXPECT_EQ(demangle_message("c10 is c1", names), "c10 is price");
}

TEST(SqliteErrors, ThePendingErrorWinsAndMemoryIsAResourceLimit) {
    PendingError pending;
    pending.put(QueryError::query_engine("first"));
    pending.put(QueryError::query_engine("second"));
    QueryError raised = sqlite_failure(nullptr, SQLITE_ERROR, pending, nullptr);
    EXPECT_EQ(raised.text(), "first");
    EXPECT_FALSE(pending.holds());
    QueryError memory = sqlite_failure(nullptr, SQLITE_NOMEM, pending, nullptr);
    ASSERT_TRUE(memory.is(QueryError::Kind::Core));
    EXPECT_EQ(memory.core_error().kind(), core::ErrorKind::ResourceLimitExceeded);
    EXPECT_NE(to_string(memory).find("SQL executor memory"), std::string::npos);
}

}  // namespace
}  // namespace rerazuder::query
