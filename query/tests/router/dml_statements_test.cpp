// UPDATE, DELETE, TRUNCATE and SELECT ... FOR UPDATE through the statement
// pipeline, over a real database and the SQLite executor: what they count,
// how an update commits, and how FOR UPDATE's row locks meet other sessions.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/include/database/catalog_access.h"
#include "core/include/database/snapshot_pin.h"
#include "core/include/database/table_handle.h"
#include "core/include/database/table_lookup.h"
#include "core/include/reads/visible_scan.h"
#include "core/include/ddl/catalog_commands.h"
#include "core/include/security/user_accounts.h"
#include "query/src/session/sql_session.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/session/query_control.h"
#include "query/src/session/statement_execution.h"
#include "query/src/session/statement_pipeline.h"
#include "query/tests/providers/provider_fixture.h"

namespace rerazuder::query {
namespace {

using providers::test::column;
using providers::test::type;

// Gives the tests a default session plus helpers that run a statement to its end and render the
// outcome as text. An empty string means success without a result batch, so comparing with it is
// how the tests require that a statement worked.
class DmlStatements : public providers::test::ProviderDatabase {
protected:
    // The session is opened before the insert because the rows are loaded through the same
    // statement path that the tests use. Their n values add up to 60, which the conflict test
    // relies on.
    void SetUp() override {
        create("items", {column(1, "id", type(core::TypeKind::Int64), true), column(2, "name", type(core::TypeKind::Bytes)),
                         column(3, "n", type(core::TypeKind::Int64))});
        create("a", {column(1, "id", type(core::TypeKind::Int64), true)});
        create("b", {column(1, "id", type(core::TypeKind::Int64), true)});
        session_ = open_session();
        ASSERT_EQ(shown("INSERT INTO items VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30)"), "");
    }

    std::shared_ptr<SqlSession> open_session() {
        auto session = open_sql_session(db());
        EXPECT_TRUE(session) << to_string(session.error());
        return *session;
    }

    // Registers a query, runs the statement under it and then closes the query. The registration
    // can carry a timeout, and the optional promise lets another thread get hold of the query
    // while this one is blocked.
    QueryResult<RecordBatches> run_in(const std::shared_ptr<SqlSession>& session, const std::string& text,
                                      QueryRegistration registration = {},
                                      std::promise<RegisteredQuery>* started = nullptr) {
        auto registered = register_query(*session->registry, session->observer, std::move(registration));
        EXPECT_TRUE(registered);
        // Handed over before execution starts: the statement may wait on a lock, and the other
        // thread needs the query in order to cancel it.
        if (started != nullptr) started->set_value(*registered);
        auto finished = execute_registered_statement(session, text, *registered);
        // A failed statement returns here, so the two closing steps below apply to successful ones
        // only.
        if (!finished) return fail(std::move(finished.error()));
        RecordBatches batches = finished->batches();
        // A successful statement is left in the serializing state. The helper stands in for the
        // reader of the results: it marks the query completed and then finishes its registration,
        // in that order.
        EXPECT_TRUE(finished->control()->transition(QueryState::Serializing, QueryState::Completed));
        EXPECT_TRUE(finished->complete_registered_query());
        return batches;
    }
    std::string shown_in(const std::shared_ptr<SqlSession>& session, const std::string& text) {
        auto result = run_in(session, text);
        if (!result) return "error: " + to_string(result.error());
        // Only the first batch is rendered, which suits the small results here. Rows are joined
        // with " | " and their values with commas.
        return result->empty() ? "" : providers::test::shown(*result->front());
    }
    std::string shown(const std::string& text) { return shown_in(session_, text); }
    std::string items() { return shown("SELECT id, name, n FROM items ORDER BY id"); }
    // Reads the counter of the default session, so statements run through another session do not
    // show up in it.
    std::int64_t changes() const { return session_->extended_state->last_changes.load(); }

    // The committed rows' ids, as the engine holds them.
    std::vector<std::uint64_t> row_ids(const std::string& table) {
        auto handle = core::table_handle(*db(), table);
        EXPECT_TRUE(handle);
        // The snapshot is pinned for the whole scan, and its read point decides which row versions
        // are visible. The lock on the table is held while the rows are collected.
        auto pin = core::begin_snapshot(db()->core());
        EXPECT_TRUE(pin);
        core::TableLockGuard guard = core::lock_table(*handle);
        auto rows = core::collect_visible_rows(guard.table(), pin->read_point(), core::unix_nanos_now());
        EXPECT_TRUE(rows);
        std::vector<std::uint64_t> out;
        for (const core::Row& row : *rows) out.push_back(row.row_id.value);
        return out;
    }

