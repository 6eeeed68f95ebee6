// The statement pipeline over a real database and the SQLite executor, with
// the router and the later services replaced where a test needs them.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "core/include/ddl/catalog_commands.h"
#include "core/include/sql_reads.h"
#include "core/include/database/catalog_access.h"
#include "query/src/rewrite/ddl_text.h"
#include "query/src/rewrite/text_table_ddl.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/session/explain_query_plan.h"
#include "query/src/session/query_control.h"
#include "query/src/session/statement_execution.h"
#include "query/src/session/statement_pipeline.h"
#include "query/src/session/statement_scope.h"
#include "query/src/sqlite/sqlite_executor.h"
#include "query/tests/providers/provider_fixture.h"

namespace rerazuder::query {
namespace {

using providers::test::cell;
using providers::test::column;
using providers::test::type;

// Records without reacting. The fixture holds one instance and installs it in each session that
// open_session makes, so the counts run on across several statements and sessions of one test.
class Events final : public core::SqlExecutionObserver {
public:
    void notify(std::uint8_t event) override { events.push_back(event); }
    std::size_t count(std::uint8_t event) const { return std::count(events.begin(), events.end(), event); }
    std::vector<std::uint8_t> events;
};

// Carries out texts starting with "CMD" or "ROLLBACK" (recording them) and
// refuses those starting with "FAIL"; declines everything else.
class RouterDouble final : public StatementRouter {
public:
    // The outer optional says whether the router took the text. Empty lets the pipeline go on with
    // it; a value settles the statement, and an error inside it fails the statement instead of
    // passing it on.
    std::optional<QueryResult<RecordBatches>> execute_sql_statement(SqlSession&, std::string_view text,
                                                                    const RegisteredQuery&) override {
        // Noted before any decision, so declined and failing texts are listed too. The executed
        // list holds only those that were carried out; comparing the two tells a refusal before
        // the router from one inside it.
        seen.emplace_back(text);
        if (text.starts_with("ROLLBACK") && fail_rollback) {
            return QueryResult<RecordBatches>(fail(QueryError::query_engine("rollback failed")));
        }
        if (text.starts_with("CMD") || text.starts_with("ROLLBACK")) {
            executed.emplace_back(text);
            // Runs while the command is under way, which lets a test stage operations or add
            // savepoints as a side effect of it.
            if (on_command) on_command(text);
            return QueryResult<RecordBatches>(RecordBatches{});
        }
        if (text.starts_with("FAIL")) {
            return QueryResult<RecordBatches>(fail(QueryError::query_engine("command failed")));
        }
        return std::nullopt;
    }
    std::vector<std::string> seen;
    std::vector<std::string> executed;
    std::function<void(std::string_view)> on_command;
    bool fail_rollback = false;
};

// Stores no operations, only the marks that a statement's start is remembered by. Tests move them
// by assigning current and then look at which marks the pipeline asked to go back to.
class StagedDouble final : public StagedOperations {
public:
    Marks marks() const override { return current; }
    std::optional<core::Result<std::uint64_t>> spill_position() override { return std::nullopt; }
    QueryResult<void> rollback_to(const Marks& marks) override {
        // Recorded before the failure check, so an attempted rollback is visible even when it
        // fails. In that case current keeps its value and the caller has to deal with what is
        // still staged.
        rolled_back_to = marks;
        if (fail_rollback) return fail(QueryError::core(core::Error::other("spill file gone")));
        current = marks;
        return {};
    }
    void discard_all() override {
        discarded = true;
        current = {};
    }
    // Only the marks matter to these tests: nothing is kept.
    QueryResult<void> stage(core::PendingSqlOp) override { return {}; }
    std::uint64_t operation_count() const override { return current.operations; }
    QueryResult<std::unique_ptr<StagedOperationReader>> read_after(std::optional<StagedOpPosition>) const override {
        return fail(QueryError::invalid_query_state("nothing is kept to read"));
    }
    QueryResult<core::PendingSqlOp> read_at(StagedOpPosition) const override {
        return fail(QueryError::invalid_query_state("nothing is kept to read"));
    }
    Marks current;
    std::optional<Marks> rolled_back_to;
    bool fail_rollback = false;
    bool discarded = false;
};

// Shows the first batch only, and an empty string when there is none. An expected empty string
// thus means a statement without result rows, such as VACUUM.
std::string rows_of(const RecordBatches& batches) { return batches.empty() ? "" : providers::test::shown(*batches[0]); }

// Gives each test a real database with an open session whose router and services can be swapped.
// Statements go in through run or shown; afterwards last_, router_, events_ and prepared_ tell
// which way they took.
class Pipeline : public providers::test::ProviderDatabase {
protected:
    void SetUp() override {
        // Both tables have the same columns, but only t gets rows: (1, 1.0) and (2, 2.0). The
        // empty e serves for aggregates over nothing and as the second side of joins.
        create("t", {column(1, "id", type(core::TypeKind::Int64), true), column(2, "x", type(core::TypeKind::Float64))});
        create("e", {column(1, "id", type(core::TypeKind::Int64), true), column(2, "x", type(core::TypeKind::Float64))});
        insert("t", {{cell(1, core::Value::int64(1)), cell(2, core::Value::float64(1.0))},
                     {cell(1, core::Value::int64(2)), cell(2, core::Value::float64(2.0))}});
        open_session();
    }

    // Replaces the session and the router double together, so seen and executed start empty and
    // the new session has a cache of its own. The lists events_ and prepared_ are not cleared and
    // keep growing.
    void open_session(std::shared_ptr<StatementServices> services = pending_statement_services(),
                      TextTableDdl ddl = {}) {
        auto session = open_sql_session(db());
        ASSERT_TRUE(session) << to_string(session.error());
        session_ = *session;
        router_ = std::make_shared<RouterDouble>();
        PipelineParts parts;
        parts.router = router_;
        parts.services = std::move(services);
        parts.text_table_ddl = std::move(ddl);
        session_->pipeline = sql_statement_pipeline(std::move(parts));
        session_->observer.install(events_);
        auto* executor = dynamic_cast<SqliteExecutor*>(session_->executor.get());
        ASSERT_NE(executor, nullptr);
        // Collects each text handed to the executor's connection for preparing. An empty list
        // proves that a statement was answered without planning, which its result alone could not
        // show.
        executor->connection().set_prepare_hook([this](std::string_view sql) { prepared_.emplace_back(sql); });
    }

