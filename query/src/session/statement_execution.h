#pragma once

// Running a registered statement text: the statement text recorded, the
// session's gate taken (raced against the query's cancellation), the query
// moved Queued, Planning, Executing, the text run with the statement's
// limits and query in force on this thread, then Serializing. On every
// failure the query is finished and the gate given back here; on success
// the permit travels in the finished statement until the kit consumes it.
// The races are ordered checks: work first means the work runs and the
// next checkpoint notices a cancellation.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "query/src/records/query_error.h"
#include "query/src/runtime/sql_thread.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/session/query_finishing.h"

namespace rerazuder::query {

class PlannedQuery;
struct SqlSession;

// Observer events of statement execution.
inline constexpr std::uint8_t kEventGateWait = 2;
inline constexpr std::uint8_t kEventPlanning = 4;

// Plans one statement: a checkpoint first (a cancelled query plans
// nothing), then the executor's planning, whose outcome is returned.
QueryResult<std::shared_ptr<PlannedQuery>> run_with_cancellation(SqlSession& session, std::string_view text,
                                                                 const RegisteredQuery& query);

// Runs a text that is part of a statement as an ordinary query of it: views
// inlined, scalar MIN/MAX rewritten and the text normalised as the pipeline
// does, planned under the query's cancellation and executed with `limits`,
// never through the result cache (the caller's rows may change under the
// same text).
QueryResult<RecordBatches> run_prepared_text(SqlSession& session, std::string_view text, const RegisteredQuery& query,
                                             SqlLimits limits);

// Runs `work` with `limits` and `scope_query` in force on this thread; the
// values in force before come back afterwards.
QueryResult<RecordBatches> run_in_task_local_scope(SqlLimits limits, RegisteredQuery scope_query,
                                                   const std::function<QueryResult<RecordBatches>()>& work);

// `query` must still be Queued.
QueryResult<FinishedSqlStatement> execute_registered_statement(const std::shared_ptr<SqlSession>& session,
                                                                std::string_view text, RegisteredQuery query);

// Inside a registered statement: part of it (its limits, deadline and
// permit). Outside: a query of its own, under the gate, Completed when the
// batches are returned.
QueryResult<RecordBatches> execute_nested_sql(const std::shared_ptr<SqlSession>& session, std::string_view text);

// A started statement: on a statement thread, or, when its caller joins it
// at once, waiting to run on the joining thread itself under the
// statement's names (as the thread would run it, with no thread handed the
// statement and back). A joiner with less stack left than a statement
// thread has hands it to a kept thread beside it, and a waiting statement
// let go unjoined is handed to one anywhere.
class StatementThread {
public:
    StatementThread(StatementThread&& other) noexcept;
    StatementThread& operator=(StatementThread&& other) noexcept;
    StatementThread(const StatementThread&) = delete;
    StatementThread& operator=(const StatementThread&) = delete;
    ~StatementThread();

    // The statement's outcome; "SQL worker panicked" when its run threw.
    // Once only.
    tl::expected<QueryResult<FinishedSqlStatement>, std::string> join();

private:
    friend core::Result<void> spawn_sql_statement_thread(std::optional<StatementThread>& into,
                                                         std::shared_ptr<SqlSession> session, std::string text,
                                                         RegisteredQueryGuard guard, ThreadStart where);
    struct Waiting {
        std::shared_ptr<SqlSession> session;
        std::string text;
        RegisteredQuery query;
    };
    // Only the spawning function names it: a statement thread is made where
    // it is kept (a move costs a hundred instructions).
    struct Made {
        explicit Made() = default;
    };

public:
    StatementThread(Made, SqlThread<QueryResult<FinishedSqlStatement>> thread) : thread_(std::move(thread)) {}
    StatementThread(Made, Waiting waiting) : waiting_(std::move(waiting)) {}

private:
    // The waiting statement to a kept thread; when none can be had it runs
    // here, its outcome in `ran_here`. The statement waits no more.
    std::optional<SqlThread<QueryResult<FinishedSqlStatement>>> hand_on(
        ThreadStart where, std::optional<QueryResult<FinishedSqlStatement>>& ran_here);

    std::optional<SqlThread<QueryResult<FinishedSqlStatement>>> thread_;
    std::optional<Waiting> waiting_;
};

// The statement's own thread, named after its query, running
// execute_registered_statement. The session, the text and the guard move
// into it; a refused thread drops them (finishing the query). A caller
// that joins it at once has it start beside itself, or with OnJoiner run
// on its own thread at the join.
core::Result<StatementThread> spawn_sql_statement_thread(std::shared_ptr<SqlSession> session, std::string text,
                                                         RegisteredQueryGuard guard,
                                                         ThreadStart where = ThreadStart::Anywhere);
// The same, made in `into` (emptied first) rather than moved out.
core::Result<void> spawn_sql_statement_thread(std::optional<StatementThread>& into, std::shared_ptr<SqlSession> session,
                                              std::string text, RegisteredQueryGuard guard,
                                              ThreadStart where = ThreadStart::Anywhere);
// The same thread for a started statement, whose result waits until asked for.
inline core::Result<StatementThread> spawn_started_sql_thread(std::shared_ptr<SqlSession> session, std::string text,
                                                              RegisteredQueryGuard guard) {
    return spawn_sql_statement_thread(std::move(session), std::move(text), std::move(guard));
}

}  // namespace rerazuder::query
