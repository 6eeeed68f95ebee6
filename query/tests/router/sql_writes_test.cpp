// INSERT and SQL transaction control through the statement pipeline, over a
// real database and the SQLite executor; transactions stage into the
// in-memory staging double.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/include/database/transaction_locks.h"
#include "core/include/ddl/index_creation.h"
#include "core/include/ddl/table_creation.h"
#include "core/include/ddl/table_drop.h"
#include "platform/include/json.h"
#include "query/src/parser/parser.h"
#include "query/src/router/sql_write_completion.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/session/query_control.h"
#include "query/src/session/statement_execution.h"
#include "query/src/session/statement_pipeline.h"
#include "query/tests/providers/provider_fixture.h"
#include "query/tests/router/staging_double.h"

namespace rerazuder::query {
namespace {

using providers::test::column;
using providers::test::type;

// Runs a callback at one observer event (once), else only counts.
class Observer final : public core::SqlExecutionObserver {
public:
    void notify(std::uint8_t event) override {
        if (event == at && action) {
            auto run = std::move(action);
            action = nullptr;
            run();
        }
    }
    std::uint8_t at = 0;
    std::function<void()> action;
};

class SqlWrites : public providers::test::ProviderDatabase {
protected:
    void SetUp() override {
        create("items", {column(1, "id", type(core::TypeKind::Int64), true), column(2, "name", type(core::TypeKind::Bytes)),
                         column(3, "n", type(core::TypeKind::Int64))});
        create("colors", {column(1, "id", type(core::TypeKind::Int64), true),
                          column(2, "c", core::TypeId::enumeration({"red", "green"}))});
        session_ = open_session();
    }

    std::shared_ptr<SqlSession> open_session() {
        auto session = open_sql_session(db());
        EXPECT_TRUE(session) << to_string(session.error());
        (*session)->new_staged_operations = staging_.factory();
        (*session)->observer.install(observer_);
        return *session;
    }

    QueryResult<RecordBatches> run_in(const std::shared_ptr<SqlSession>& session, const std::string& text) {
        auto registered = register_query(*session->registry, session->observer, QueryRegistration{});
        EXPECT_TRUE(registered);
        last_ = *registered;
        auto finished = execute_registered_statement(session, text, *last_);
        if (!finished) return fail(std::move(finished.error()));
        RecordBatches batches = finished->batches();
        EXPECT_TRUE(finished->control()->transition(QueryState::Serializing, QueryState::Completed));
        EXPECT_TRUE(finished->complete_registered_query());
        return batches;
    }
    // "" for success without rows, the rows as text, or "error: " + text.
    std::string shown_in(const std::shared_ptr<SqlSession>& session, const std::string& text) {
        auto result = run_in(session, text);
        if (!result) return "error: " + to_string(result.error());
        return result->empty() ? "" : providers::test::shown(*result->front());
    }
    std::string shown(const std::string& text) { return shown_in(session_, text); }
    std::string items() { return shown("SELECT id, name, n FROM items ORDER BY id"); }
    std::string items_from(const std::shared_ptr<SqlSession>& session) {
        return shown_in(session, "SELECT id, name, n FROM items ORDER BY id");
    }
    StagedOperations::Marks marks() {
        std::lock_guard lock(session_->transaction_mu);
        return session_->transaction.staged ? session_->transaction.staged->marks() : StagedOperations::Marks{};
    }
    bool aborted() {
        std::lock_guard lock(session_->transaction_mu);
        return session_->transaction.aborted;
    }