    // One registered statement, finished; its query is kept for inspection.
    QueryResult<RecordBatches> run(const std::string& text) {
        // Registers a new query per call and keeps it in last_ before execution starts, so that a
        // hook running inside the statement can already reach it.
        auto registered = register_query(*session_->registry, session_->observer, QueryRegistration{});
        EXPECT_TRUE(registered);
        last_ = *registered;
        auto finished = execute_registered_statement(session_, text, *last_);
        // A failed execution has already ended its query and freed the gate, so only the error is
        // left to pass on.
        if (!finished) return fail(std::move(finished.error()));
        // Copied out before the statement is completed. Without the completion below, the gate
        // would stay held and the next run in the same test would be refused.
        RecordBatches batches = finished->batches();
        EXPECT_TRUE(finished->control()->transition(QueryState::Serializing, QueryState::Completed));
        EXPECT_TRUE(finished->complete_registered_query());
        return batches;
    }
    // Turns a failure into text as well, so success and error can be compared with one expected
    // string, and two runs with each other.
    std::string shown(const std::string& text) {
        auto result = run(text);
        return result ? rows_of(*result) : "error: " + to_string(result.error());
    }
    std::vector<std::string> savepoint_names() {
        std::lock_guard lock(session_->transaction_mu);
        std::vector<std::string> names;
        for (const SqlSavepoint& savepoint : session_->transaction.savepoints) names.push_back(savepoint.name);
        return names;
    }
    std::size_t cache_size() {
        std::lock_guard lock(session_->result_cache_mu);
        return session_->result_cache.size();
    }