    std::shared_ptr<SqlSession> session_;
};

// The count belongs to the last statement and is set to 0 when nothing matches, rather than
// keeping the earlier value.
TEST_F(DmlStatements, TheyCountTheRowsTheyChange) {
    ASSERT_EQ(shown("UPDATE items SET n = 7 WHERE id >= 2"), "");
    EXPECT_EQ(changes(), 2);
    ASSERT_EQ(shown("UPDATE items SET n = 7 WHERE id = 99"), "");
    EXPECT_EQ(changes(), 0);
    ASSERT_EQ(shown("BEGIN"), "");
    ASSERT_EQ(shown("INSERT INTO items VALUES (4, 'd', 40)"), "");
    ASSERT_EQ(shown("UPDATE items SET name = 'z' WHERE n <> 10"), "");
    EXPECT_EQ(changes(), 3);  // two committed rows and the staged one
    // Row 4 exists only inside this transaction, yet deleting it counts as one change and it does
    // not appear after the commit.
    ASSERT_EQ(shown("DELETE FROM items WHERE id = 4"), "");
    EXPECT_EQ(changes(), 1);
    ASSERT_EQ(shown("COMMIT"), "");
    EXPECT_EQ(items(), "1,a,10 | 2,z,7 | 3,z,7");
    ASSERT_EQ(shown("INSERT INTO a VALUES (1), (2), (3)"), "");
    ASSERT_EQ(shown("INSERT INTO b VALUES (1), (2), (3), (4)"), "");
    ASSERT_EQ(shown("TRUNCATE a, b"), "");
    // One TRUNCATE over two tables reports their sum, 3 + 4 = 7.
    EXPECT_EQ(changes(), 7);
    // IF EXISTS turns the absent table into a success with no changes; without it the same name is
    // an error.
    ASSERT_EQ(shown("TRUNCATE IF EXISTS nosuch"), "");
    EXPECT_EQ(changes(), 0);
    EXPECT_EQ(shown("TRUNCATE nosuch"), "error: rerazuder error: not found: table nosuch not found");
}

// The second update of row 2 has to build on the staged version: n stays 12 while name becomes q.
// Row 4 is both inserted and updated before the commit and lands once, with 41.
TEST_F(DmlStatements, UpdatesInATransactionReplaceTheRowOnce) {
    ASSERT_EQ(shown("BEGIN"), "");
    ASSERT_EQ(shown("UPDATE items SET n = 12 WHERE id = 2"), "");
    ASSERT_EQ(shown("UPDATE items SET name = 'q' WHERE id = 2"), "");
    ASSERT_EQ(shown("INSERT INTO items VALUES (4, 'd', 40)"), "");
    ASSERT_EQ(shown("UPDATE items SET n = 41 WHERE id = 4"), "");
    ASSERT_EQ(shown("COMMIT"), "");
    EXPECT_EQ(items(), "1,a,10 | 2,q,12 | 3,c,30 | 4,d,41");
    // Four visible ids for four rows: no replaced version is left beside its successor, which a
    // query by id might not reveal.
    EXPECT_EQ(row_ids("items").size(), 4u);
}

TEST_F(DmlStatements, ATruncateInATransactionIsInvisibleToOthersUntilCommit) {
    auto other = open_session();
    ASSERT_EQ(shown("BEGIN"), "");
    ASSERT_EQ(shown("TRUNCATE items"), "");
    // The other session still counts the three committed rows while the truncate is only staged.
    EXPECT_EQ(shown_in(other, "SELECT count(*) FROM items"), "3");
    ASSERT_EQ(shown("COMMIT"), "");
    EXPECT_EQ(shown_in(other, "SELECT count(*) FROM items"), "0");
}

// The refused statements run inside a transaction, so it is their shape that is rejected and not
// the lack of BEGIN, which is tested at the end.
TEST_F(DmlStatements, RefusedForUpdateStatementsHoldNoLock) {
    const std::pair<const char*, const char*> refusals[] = {
        {"SELECT * FROM items, a FOR UPDATE", "FOR UPDATE currently supports a single base table"},
        {"SELECT 1 FOR UPDATE", "FOR UPDATE currently supports a single base table"},
        {"SELECT id FROM items UNION SELECT id FROM a FOR UPDATE", "FOR UPDATE requires a simple SELECT"},
        {"SELECT * FROM (SELECT * FROM items) s FOR UPDATE", "FOR UPDATE requires a base table (not a subquery)"},
    };
    for (const auto& [text, error] : refusals) {
        ASSERT_EQ(shown("BEGIN"), "");
        EXPECT_EQ(shown(text), std::string("error: schema error: ") + error) << text;
        // The check comes before the ROLLBACK, which would release a lock and hide that one had
        // been taken.
        EXPECT_TRUE(db()->core().lock_manager()->idle()) << text;
        ASSERT_EQ(shown("ROLLBACK"), "");
    }
    ASSERT_EQ(shown("BEGIN"), "");
    // FOR SHARE is accepted and returns its row but takes no row lock, in contrast to FOR UPDATE
    // two statements later.
    EXPECT_EQ(shown("SELECT id FROM items WHERE id = 2 FOR SHARE"), "2");
    EXPECT_TRUE(db()->core().lock_manager()->idle());
    EXPECT_EQ(shown("SELECT id FROM items WHERE id = 2 FOR UPDATE"), "2");
    EXPECT_FALSE(db()->core().lock_manager()->idle());
    ASSERT_EQ(shown("ROLLBACK"), "");
    // Row locks last until the transaction ends, not just until their statement does.
    EXPECT_TRUE(db()->core().lock_manager()->idle());
    EXPECT_EQ(shown("SELECT id FROM items FOR UPDATE"),
              "error: schema error: FOR UPDATE requires an open transaction (BEGIN)");
    EXPECT_TRUE(db()->core().lock_manager()->idle());
}

// The default session locks row 1 and keeps it locked while the other session asks for the whole
// table, so that request has to wait. Three endings of the wait are tried in turn.
TEST_F(DmlStatements, ASecondForUpdateWaitsUntilItsDeadlineOrCancellation) {
    auto other = open_session();
    ASSERT_EQ(shown("BEGIN"), "");
    ASSERT_EQ(shown("SELECT id FROM items WHERE id = 1 FOR UPDATE"), "1");
    ASSERT_EQ(shown_in(other, "BEGIN"), "");
    // The deadline ends the wait.
    QueryRegistration short_wait;
    // Long enough for the statement to reach the lock and short enough to keep the test quick;
    // nothing releases the lock in that time.
    short_wait.timeout = std::chrono::milliseconds(100);
    auto timed = run_in(other, "SELECT id FROM items FOR UPDATE", short_wait);
    ASSERT_FALSE(timed);
    EXPECT_TRUE(timed.error().is(QueryError::Kind::DeadlineExceeded)) << to_string(timed.error());
    // The failed statement leaves its transaction open, so it is ended here before the next BEGIN.
    ASSERT_EQ(shown_in(other, "ROLLBACK"), "");
    // So does a cancellation.
    ASSERT_EQ(shown_in(other, "BEGIN"), "");
    std::promise<RegisteredQuery> started;
    // The statement blocks its thread, so it runs on one of its own while this thread cancels it.
    auto waiting = std::async(std::launch::async, [&] {
        return run_in(other, "SELECT id FROM items FOR UPDATE", {}, &started);
    });
    // Blocks until the helper has registered the query, so the loop below has a control to watch.
    const RegisteredQuery query = started.get_future().get();
    // Waits for the query to leave planning, so that the cancellation meets a statement that is
    // already running.
    while (query.control->state() == QueryState::Queued || query.control->state() == QueryState::Planning) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // No state marks the lock wait itself, so a short pause gives the statement time to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(query.control->request_cancel(core::CancellationReason::ClientRequest), CancelOutcome::Accepted);
    auto cancelled = waiting.get();
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is(QueryError::Kind::QueryCancelled)) << to_string(cancelled.error());
    ASSERT_EQ(shown_in(other, "ROLLBACK"), "");
    // Once the first transaction ends, the second one's locks are granted.
    ASSERT_EQ(shown_in(other, "BEGIN"), "");
    auto granted = std::async(std::launch::async, [&] { return shown_in(other, "SELECT count(*) FROM items FOR UPDATE"); });
    // Gives the statement time to start waiting, so that the COMMIT is what lets it go on.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(shown("COMMIT"), "");
    // The count covers all three rows, including the one that had been locked.
    EXPECT_EQ(granted.get(), "3");
    ASSERT_EQ(shown_in(other, "COMMIT"), "");
    EXPECT_TRUE(db()->core().lock_manager()->idle());
}

// The transaction stages a change to three rows, and another session then commits a change to one
// of them. The error names the engine's row number and not the id column: the row with id 2 is row
// 1 here.
TEST_F(DmlStatements, AConflictInsideAManyRowUpdateNamesItsRowAndLandsNothing) {
    auto writer = open_session();
    ASSERT_EQ(shown("BEGIN"), "");
    ASSERT_EQ(shown("UPDATE items SET n = 5 WHERE id >= 1"), "");
    ASSERT_EQ(shown_in(writer, "UPDATE items SET n = 21 WHERE id = 2"), "");
    EXPECT_EQ(shown("COMMIT"),
              "error: rerazuder error: transaction conflict: row 1 of items was changed by another transaction");
    ASSERT_EQ(shown("ROLLBACK"), "");
    // The sum is 10 + 21 + 30 = 61, that is the other session's value and two untouched rows. Had
    // any staged row landed, its 5 would have lowered the sum.
    EXPECT_EQ(shown("SELECT sum(n) FROM items"), "61");
}

// Holding a row lock does not protect a later update by the same transaction. The conflict is
// found when it commits, and the value that committed first, 21, remains.
TEST_F(DmlStatements, AWriterDoesNotWaitAndTheLockersLaterWriteFailsAtCommit) {
    auto writer = open_session();
    ASSERT_EQ(shown("BEGIN"), "");
    ASSERT_EQ(shown("SELECT id FROM items WHERE id = 2 FOR UPDATE"), "2");
    ASSERT_EQ(shown("UPDATE items SET n = 22 WHERE id = 2"), "");
    // Row locks exclude only other FOR UPDATEs: this commits at once.
    ASSERT_EQ(shown_in(writer, "UPDATE items SET n = 21 WHERE id = 2"), "");
    EXPECT_EQ(shown("COMMIT"),
              "error: rerazuder error: transaction conflict: row 1 of items was changed by another transaction");
    ASSERT_EQ(shown("ROLLBACK"), "");
    EXPECT_EQ(shown("SELECT n FROM items WHERE id = 2"), "21");
    EXPECT_TRUE(db()->core().lock_manager()->idle());
}

// The role grants UPDATE and DELETE on items but not SELECT, and both statements have to be
// refused for that reason even though neither reads rows for the user.
TEST_F(DmlStatements, UpdateAndDeleteNeedSelectBesideTheirOwnPermission) {
    ASSERT_TRUE(core::create_user(*db(), "writer", "writer-pw").has_value());
    ASSERT_TRUE(core::create_role(*db(), "writes").has_value());
    ASSERT_TRUE(core::grant_permission(*db(), "writes", core::Permission::update("items")).has_value());
    ASSERT_TRUE(core::grant_permission(*db(), "writes", core::Permission::delete_rows("items")).has_value());
    ASSERT_TRUE(core::grant_role(*db(), "writer", "writes").has_value());
    std::optional<core::Principal> writer;
    // The principal is built from the catalog after the grants above, so it reflects them; one
    // built earlier would lack the role. It is copied out of the callback because the session
    // needs it afterwards.
    db()->core().catalog().read([&](const core::Catalog& catalog) {
        for (const core::UserEntry& user : catalog.users) {
            if (user.username == "writer") writer = core::build_principal(user, catalog.roles);
        }
    });
    ASSERT_TRUE(writer);
    session_->principal = writer;
    for (const char* text : {"UPDATE items SET n = 1", "DELETE FROM items"}) {
        const std::string refused = shown(text);
        EXPECT_EQ(refused, "error: rerazuder error: permission denied: principal \"writer\" lacks SELECT ON items") << text;
    }
    // Without a principal the session is unrestricted again, as in the other tests, so the final
    // read can show that the refused statements changed nothing.
    session_->principal.reset();
    EXPECT_EQ(items(), "1,a,10 | 2,b,20 | 3,c,30");
}

}  // namespace
}  // namespace rerazuder::query