    test::StagingMaker staging_;
    std::shared_ptr<Observer> observer_ = std::make_shared<Observer>();
    std::shared_ptr<SqlSession> session_;
    std::optional<RegisteredQuery> last_;
};

TEST_F(SqlWrites, InsertWritesLiteralRowsAndRefusesWhatItCannotStore) {
    EXPECT_EQ(shown("INSERT INTO items (id, name, n) VALUES (1, 'a', 10), (2, 'b', NULL)"), "");
    EXPECT_EQ(shown("INSERT INTO \"items\" VALUES (3, 'c', -4)"), "");
    EXPECT_EQ(items(), "1,a,10 | 2,b,null | 3,c,-4");
    const std::pair<const char*, const char*> refusals[] = {
        {"INSERT INTO items VALUES (3)", "schema error: INSERT has 1 values for 3 columns"},
        {"INSERT INTO items DEFAULT VALUES", "schema error: INSERT has 0 values for 3 columns"},
        {"INSERT INTO items SELECT 1, 'x', 2",
         "schema error: INSERT currently supports VALUES rows, not INSERT ... SELECT"},
        {"INSERT INTO items VALUES (9, 'x', 1) RETURNING id", "schema error: INSERT RETURNING is not supported"},
        {"INSERT INTO s.items VALUES (9, 'x', 1)", "schema error: only unqualified object names are supported: s.items"},
        {"INSERT INTO items VALUES ((5), 'x', 1)", "schema error: INSERT values must be literals, got (5)"},
        {"INSERT INTO items VALUES (9, 'x', 4.2)", "schema error: value Float64(4.2) cannot be stored in Int64"},
        {"INSERT INTO items VALUES ('7', 'x', 1)", "schema error: value Bytes([55]) cannot be stored in Int64"},
        {"INSERT INTO items (id, nope) VALUES (9, 1)", "schema error: unknown column nope"},
        {"INSERT INTO colors VALUES (1, 'Red')",
         "schema error: 'Red' is not a valid ENUM variant (allowed: [\"red\", \"green\"])"},
        {"INSERT INTO items VALUES (9, 'x', 1), (10, 'y', 2), (11, 'z', 'three')",
         "schema error: value Bytes([116, 104, 114, 101, 101]) cannot be stored in Int64"},
    };
    for (const auto& [text, error] : refusals) EXPECT_EQ(shown(text), std::string("error: ") + error) << text;
    // Nothing of a refused statement landed, its first rows included.
    EXPECT_EQ(items(), "1,a,10 | 2,b,null | 3,c,-4");
    EXPECT_EQ(shown("INSERT INTO colors VALUES (1, 'red')"), "");
    EXPECT_EQ(shown("SELECT id, c FROM colors"), "1,red");
}

TEST_F(SqlWrites, ChangeCountersCountEveryRowOnce) {
    ExtendedSqlState& state = *session_->extended_state;
    ASSERT_EQ(shown("INSERT INTO items VALUES (1, 'a', 1), (2, 'b', 2)"), "");
    EXPECT_EQ(state.last_changes.load(), 2);
    EXPECT_EQ(state.total_changes.load(), 2);
    EXPECT_EQ(state.last_insert_rowid.load(), 2);
    ASSERT_EQ(shown("BEGIN"), "");
    ASSERT_EQ(shown("INSERT INTO items VALUES (3, 'c', 3), (4, 'd', 4), (5, 'e', 5)"), "");
    // Counted when staged...
    EXPECT_EQ(state.last_changes.load(), 3);
    EXPECT_EQ(state.total_changes.load(), 5);
    ASSERT_EQ(shown("COMMIT"), "");
    // ... and not again at COMMIT, which reports the transaction's rows.
    EXPECT_EQ(state.last_changes.load(), 3);
    EXPECT_EQ(state.total_changes.load(), 5);
    EXPECT_EQ(state.last_insert_rowid.load(), 5);
    // A statement that stages nothing clears only the last count.
    ASSERT_EQ(shown("INSERT INTO items VALUES (1, 'z', 0) ON CONFLICT (id) DO NOTHING"), "");
    EXPECT_EQ(state.last_changes.load(), 0);
    EXPECT_EQ(state.total_changes.load(), 5);
}

TEST_F(SqlWrites, UpsertsReadTheTransactionsOwnRows) {
    ASSERT_EQ(shown("INSERT INTO items VALUES (1, 'a', 1)"), "");
    // Outside a transaction: the committed row is updated once.
    ASSERT_EQ(shown("INSERT INTO items VALUES (1, 'x', 5) ON CONFLICT (id) DO UPDATE SET n = excluded.n"), "");
    EXPECT_EQ(items(), "1,a,5");
    ASSERT_EQ(shown("BEGIN"), "");
    ASSERT_EQ(shown("INSERT INTO items VALUES (6, 'f', 6)"), "");
    ASSERT_EQ(shown("INSERT INTO items VALUES (6, 'g', 7) ON CONFLICT (id) DO UPDATE SET n = excluded.n"), "");
    ASSERT_EQ(shown("INSERT INTO items VALUES (7, 'h', 8)"), "");
    ASSERT_EQ(shown("INSERT INTO items VALUES (7, 'i', 9) ON CONFLICT (id) DO NOTHING"), "");
    // A committed row changed inside the transaction is seen as changed.
    ASSERT_EQ(shown("INSERT INTO items VALUES (1, 'y', 0) ON CONFLICT (id) DO UPDATE SET name = 'b'"), "");
    ASSERT_EQ(shown("INSERT INTO items VALUES (1, 'y', 0) ON CONFLICT (id) DO UPDATE SET n = excluded.n"), "");
    ASSERT_EQ(shown("COMMIT"), "");
    EXPECT_EQ(items(), "1,b,0 | 6,f,7 | 7,h,8");
}

TEST_F(SqlWrites, AStatementFailingInATransactionLeavesTheStagingAsItWas) {
    ASSERT_EQ(shown("BEGIN"), "");
    ASSERT_EQ(shown("INSERT INTO items VALUES (1, 'a', 1)"), "");
    const StagedOperations::Marks before = marks();
    // The last row fails while the rows are evaluated.
    EXPECT_EQ(shown("INSERT INTO items VALUES (2, 'b', 2), (3, 'c', 'x')"),
              "error: schema error: value Bytes([120]) cannot be stored in Int64");
    EXPECT_EQ(marks(), before);
    EXPECT_TRUE(aborted());
    ASSERT_EQ(shown("ROLLBACK TO SAVEPOINT nosuch"), "error: no savepoint named 'nosuch'");
    ASSERT_EQ(shown("ROLLBACK"), "");
    ASSERT_EQ(shown("BEGIN"), "");
    ASSERT_EQ(shown("INSERT INTO items VALUES (1, 'a', 1)"), "");
    ASSERT_EQ(shown("COMMIT"), "");
    EXPECT_EQ(items(), "1,a,1");
}

TEST_F(SqlWrites, AStatementWhoseAppendFailsTakesNoneOfItsOperationsIn) {
    ASSERT_EQ(shown("BEGIN"), "");
    ASSERT_EQ(shown("INSERT INTO items VALUES (1, 'a', 1)"), "");
    test::StagingDouble& staging = *staging_.last;
    // The third operation of the next statement is refused by the staging.
    staging.refuse_at = staging.appended + 2;
    auto query = register_query(*session_->registry, session_->observer, QueryRegistration{});
    ASSERT_TRUE(query);
    ASSERT_TRUE(query->control->transition(QueryState::Queued, QueryState::Planning));
    ASSERT_TRUE(query->control->transition(QueryState::Planning, QueryState::Executing));
    StatementOps ops;
    for (std::int64_t id = 2; id <= 4; ++id) ops.push_back(core::PendingSqlPut{"items", {{1, core::Value::int64(id)}}});
    const std::vector<core::PendingSqlOp> kept = staging.ops;
    auto finished = finish_sql_write(*session_, WriteTarget{db(), executor_external_table_refresh()}, ops, 3,
                                     std::nullopt, *query);
    ASSERT_FALSE(finished);
    EXPECT_EQ(to_string(finished.error()), "invalid query state: staged SQL transaction bytes");
    EXPECT_EQ(staging.ops, kept);
    EXPECT_EQ(session_->extended_state->total_changes.load(), 1);
}

TEST_F(SqlWrites, TransactionControlAnswersAsTheSessionStands) {
    const std::pair<const char*, const char*> steps[] = {
        {"COMMIT", ""},
        {"ROLLBACK", ""},
        {"SAVEPOINT a", "error: no SQL transaction is open"},
        {"BEGIN ISOLATION LEVEL READ UNCOMMITTED",
         "error: schema error: READ UNCOMMITTED is not supported; core implements READ COMMITTED, REPEATABLE READ, "
         "and SERIALIZABLE"},
        {"BEGIN READ ONLY", "error: schema error: transaction access modes (READ ONLY / READ WRITE) are not supported"},
        {"BEGIN ISOLATION LEVEL SERIALIZABLE, ISOLATION LEVEL SNAPSHOT",
         "error: schema error: a transaction statement carries at most one isolation level"},
        {"BEGIN", ""},
        {"INSERT INTO items VALUES (1, 'a', 1)", ""},
        // A BEGIN inside a transaction leaves it as it was...
        {"BEGIN", "error: schema error: a SQL transaction is already open"},
        {"INSERT INTO items VALUES (2, 'b', 2)", ""},
        // ...another failed statement aborts it: only ROLLBACK runs now.
        {"INSERT INTO items VALUES (3)", "error: schema error: INSERT has 1 values for 3 columns"},
        {"COMMIT", "error: transaction is aborted; ROLLBACK or ROLLBACK TO SAVEPOINT is required"},
        {"ROLLBACK AND CHAIN", "error: schema error: ROLLBACK AND CHAIN is not supported"},
        {"ROLLBACK", ""},
        {"BEGIN", ""},
        {"COMMIT AND CHAIN", "error: schema error: COMMIT AND CHAIN is not supported"},
        {"ROLLBACK", ""},
    };
    for (const auto& [text, expected] : steps) EXPECT_EQ(shown(text), expected) << text;
    EXPECT_EQ(items(), "");
}

TEST_F(SqlWrites, SavepointsFoldUnquotedNamesAndReleaseTheNewest) {
    ASSERT_EQ(shown("BEGIN"), "");
    ASSERT_EQ(shown("SAVEPOINT a"), "");
    ASSERT_EQ(shown("INSERT INTO items VALUES (1, 'a', 1)"), "");
    ASSERT_EQ(shown("SAVEPOINT A"), "");
    ASSERT_EQ(shown("INSERT INTO items VALUES (2, 'b', 2)"), "");
    ASSERT_EQ(shown("SAVEPOINT \"Q\""), "");
    ASSERT_EQ(shown("RELEASE SAVEPOINT a"), "");
    {
        std::lock_guard lock(session_->transaction_mu);
        ASSERT_EQ(session_->transaction.savepoints.size(), 1u);
    }
    // The first a is left: rolling back to it drops both rows' successor.
    ASSERT_EQ(shown("ROLLBACK TO SAVEPOINT a"), "");
    ASSERT_EQ(shown("ROLLBACK TO a"), "");
    // A quoted name keeps its case: q names nothing.
    ASSERT_EQ(shown("SAVEPOINT \"Q\""), "");
    EXPECT_EQ(shown("RELEASE SAVEPOINT q"), "error: no savepoint named 'q'");
    ASSERT_EQ(shown("ROLLBACK TO SAVEPOINT \"Q\""), "");
    ASSERT_EQ(shown("RELEASE SAVEPOINT \"Q\""), "");
    ASSERT_EQ(shown("COMMIT"), "");
    EXPECT_EQ(items(), "");
}

TEST_F(SqlWrites, AnotherSessionSeesNothingUntilCommit) {
    auto other = open_session();
    ASSERT_EQ(shown("BEGIN"), "");
    ASSERT_EQ(shown("INSERT INTO items VALUES (1, 'a', 1)"), "");
    EXPECT_EQ(items_from(other), "");
    ASSERT_EQ(shown("COMMIT"), "");
    EXPECT_EQ(items_from(other), "1,a,1");
}

TEST_F(SqlWrites, ACommitWhoseReplayFailsAbortsUntilRolledBack) {
    create("gone", {column(1, "id", type(core::TypeKind::Int64), true)});
    ASSERT_EQ(shown("BEGIN"), "");
    ASSERT_EQ(shown("INSERT INTO items VALUES (1, 'a', 1)"), "");
    ASSERT_EQ(shown("SAVEPOINT p"), "");
    ASSERT_EQ(shown("INSERT INTO gone VALUES (1)"), "");
    ASSERT_TRUE(core::drop_table(*db(), "gone", false));
    EXPECT_TRUE(shown("COMMIT").starts_with("error: ")) << shown("SELECT 1");
    EXPECT_TRUE(aborted());
    EXPECT_EQ(shown("COMMIT"), "error: transaction is aborted; ROLLBACK or ROLLBACK TO SAVEPOINT is required");
    EXPECT_EQ(shown("SELECT 1 AS x"), "error: transaction is aborted; ROLLBACK or ROLLBACK TO SAVEPOINT is required");
    ASSERT_EQ(shown("ROLLBACK TO SAVEPOINT p"), "");
    EXPECT_FALSE(aborted());
    ASSERT_EQ(shown("COMMIT"), "");
    EXPECT_EQ(items(), "1,a,1");
}

TEST_F(SqlWrites, SerializableWritesNeedTheDatabasePrincipal) {
    // A principal of its own, not bound to a catalog user, allowed anything.
    core::Principal stranger;
    stranger.username = "tool";
    stranger.is_admin = true;
    session_->principal = stranger;
    ASSERT_EQ(shown("SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"), "");
    // Outside a transaction too: the level governs autocommitted writes.
    EXPECT_EQ(shown("INSERT INTO items VALUES (1, 'a', 1)"),
              "error: invalid query state: SERIALIZABLE SQL transactions require the session principal to be the "
              "database principal");
    session_->principal.reset();
    ASSERT_EQ(shown("INSERT INTO items VALUES (1, 'a', 1)"), "");
    EXPECT_EQ(items(), "1,a,1");
}

TEST_F(SqlWrites, ADurableCommitWhoseStateChangeFailsGivesItsLocksBack) {
    constexpr std::uint64_t kOwner = 4242;
    ASSERT_EQ(shown("BEGIN"), "");
    ASSERT_EQ(shown("INSERT INTO items VALUES (1, 'a', 1)"), "");
    // A row lock the transaction's FOR UPDATE would have taken.
    const core::LockTarget row = core::lock_target::Row{ids_.at("items"), 1};
    ASSERT_TRUE(core::lock_keys(*db(), kOwner, std::span(&row, 1), true));
    {
        std::lock_guard lock(session_->transaction_mu);
        session_->transaction.holds_locks = true;
        session_->transaction.lock_owner = kOwner;
    }
    // Inside the commit the query leaves its commit-critical state behind the
    // commit's back, so leaving it afterwards is refused.
    observer_->at = 8;
    observer_->action = [this] { ASSERT_TRUE(last_->control->transition(QueryState::CommitCritical, QueryState::Executing)); };
    auto committed = run_in(session_, "COMMIT");
    ASSERT_FALSE(committed);
    const auto* outcome = committed.error().as<CommitOutcome>();
    ASSERT_NE(outcome, nullptr) << to_string(committed.error());
    EXPECT_TRUE(outcome->commit.committed);
    EXPECT_EQ(items(), "1,a,1");
    // Another owner takes the lock at once: nothing is held any more.
    EXPECT_TRUE(db()->core().lock_manager()->idle());
    std::lock_guard lock(session_->transaction_mu);
    EXPECT_FALSE(session_->transaction.open);
    EXPECT_FALSE(session_->transaction.holds_locks);
}

class RefreshDouble final : public ExternalTableRefresh {
public:
    QueryResult<void> rebuild(SqlSession&, const std::string& table, const RegisteredQuery*) override {
        rebuilt.push_back(table);
        return {};
    }
    std::vector<std::string> rebuilt;
};

core::ExternalTableEntry external_table(const std::string& name) {
    auto parsed = platform::json::parse_json(R"({"name":")" + name + R"(","module":"csv","args":[],)" +
                                             R"("declared_schema":null,"hidden_columns":[],)" +
                                             R"("options":{},"capabilities":null,"created_epoch":0})");
    EXPECT_TRUE(parsed.has_value());
    core::ExternalTableEntry entry;
    if (parsed) entry.value = std::move(*parsed);
    return entry;
}

TEST_F(SqlWrites, ACommitRefreshesOnlyTheExternalTablesItWrote) {
    ASSERT_TRUE(core::create_external_table(*db(), external_table("e1")));
    ASSERT_TRUE(core::create_external_table(*db(), external_table("e2")));
    auto refresh = std::make_shared<RefreshDouble>();
    auto query = register_query(*session_->registry, session_->observer, QueryRegistration{});
    ASSERT_TRUE(query);
    ASSERT_TRUE(query->control->transition(QueryState::Queued, QueryState::Planning));
    ASSERT_TRUE(query->control->transition(QueryState::Planning, QueryState::Executing));
    const std::string state = "[]";
    const StatementOps ops = {
        core::PendingSqlPut{"items", {{1, core::Value::int64(1)}, {2, providers::test::text("a")}}},
        core::PendingSqlExternalState{"e1", std::vector<std::uint8_t>(state.begin(), state.end()), 1},
    };
    auto finished = finish_sql_write(*session_, WriteTarget{db(), refresh}, ops, 2, std::nullopt, *query);
    ASSERT_TRUE(finished) << to_string(finished.error());
    EXPECT_EQ(refresh->rebuilt, std::vector<std::string>{"e1"});
    EXPECT_TRUE(query->control->commit_progress().fields.committed);
}

TEST_F(SqlWrites, EachStatementIsParsedOnce) {
    ASSERT_EQ(shown("INSERT INTO items VALUES (1, 'a', 1)"), "");
    const std::pair<const char*, const char*> statements[] = {
        {"SELECT id FROM items", "1"},
        {"INSERT INTO items VALUES (2, 'b', 2)", ""},
        {"BEGIN", ""},
        {"ROLLBACK", ""},
    };
    for (const auto& [text, expected] : statements) {
        const std::uint64_t before = sql::parse_sql_calls();
        EXPECT_EQ(shown(text), expected);
        EXPECT_EQ(sql::parse_sql_calls() - before, 1u) << text;
    }
}

}  // namespace
}  // namespace rerazuder::query