    std::shared_ptr<SqlSession> session_;
    std::shared_ptr<RouterDouble> router_;
    std::shared_ptr<Events> events_ = std::make_shared<Events>();
    std::optional<RegisteredQuery> last_;
    std::vector<std::string> prepared_;
};

TEST_F(Pipeline, ABatchGivesItsLastResultAndCountsItsStatements) {
    auto result = run("SELECT 1 AS a; SELECT 2 AS a");
    ASSERT_TRUE(result) << to_string(result.error());
    EXPECT_EQ(rows_of(*result), "2");
    // The index is zero-based and stays on the last statement, while the count includes it: two
    // statements give 1 and 2.
    EXPECT_EQ(last_->control->statement_index(), 1u);
    EXPECT_EQ(last_->control->completed_statements(), 2u);
    EXPECT_EQ(events_->count(kEventStatementEntry), 2u);
    // Each statement went to the router on its own.
    EXPECT_EQ(router_->seen, (std::vector<std::string>{"SELECT 1 AS a;", "SELECT 2 AS a"}));
}

TEST_F(Pipeline, SplittingHonoursQuotesCommentsAndEmptyStatements) {
    // A batch of nothing but blanks and semicolons succeeds with no batches. Neither the router
    // nor the connection may hear of it.
    auto none = run(" ;  ; ");
    ASSERT_TRUE(none) << to_string(none.error());
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(router_->seen.empty());
    EXPECT_TRUE(prepared_.empty());

    // One semicolon is inside a string and the other inside a line comment, so neither splits. A
    // cut at the first would leave an unclosed quote.
    EXPECT_EQ(shown("SELECT 'x;y' AS s -- ;"), "x;y");
    EXPECT_EQ(router_->seen.size(), 1u);
    // Covers both runs of this test. The router saw one text in total, so entry events and router
    // calls do not match one to one.
    EXPECT_EQ(events_->count(kEventStatementEntry), 2u);
}

// The first command stays carried out, the second statement fails in planning, and the third is
// not tried. Outside a transaction nothing takes the first one back.
TEST_F(Pipeline, AFailingStatementEndsItsBatchAndKeepsWhatCameBefore) {
    auto result = run("CMD one; SELECT nope FROM t; CMD three");
    ASSERT_FALSE(result);
    EXPECT_EQ(to_string(result.error()), "sqlite error: column nope not found");
    EXPECT_EQ(router_->executed, (std::vector<std::string>{"CMD one;"}));
    EXPECT_EQ(last_->control->completed_statements(), 1u);
    // The index points at the failing statement while the count stops before it. Both are 1 here:
    // one statement done, and the one with zero-based index 1 failed.
    EXPECT_EQ(last_->control->statement_index(), 1u);
}

// Covers function forms where SQLite's meaning differs from plain aggregates. With several
// arguments max and min work within a row: for x of 1.0 and 2.0, max(x, 1.5) gives 1.5 and 2.0. A
// null argument makes the result null, and total over no rows is 0.0 where a sum would be null.
TEST_F(Pipeline, FunctionRewritesReachTheirFunctions) {
    EXPECT_EQ(shown("SELECT max(1, 7, 3)"), "7");
    EXPECT_EQ(shown("SELECT MIN (4,2)"), "2");
    EXPECT_EQ(shown("SELECT max(x, 1.5) FROM t ORDER BY id"), "1.500000 | 2.000000");
    EXPECT_EQ(shown("SELECT total(x) FROM e"), "0.000000");
    EXPECT_EQ(shown("SELECT total(x) FROM t"), "3.000000");
    EXPECT_EQ(shown("SELECT group_concat(id) FROM t"), "1,2");
    EXPECT_EQ(shown("SELECT coalesce(NULL, 2, 3)"), "2");
    EXPECT_EQ(shown("SELECT max(2, NULL)"), "null");
}

TEST_F(Pipeline, TheFrontRefusesWhatLaterPartsCarryOut) {
    // The production router front, over texts no double sees.
    auto session = open_sql_session(db());
    ASSERT_TRUE(session);
    // Keeps the session as open_sql_session made it, with its own pipeline. The router double of
    // the fixture is not attached to it, so router_ says nothing in this test.
    session_ = *session;
    auto* executor = dynamic_cast<SqliteExecutor*>(session_->executor.get());
    executor->connection().set_prepare_hook([this](std::string_view sql) { prepared_.emplace_back(sql); });
    // PRAGMA is answered by the front itself, never prepared; one the front
    // declined still reaches our own reading of it.
    EXPECT_EQ(shown("PRAGMA page_size"), "4096");
    EXPECT_EQ(shown("PRAGMA temp.page_size"), "error: schema error: unsupported PRAGMA schema qualifier temp");
    EXPECT_EQ(shown("PRAGMA\tpage_size"), "4096");
    // The maintenance statements the parser reads are the front's too.
    EXPECT_EQ(shown("VACUUM"), "");
    // A tab after the keyword must lead to the same answer as a blank; a match on the keyword plus
    // one blank would miss it. The pairs are compared with each other where the exact output does
    // not matter.
    EXPECT_EQ(shown("VACUUM\tmain"), shown("VACUUM"));
    EXPECT_EQ(shown("ANALYZE\tt"), shown("ANALYZE"));
    EXPECT_EQ(shown("REINDEX\tt"), shown("REINDEX t"));
    EXPECT_EQ(shown("REINDEX\tnosuch"), "error: schema error: REINDEX target nosuch is not a table or index");
    // Has to stand before the SELECTs below, since those are prepared. The message reads the first
    // entry only when the check fails, and then the list is not empty.
    EXPECT_TRUE(prepared_.empty()) << prepared_.front();
    // Tables from queries and materialized views are the router's own.
    EXPECT_EQ(shown("REFRESH MATERIALIZED VIEW m"), "error: schema error: materialized view m does not exist");
    EXPECT_EQ(shown("CREATE TABLE t AS SELECT 1 AS a"), "error: schema error: table or materialized view t already exists");
    // The catalog rows answer a FROM that names them, under its WHERE.
    EXPECT_EQ(shown("SELECT name FROM information_schema.tables WHERE name = 't'"), "t");
    // Quoted or commented clauses refuse nothing; queries and EXPLAIN go on.
    EXPECT_EQ(shown("SELECT 'AS OF EPOCH 3' AS s"), "AS OF EPOCH 3");
    EXPECT_EQ(shown("SELECT id FROM t /* FOR UPDATE */ ORDER BY id"), "1 | 2");
    EXPECT_TRUE(run("EXPLAIN SELECT id FROM t"));
    // A text that does not parse goes on to planning, which reports it.
    EXPECT_EQ(shown("FROB t"), "error: sqlite error: expected a statement, found FROB at line 1, column 1");
}

// The front declines by the text alone only texts none of its roads would
// take in any session: a text it runs, parses for a command, or may refuse
// on rights is never one.
TEST_F(Pipeline, TheFrontDeclinesByTextOnlyWhatNoRoadTakes) {
    // The flag says whether the text alone is enough to decline. Small differences count: SELECT 1
    // AS x is declined, the same text with a semicolon is not, and WITH is declined while WITH
    // RECURSIVE is not.
    const std::pair<const char*, bool> cases[] = {
        {"SELECT 1 AS x", true},
        {"  select id from t\n", true},
        {"WITH a AS (SELECT 1) SELECT * FROM a", true},
        {"SELECT 1 AS x;", false},
        {"PRAGMA page_size", false},
        {"pragma page_size", false},
        {"VACUUM", false},
        {"SHOW TABLES", false},
        {"ATTACH 'x' AS y", false},
        {"REFRESH MATERIALIZED VIEW m", false},
        {"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", false},
        {"WITH RECURSIVE c(n) AS (SELECT 1) SELECT n FROM c", false},
        {"BEGIN", false},
        {"delete from t", false},
        {"DROP SCHEMA s", false},
        {"CREATE USER u PASSWORD 'p'", false},
    };
    // Runs the table once with a database and once with a null pointer. Equal answers show that
    // the decision rests on the text, and that asking for it must not touch the database.
    for (const std::shared_ptr<const core::Database>& database : {std::shared_ptr<const core::Database>(db()),
                                                                  std::shared_ptr<const core::Database>()}) {
        const auto router = statement_router_front(database);
        for (const auto& [text, declined] : cases) {
            EXPECT_EQ(router->declines_by_text(ParsedStatement(text)), declined) << text;
        }
    }
    // The double does not override this method, so it gets the base answer, false. That is why it
    // is offered even plain SELECTs, which the tests reading seen depend on.
    EXPECT_FALSE(router_->declines_by_text(ParsedStatement("SELECT 1 AS x")));
}

// A text run again skips the steps before the views when they all passed it
// over before. Each second text differs from the first only where one of
// those steps (or the result cache) looks: it must get what a session that
// never saw the first one gives it.
TEST_F(Pipeline, ARepeatedTextSharesItsRoadWithNoOtherText) {
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT id FROM t ORDER BY id", "EXPLAIN QUERY PLAN SELECT id FROM t ORDER BY id"},
        {"SELECT id FROM t ORDER BY id", "SELECT id FROM t ORDER BY id; SELECT 7 AS n"},
        {"SELECT id FROM t AS a ORDER BY id", "SELECT id FROM t AS OF EPOCH 1 AS a ORDER BY id"},
        {"SELECT id FROM t AS a, e AS b", "SELECT id FROM t AS OF EPOCH 1 AS a, e AS OF EPOCH 1 AS b"},
        {"SELECT id FROM t WHERE x = 1", "SELECT id FROM t WHERE x MATCH 'a'"},
        {"SELECT 'a' AS v", "SELECT 'A' AS v"},
        {"SELECT 1 AS page_size", "PRAGMA page_size"},
        {"SELECT id FROM t ORDER BY id", "DELETE FROM t WHERE id = 1"},
    };
    // Opens another session with the standard pipeline over the same database, so nothing
    // remembered about earlier texts carries over, while the table contents do.
    const auto production = [this] {
        auto session = open_sql_session(db());
        ASSERT_TRUE(session) << to_string(session.error());
        session_ = *session;
    };
    for (const auto& [first, second] : cases) {
        production();
        // The second text's answer in a session that has seen nothing else is the yardstick. It is
        // taken before the first text is measured, so a change it made to the shared tables would
        // already be in both of the first text's results.
        const std::string alone = shown(second);
        production();
        const std::string first_alone = shown(first);
        // The repeat is the run that may take the shorter road. Only after it is the second text
        // tried, when a wrongly shared memory of the first could mislead it.
        EXPECT_EQ(shown(first), first_alone) << first;
        EXPECT_EQ(shown(second), alone) << first << " then " << second;
        EXPECT_EQ(shown(first), first_alone) << second << " then " << first;
    }
    // Another pipeline's router sees a text this one passed over.
    production();
    // Two runs, so that this pipeline has passed the text over once and then repeated it. The new
    // pipeline must still offer it to its own router, so such a memory may not be shared between
    // pipelines.
    ASSERT_TRUE(run("SELECT 1 AS x"));
    ASSERT_TRUE(run("SELECT 1 AS x"));
    open_session();
    EXPECT_EQ(shown("SELECT 1 AS x"), "1");
    EXPECT_EQ(router_->seen, (std::vector<std::string>{"SELECT 1 AS x"}));
}

TEST_F(Pipeline, AnAbortedTransactionRefusesAllButRollback) {
    {
        // The slot is set by hand, since the router double opens no transactions. The lock is the
        // one the pipeline's code shares for this slot.
        std::lock_guard lock(session_->transaction_mu);
        session_->transaction.open = true;
        session_->transaction.aborted = true;
    }
    EXPECT_EQ(shown("SELECT 1"), "error: transaction is aborted; ROLLBACK or ROLLBACK TO SAVEPOINT is required");
    EXPECT_TRUE(router_->seen.empty());
    // The ROLLBACK in the batch is not reached: the SELECT before it is refused first and ends the
    // batch. To leave the aborted state it has to come as the first statement.
    EXPECT_EQ(shown("SELECT 1; ROLLBACK"),
              "error: transaction is aborted; ROLLBACK or ROLLBACK TO SAVEPOINT is required");
    EXPECT_TRUE(router_->executed.empty());
    // The double carries this out without clearing the aborted flag, so the next line is tried in
    // the same aborted state, and each form is shown to be let through on its own.
    EXPECT_TRUE(run("ROLLBACK"));
    EXPECT_TRUE(run("ROLLBACK TO SAVEPOINT s"));
    EXPECT_EQ(router_->executed, (std::vector<std::string>{"ROLLBACK", "ROLLBACK TO SAVEPOINT s"}));
}

TEST_F(Pipeline, AFailedStatementInATransactionIsUndoneAndAbortsIt) {
    auto staged = std::make_shared<StagedDouble>();
    {
        std::lock_guard lock(session_->transaction_mu);
        session_->transaction.open = true;
        // The slot shares the double with the test, so marks changed on one side are seen on the
        // other.
        session_->transaction.staged = staged;
        session_->transaction.savepoints = {SqlSavepoint{"a", {}}};
    }
    staged->current = {2, 20, 0};
    // The command stages more, then a later check fails it.
    router_->on_command = [&](std::string_view) {
        staged->current = {5, 50, 0};
        std::lock_guard lock(session_->transaction_mu);
        session_->transaction.savepoints.push_back(SqlSavepoint{"b", {}});
    };
    ASSERT_TRUE(run("CMD stage"));
    EXPECT_FALSE(session_->transaction.aborted);
    EXPECT_EQ(staged->current, (StagedOperations::Marks{5, 50, 0}));
    EXPECT_FALSE(staged->rolled_back_to);

    EXPECT_FALSE(run("SELECT nope FROM t"));
    // Back to the marks at the start of the failing statement, not to the {2, 20, 0} from before
    // the earlier command. What that command staged survives, and so does its savepoint b.
    EXPECT_EQ(staged->rolled_back_to, (StagedOperations::Marks{5, 50, 0}));
    EXPECT_TRUE(session_->transaction.open);
    EXPECT_TRUE(session_->transaction.aborted);
    EXPECT_EQ(savepoint_names(), (std::vector<std::string>{"a", "b"}));

    // A statement that staged and failed goes back to where it began.
    {
        std::lock_guard lock(session_->transaction_mu);
        // Cleared by hand so that the next step can run a statement at all; the earlier failure
        // left the transaction aborted.
        session_->transaction.aborted = false;
    }
    router_->on_command = [&](std::string_view) {
        staged->current = {9, 90, 0};
        std::lock_guard lock(session_->transaction_mu);
        session_->transaction.savepoints.push_back(SqlSavepoint{"c", {}});
    };
    {
        auto query = register_query(*session_->registry, session_->observer, QueryRegistration{}).value();
        // Calling the pipeline directly skips the step that sets the limits and the current query,
        // so the test sets them. A row limit of 0 lets an empty result through and fails the
        // single row of SELECT 1.
        TaskLocalScope locals(SqlLimits{0, 1'000'000}, query);
        // The command's (empty) result passes; a result over the row limit fails.
        auto result = session_->pipeline->run_sql_text(*session_, "CMD more", query);
        ASSERT_TRUE(result);
        auto over = session_->pipeline->run_sql_text(*session_, "SELECT 1", query);
        ASSERT_FALSE(over);
        EXPECT_TRUE(over.error().is(QueryError::Kind::ResultLimitExceeded));
    }
    // The command before it succeeded and moved the marks to {9, 90, 0}. Undoing the SELECT
    // returns exactly there, and savepoint c stays.
    EXPECT_EQ(staged->rolled_back_to, (StagedOperations::Marks{9, 90, 0}));
    EXPECT_EQ(savepoint_names(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(session_->transaction.aborted);

    // A rollback that fails discards everything staged.
    {
        std::lock_guard lock(session_->transaction_mu);
        session_->transaction.aborted = false;
    }
    staged->fail_rollback = true;
    EXPECT_FALSE(run("SELECT nope FROM t"));
    // When going back fails, it is unknown what is still staged, so everything goes. The
    // savepoints go with it, because their marks would point into operations that no longer exist.
    EXPECT_TRUE(staged->discarded);
    EXPECT_TRUE(session_->transaction.savepoints.empty());
    EXPECT_TRUE(session_->transaction.aborted);
}

TEST_F(Pipeline, APlainRollbackAndStatementsOutsideATransactionUndoNothing) {
    auto staged = std::make_shared<StagedDouble>();
    {
        std::lock_guard lock(session_->transaction_mu);
        session_->transaction.open = true;
        session_->transaction.staged = staged;
    }
    auto query = register_query(*session_->registry, session_->observer, QueryRegistration{}).value();
    {
        // The last argument is false, and that alone gives a scope of kind NoTransaction although
        // a transaction is open. Leaving the block destroys it, and this must neither roll back
        // nor abort.
        auto scope = StatementScope::begin(*session_, query, false);
        ASSERT_TRUE(scope);
        EXPECT_EQ(scope->kind(), StatementScope::Kind::NoTransaction);
    }
    EXPECT_FALSE(staged->rolled_back_to);
    EXPECT_FALSE(session_->transaction.aborted);
    // A failing plain ROLLBACK is never undone by its scope.
    router_->fail_rollback = true;
    // A plain ROLLBACK gives up the staged work anyway, so its failure leaves the marks alone and
    // the transaction is not marked aborted.
    EXPECT_FALSE(run("ROLLBACK"));
    EXPECT_FALSE(staged->rolled_back_to);
    EXPECT_FALSE(session_->transaction.aborted);
    // A failing ROLLBACK TO SAVEPOINT is undoable.
    EXPECT_FALSE(run("ROLLBACK TO SAVEPOINT s"));
    // Unlike the plain form, a rollback to a savepoint runs under an undoing scope: its failure
    // returns to the marks at its start and aborts the transaction.
    EXPECT_TRUE(staged->rolled_back_to);
    EXPECT_TRUE(session_->transaction.aborted);
    {
        std::lock_guard lock(session_->transaction_mu);
        // Puts back an empty slot, with no open transaction and no staged operations. The failure
        // that follows must not create either flag.
        session_->transaction = SqlTransactionSlot{};
    }
    EXPECT_FALSE(run("SELECT nope FROM t"));
    EXPECT_FALSE(session_->transaction.aborted);
    EXPECT_FALSE(session_->transaction.open);
}

TEST_F(Pipeline, TheResultCacheAnswersRepeatsUntilDataOrSecurityMoves) {
    auto first = run("SELECT id FROM t ORDER BY id");
    ASSERT_TRUE(first);
    // Spacing and comments do not change the working text.
    auto again = run("SELECT  id FROM t /* again */ ORDER BY id");
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 1u);
    // Compares the addresses of the batches, not their rows. Planning again would give equal rows
    // in a new object, so only the cache can pass this.
    EXPECT_EQ((*again)[0].get(), (*first)[0].get()) << "answered from the cache, not planned";
    EXPECT_EQ(cache_size(), 1u);

    // Writing to t moves the data version, which is part of an entry's key. The old entry is
    // simply no longer matched, and the next run must show the third row.
    insert("t", {{cell(1, core::Value::int64(3)), cell(2, core::Value::float64(3.0))}});
    auto after_write = run("SELECT id FROM t ORDER BY id");
    ASSERT_TRUE(after_write);
    EXPECT_NE((*after_write)[0].get(), (*first)[0].get());
    EXPECT_EQ(rows_of(*after_write), "1 | 2 | 3");

    // Creating a role changes no row, so the result would be equal. The different address shows
    // that the query was nevertheless planned afresh.
    ASSERT_TRUE(core::create_role(*db(), "reader"));
    auto after_grant = run("SELECT id FROM t ORDER BY id");
    ASSERT_TRUE(after_grant);
    EXPECT_NE((*after_grant)[0].get(), (*after_write)[0].get());
}

// The security generation alone keys an entry apart.
class MovingSecurity final : public SessionSource {
public:
    // Wraps the session's real source and passes calls through, except for the security
    // generation, which the test sets. Everything else about two runs can so be kept equal.
    explicit MovingSecurity(std::shared_ptr<SessionSource> inner) : inner_(std::move(inner)) {}
    std::optional<core::Principal> current_principal() override { return inner_->current_principal(); }
    bool require_auth() override { return inner_->require_auth(); }
    std::optional<core::Principal> resolve_principal(const core::Principal& p) override {
        return inner_->resolve_principal(p);
    }
    std::vector<std::string> live_table_names() override { return inner_->live_table_names(); }
    core::Result<core::TableHandle> table_handle(std::string_view name) override { return inner_->table_handle(name); }
    std::vector<std::string> external_table_names() override { return inner_->external_table_names(); }
    std::uint64_t data_version() override { return inner_->data_version(); }
    std::uint64_t security_generation() override { return generation; }
    bool has_security_entries() override { return inner_->has_security_entries(); }
    void release_transaction_locks(std::uint64_t owner) override { inner_->release_transaction_locks(owner); }
    std::uint64_t generation = 0;

private:
    std::shared_ptr<SessionSource> inner_;
};

TEST_F(Pipeline, APermissionChangeNeverServesACachedAnswer) {
    auto moving = std::make_shared<MovingSecurity>(session_->source);
    // Swapped after the session was opened and before its first statement, so the first entry is
    // already stored under generation 0.
    session_->source = moving;
    auto first = run("SELECT id FROM t ORDER BY id");
    auto same = run("SELECT id FROM t ORDER BY id");
    ASSERT_TRUE(first && same);
    EXPECT_EQ((*same)[0].get(), (*first)[0].get());
    // The data version stays as it was, so this number is the only difference between the keys of
    // the cached entry and the next lookup.
    moving->generation = 1;
    auto moved = run("SELECT id FROM t ORDER BY id");
    ASSERT_TRUE(moved);
    EXPECT_NE((*moved)[0].get(), (*first)[0].get());
}

TEST_F(Pipeline, SomeTextsAreNeverCached) {
    // The results are ignored on purpose: the loop asks only whether anything was stored. The
    // three texts are a random value, the current time and a plan that carries measurements.
    for (const char* text : {"SELECT random() AS r", "SELECT current_timestamp AS now_", "EXPLAIN ANALYZE SELECT id FROM t"}) {
        (void)run(text);
        EXPECT_EQ(cache_size(), 0u) << text;
    }
    // The IR's volatility counts too, not the text test alone.
    ASSERT_TRUE(run("SELECT now() AS n"));
    EXPECT_EQ(cache_size(), 0u);
    (void)run("PREPARE q AS SELECT 1");
    // A PREPARE leaves no entry either; its empty result says nothing about the data.
    EXPECT_EQ(cache_size(), 0u);
}

TEST_F(Pipeline, ScansTellTheObserverOfTheirBatches) {
    // Drops what earlier work may have recorded, so the counts below belong to this one scan.
    events_->events.clear();
    ASSERT_TRUE(run("SELECT x FROM t WHERE id > 0"));
    EXPECT_EQ(events_->count(5), 1u);
    EXPECT_EQ(events_->count(6), 1u);
    // Announced while the statement runs: after its entry, batch start first.
    const auto entry = std::find(events_->events.begin(), events_->events.end(), kEventStatementEntry);
    // The order checks compare iterators, and a missing event would give end() and pass as late.
    // The counts of one each, checked before, rule that out.
    const auto started = std::find(events_->events.begin(), events_->events.end(), 5);
    const auto produced = std::find(events_->events.begin(), events_->events.end(), 6);
    EXPECT_LT(entry, started);
    EXPECT_LT(started, produced);
}

// The statement road carries PREPARE, EXECUTE and DEALLOCATE to the
// session's prepared statements; nothing of theirs is cached.
TEST_F(Pipeline, PreparedStatementsRunThroughTheStatementRoad) {
    // The parameter is declared as BIGINT and used as $1. With 2 bound to it the filter picks the
    // second row, whose x is 2.0.
    auto prepared = run("PREPARE p(BIGINT) AS SELECT x FROM t WHERE id = $1");
    ASSERT_TRUE(prepared) << to_string(prepared.error());
    EXPECT_TRUE(prepared->empty());
    EXPECT_EQ(shown("EXECUTE p(2)"), "2.000000");
    // The repeat must be carried out again and not answered from the result cache, whose size is
    // checked to be zero right after.
    EXPECT_EQ(shown("EXECUTE p(2)"), "2.000000");
    EXPECT_EQ(cache_size(), 0u);
    ASSERT_TRUE(run("DEALLOCATE PREPARE p"));
    EXPECT_EQ(shown("EXECUTE p(2)"), "error: sqlite error: prepared statement p does not exist");
}

TEST_F(Pipeline, NoEntryWhileATableHasATimeToLivePolicy) {
    {
        // The guard locks the table only within this block. It has to be released before the query
        // runs, since that needs the table too.
        auto guard = core::lock_table(handle("e"));
        core::table_engine_make_mut(guard).set_ttl(core::TtlPolicy{});
    }
    // Rows under a time-to-live policy can expire with no write taking place, so the data version
    // would not tell that a stored answer is out of date. The query works but stores nothing.
    ASSERT_TRUE(run("SELECT id FROM t"));
    EXPECT_EQ(cache_size(), 0u);
}

// FOR UPDATE answered by its service: the rows are never cached (they were
// read under locks a cached answer would not take).
class LockingReads final : public StatementServices {
public:
    // An empty optional means that the text has no lock clause and the ordinary road goes on. With
    // a clause the rows come from run_inner, which must be set before such a text arrives, as
    // calling an empty std::function throws.
    QueryResult<std::optional<RecordBatches>> rewrite_select_for_update(SqlSession& session, std::string_view text,
                                                                        const RegisteredQuery& query) override {
        if (!has_lock_clause(text)) return std::optional<RecordBatches>();
        ++calls;
        return std::optional<RecordBatches>(run_inner(session, query));
    }
    QueryResult<void> validate_for_update_target(SqlSession&, std::string_view) override {
        // Called for plain SELECTs as well, before the result is stored. That makes it a handy
        // place to interfere with a statement whose rows are not cached yet.
        if (on_validate) on_validate();
        return {};
    }
    std::function<RecordBatches(SqlSession&, const RegisteredQuery&)> run_inner;
    std::function<void()> on_validate;
    int calls = 0;

private:
};

TEST_F(Pipeline, ForUpdateRowsAreNeverCached) {
    auto services = std::make_shared<LockingReads>();
    // One batch without columns or rows. Its content does not matter, but there is a result that
    // could have been cached, so the empty cache below means something.
    RecordBatches rows{std::make_shared<const arrow::RecordBatch>(arrow::RecordBatch::empty(
        std::make_shared<const arrow::Schema>(std::vector<arrow::Field>{})))};
    services->run_inner = [&](SqlSession&, const RegisteredQuery&) { return rows; };
    open_session(services);
    ASSERT_TRUE(run("SELECT id FROM t FOR UPDATE"));
    ASSERT_TRUE(run("SELECT id FROM t FOR UPDATE"));
    // Two calls for two identical texts: the second also went to the service, where the locks are
    // taken.
    EXPECT_EQ(services->calls, 2);
    EXPECT_EQ(cache_size(), 0u);
}

TEST_F(Pipeline, ACancellationWhileStoringLeavesTheCacheUnchanged) {
    auto services = std::make_shared<LockingReads>();
    open_session(services);
    // Cancels through last_, which run has set before it starts execution. The query is thus
    // cancelled from inside its own statement, ahead of the store.
    services->on_validate = [&] { last_->control->scope().cancel(); };
    auto result = run("SELECT id FROM t");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(QueryError::Kind::QueryCancelled)) << to_string(result.error());
    EXPECT_EQ(cache_size(), 0u);
}

TEST_F(Pipeline, ACacheHitStillNotesSerializableReads) {
    // Fills the cache outside any transaction, so that the same text is a hit once the
    // serializable one is open.
    ASSERT_TRUE(run("SELECT id FROM t"));
    {
        std::lock_guard lock(session_->transaction_mu);
        session_->transaction.open = true;
        session_->transaction.isolation = IsolationLevel::Serializable;
    }
    auto hit = run("SELECT id FROM t");
    ASSERT_TRUE(hit);
    // A hit skips planning and scanning, so the read has to be noted separately. Without t in the
    // read set, a conflicting write to it could go unnoticed.
    EXPECT_EQ(session_->transaction.read_set, (std::set<std::string>{"t"}));
}

TEST(ResultCacheEviction, The1025thEntryEvictsTheLeastRecentlyUsed) {
    // Room for 1024 entries. Each is inserted with a size of 1, so the second limit is far away
    // and only the number of entries can force an eviction.
    ResultCache cache(1024, 67'108'864);
    auto batches = std::make_shared<const RecordBatches>();
    for (int i = 0; i < 1024; ++i) cache.insert({std::to_string(i), 1, 0}, batches, 1);
    // This hit is what makes the test meaningful: it moves the oldest entry, 0, to the newest
    // place and leaves 1 as the oldest. Eviction by age of insertion would drop 0 instead.
    ASSERT_TRUE(cache.lookup({"0", 1, 0}));
    cache.insert({"new", 1, 0}, batches, 1);
    EXPECT_EQ(cache.size(), 1024u);
    EXPECT_TRUE(cache.lookup({"0", 1, 0}));
    EXPECT_FALSE(cache.lookup({"1", 1, 0}));
    EXPECT_TRUE(cache.lookup({"new", 1, 0}));
}

// A hit on the newest entry changes nothing; a hit on any other makes it the
// newest, however often the newest was hit before.
TEST(ResultCacheEviction, AHitMakesItsEntryTheNewestWhateverWasHitBefore) {
    ResultCache cache(3, 67'108'864);
    auto batches = std::make_shared<const RecordBatches>();
    for (const char* text : {"a", "b", "c"}) cache.insert({text, 1, 0}, batches, 1);
    // The hits on c find it already newest and must leave the order a, b, c alone. They come first
    // to show that they do not keep the later hit on a from moving it.
    ASSERT_TRUE(cache.lookup({"c", 1, 0}));
    ASSERT_TRUE(cache.lookup({"c", 1, 0}));
    ASSERT_TRUE(cache.lookup({"a", 1, 0}));
    ASSERT_TRUE(cache.lookup({"a", 1, 0}));
    // Oldest first: b, c, a.
    cache.insert({"d", 1, 0}, batches, 1);
    // A failed lookup confirms the eviction and leaves the order unchanged. The lookup of d after
    // it hits the newest entry, so the order stays c, a, d for the next insert.
    EXPECT_FALSE(cache.lookup({"b", 1, 0}));
    ASSERT_TRUE(cache.lookup({"d", 1, 0}));
    // c, a, d.
    cache.insert({"e", 1, 0}, batches, 1);
    EXPECT_FALSE(cache.lookup({"c", 1, 0}));
    EXPECT_TRUE(cache.lookup({"a", 1, 0}));
    EXPECT_TRUE(cache.lookup({"d", 1, 0}));
    EXPECT_TRUE(cache.lookup({"e", 1, 0}));
    EXPECT_EQ(cache.size(), 3u);
}

// The structural lines follow the syntax tree: depth first, left before
// right, a SELECT's FROM items and joins in the order written.
TEST_F(Pipeline, ExplainQueryPlanLinesFollowTheQuerysShape) {
    // An equality on id gives SEARCH, an expression over x gives SCAN, and an alias replaces the
    // table's name. In a compound query the outermost operator is named once, UNION ALL as UNION
    // and MINUS not at all. A bare arm adds just its first FROM item, so the join and the DISTINCT
    // of one case leave no line, while an arm in parentheses keeps its DISTINCT and ORDER BY
    // lines. Subqueries in a WHERE add nothing.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"SELECT * FROM t", {"SCAN t"}},
        {"SELECT * FROM t AS x WHERE id = 5", {"SEARCH x USING TERVANE INDEX"}},
        {"SELECT * FROM t AS x WHERE x + 1 = 2", {"SCAN x"}},
        // A joined relation never gets the WHERE clause.
        {"SELECT * FROM t JOIN e ON t.id = e.id WHERE id = 1", {"SEARCH t USING TERVANE INDEX", "SCAN e"}},
        {"SELECT * FROM t JOIN e ON t.id = e.id, t AS w", {"SCAN t", "SCAN e", "SCAN w"}},
        {"SELECT * FROM (SELECT * FROM t WHERE id = 1) s", {"SCAN SUBQUERY"}},
        {"SELECT * FROM nosuch WHERE id = 1", {"SCAN nosuch"}},
        {"SELECT * FROM \"t\" WHERE id = 1", {"SCAN \"t\""}},
        {"SELECT DISTINCT x FROM t GROUP BY x ORDER BY x",
         {"SCAN t", "USE TEMP B-TREE FOR DISTINCT", "USE TEMP B-TREE FOR GROUP BY", "USE TEMP B-TREE FOR ORDER BY"}},
        {"((SELECT x FROM t ORDER BY x))", {"SCAN t", "USE TEMP B-TREE FOR ORDER BY"}},
        {"SELECT id FROM t UNION ALL SELECT id FROM e ORDER BY id", {"COMPOUND QUERY UNION", "SCAN t", "SCAN e"}},
        {"SELECT id FROM t UNION SELECT id FROM e EXCEPT SELECT id FROM t WHERE id = 2",
         {"COMPOUND QUERY EXCEPT", "SCAN t", "SCAN e", "SEARCH t USING TERVANE INDEX"}},
        {"SELECT DISTINCT t.id FROM t JOIN e ON t.id = e.id UNION SELECT id FROM e",
         {"COMPOUND QUERY UNION", "SCAN t", "SCAN e"}},
        {"SELECT id FROM t UNION (SELECT DISTINCT id FROM e ORDER BY id)",
         {"COMPOUND QUERY UNION", "SCAN t", "SCAN e", "USE TEMP B-TREE FOR DISTINCT", "USE TEMP B-TREE FOR ORDER BY"}},
        {"SELECT id FROM t INTERSECT SELECT id FROM e", {"COMPOUND QUERY INTERSECT", "SCAN t", "SCAN e"}},
        {"SELECT id FROM t MINUS SELECT id FROM e", {"COMPOUND QUERY", "SCAN t", "SCAN e"}},
        {"VALUES (1), (2)", {}},
        {"SELECT x FROM t WHERE id IN (SELECT id FROM e)", {"SCAN t"}},
        {"INSERT INTO t VALUES (1, 1.0)", {}},
        {"SELEC nothing", {}},
    };
    // Asks for the structural lines directly, with no planning. That is why a table that does not
    // exist still gets a line, and a text that does not parse gives an empty list instead of an
    // error.
    for (const auto& [text, lines] : cases) EXPECT_EQ(explain_query_plan_rows(*session_, text), lines) << text;
}

TEST_F(Pipeline, ExplainQueryPlanGivesStructuralThenEngineLines) {
    auto result = run("EXPLAIN QUERY PLAN SELECT x FROM t AS a WHERE id = 2 ORDER BY x;;");
    ASSERT_TRUE(result) << to_string(result.error());
    ASSERT_EQ(result->size(), 1u);
    const arrow::RecordBatch& rows = *result->front();
    std::vector<std::string> names;
    for (const arrow::Field& field : rows.schema()->fields()) {
        // Writes a column as name, colon and type, with a question mark if it is nullable. The
        // expected names have none, so all four columns must be declared non-null.
        names.push_back(field.name + ":" + field.type.to_string() + (field.nullable ? "?" : ""));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"id:Int64", "parent:Int64", "notused:Int64", "detail:Utf8"}));
    // Two structural lines, the search and the sort, and then at least one logical and one
    // physical line of the engine.
    ASSERT_GE(rows.num_rows(), 4u);
    for (std::size_t i = 0; i < rows.num_rows(); ++i) {
        // The id is the row's position counted across both groups of lines. The parent is 0
        // throughout, so the result is a flat list and not a tree.
        EXPECT_EQ(rows.column(0)->values<std::int64_t>()[i], static_cast<std::int64_t>(i));
        EXPECT_EQ(rows.column(1)->values<std::int64_t>()[i], 0);
        EXPECT_EQ(rows.column(2)->values<std::int64_t>()[i], 0);
    }
    EXPECT_EQ(rows.column(3)->text(0), "SEARCH a USING TERVANE INDEX");
    EXPECT_EQ(rows.column(3)->text(1), "USE TEMP B-TREE FOR ORDER BY");
    bool logical = false;
    bool physical = false;
    // Starts behind the two structural lines. The prefixes are collected over all remaining rows
    // because a plan may take several lines of either kind.
    for (std::size_t i = 2; i < rows.num_rows(); ++i) {
        const std::string detail(rows.column(3)->text(i));
        logical = logical || detail.starts_with("SQLITE logical_plan: ");
        physical = physical || detail.starts_with("SQLITE physical_plan: ");
        // Engine lines are trimmed, never empty, and in the user's names.
        EXPECT_NE(detail.back(), ' ') << detail;
        EXPECT_EQ(detail.find("rz$"), std::string::npos) << detail;
    }
    EXPECT_TRUE(logical);
    EXPECT_TRUE(physical);
    // The words may touch; the statement behind them is planned as EXPLAIN,
    // so its failures are planning's.
    EXPECT_TRUE(run("explainqueryplan SELECT 1"));
    // Structural lines alone would come out fine for an unknown column. The error shows that the
    // inner statement is really planned before anything is returned.
    EXPECT_EQ(shown("EXPLAIN QUERY PLAN SELECT nope FROM t"), "error: sqlite error: column nope not found");
    EXPECT_EQ(shown("EXPLAIN QUERY PLAN DELETE FROM t"), "error: sqlite error: statement not supported: DELETE");
}

TEST(StatementText, ExplainQueryPlanAndTheHash) {
    // Case and the blanks or line breaks between the words are ignored, but the rest is returned
    // as it stands, with its trailing semicolons. Dropping those is left to the caller.
    EXPECT_EQ(strip_explain_query_plan("  explain\nQUERY  plan SELECT 1;;"), "SELECT 1;;");
    EXPECT_EQ(strip_explain_query_plan("EXPLAINQUERYPLANSELECT 1"), "SELECT 1");
    // Empty means that this is some other statement. A plain EXPLAIN must come out this way, so
    // that it takes its own road.
    EXPECT_EQ(strip_explain_query_plan("EXPLAIN SELECT 1"), std::nullopt);
    EXPECT_EQ(statement_text_hash("SELECT 1"), statement_text_hash("SELECT 1"));
    EXPECT_NE(statement_text_hash("SELECT 1"), statement_text_hash("SELECT 2"));
}

}  // namespace
}  // namespace rerazuder::query

namespace rerazuder::query {
namespace {

// Table DDL of text form, through a router that declines it.
class TextDdl : public Pipeline {
protected:
    // The base class opens a session without text DDL; the second open_session replaces it by one
    // that has it. The router double declines CREATE, ALTER and DROP, so these texts get that far.
    void SetUp() override {
        Pipeline::SetUp();
        open_session(pending_statement_services(), rewrite::database_text_table_ddl(db()));
    }
    // Returns 0 when the lookup fails, which is also a valid set of flags. The EXPECT before it
    // makes sure that a missing column cannot pass as one with no bits set.
    std::uint32_t flags_of(const std::string& table, const std::string& column) {
        auto flags = rewrite::column_flags_by_name(*db(), table, column);
        EXPECT_TRUE(flags) << to_string(flags.error());
        return flags ? flags->bits : 0;
    }
};

TEST_F(TextDdl, CreateSelectRenameAndDrop) {
    ASSERT_TRUE(run("CREATE TABLE n (id INT PRIMARY KEY, v TEXT)"));
    EXPECT_EQ(shown("SELECT count(*) FROM n"), "0");
    ASSERT_TRUE(run("ALTER TABLE n RENAME TO m"));
    EXPECT_EQ(shown("SELECT count(*) FROM m"), "0");
    EXPECT_EQ(shown("SELECT count(*) FROM n"), "error: sqlite error: table n not found");
    // The session keeps its own map of tables beside the database. A rename has to take the old
    // name out and put the new one in, or queries would still resolve n.
    EXPECT_FALSE(session_->tables.contains("n"));
    EXPECT_TRUE(session_->tables.contains("m"));
    ASSERT_TRUE(run("DROP TABLE m"));
    EXPECT_FALSE(session_->tables.contains("m"));
    EXPECT_EQ(shown("SELECT count(*) FROM m"), "error: sqlite error: table m not found");
    // With IF EXISTS a missing table is a success without batches. The same statement without the
    // clause fails just below, with an error of kind Core and not one of planning.
    auto missing = run("DROP TABLE IF EXISTS m");
    ASSERT_TRUE(missing) << to_string(missing.error());
    EXPECT_TRUE(missing->empty());
    auto again = run("DROP TABLE m");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(QueryError::Kind::Core));
    // Two blanks after CREATE: not this road (planning refuses it).
    EXPECT_EQ(shown("CREATE  TABLE z (a INT)"), "error: sqlite error: statement not supported: CREATE");
}

TEST_F(TextDdl, NotNullChangesOnlyTheNullableBit) {
    ASSERT_TRUE(run("CREATE TABLE n (id INT PRIMARY KEY AUTOINCREMENT, v TEXT)"));
    EXPECT_EQ(flags_of("n", "id"), 0x22u);
    // Sets the lowest bit of v, giving 0x01, and SET NOT NULL clears it to 0x00 again. The flags
    // of id stay 0x22, so a change to one column must not rewrite its neighbour.
    ASSERT_TRUE(run("ALTER TABLE n ALTER COLUMN v DROP NOT NULL"));
    EXPECT_EQ(flags_of("n", "v"), 0x01u);
    ASSERT_TRUE(run("ALTER TABLE n ALTER COLUMN v SET NOT NULL"));
    EXPECT_EQ(flags_of("n", "v"), 0x00u);
    EXPECT_EQ(flags_of("n", "id"), 0x22u);
    // The engine's refusal arrives as Core.
    auto key = run("ALTER TABLE n ALTER id DROP NOT NULL");
    // This text leaves out the word COLUMN and is still understood. What fails is the change
    // itself, and the database's own message comes through unaltered behind the prefix.
    ASSERT_FALSE(key);
    EXPECT_EQ(to_string(key.error()), "rerazuder error: schema error: AUTO_INCREMENT column 'id' must not be nullable");
}

TEST_F(TextDdl, PreparedStatementsAndCachesAreEmptyAfterwards) {
    ASSERT_TRUE(run("SELECT id FROM t"));
    EXPECT_EQ(cache_size(), 1u);
    {
        std::lock_guard lock(session_->prepared_mu);
        session_->prepared["q"] = nullptr;
    }
    // The table does not exist, so nothing changes in the database. The DDL statement clears the
    // prepared statements and the result cache all the same.
    ASSERT_TRUE(run("DROP TABLE IF EXISTS nothing_here"));
    EXPECT_EQ(cache_size(), 0u);
    EXPECT_TRUE(session_->prepared.empty());
}

TEST_F(TextDdl, TheDdlPermissionComesBeforeTheText) {
    // A principal without grants: judged as given.
    core::Principal nobody;
    nobody.username = "nobody";
    // Set on the session directly, so the statements below are judged by a principal that holds no
    // grants.
    session_->principal = nobody;
    // The second text has no column list. It must fail for the missing permission like the others,
    // which shows that the check comes before the text is examined, and so a user without rights
    // learns nothing about its form.
    for (const char* text : {"CREATE TABLE x (a INT)", "CREATE TABLE broken", "DROP TABLE t", "ALTER TABLE t RENAME TO u"}) {
        auto refused = run(text);
        ASSERT_FALSE(refused) << text;
        EXPECT_TRUE(refused.error().is(QueryError::Kind::Core)) << text << ": " << to_string(refused.error());
        // The first letter is left out of the search so that the word matches in either case.
        EXPECT_NE(to_string(refused.error()).find("ermission"), std::string::npos) << to_string(refused.error());
    }
}

}  // namespace
}  // namespace rerazuder::query
