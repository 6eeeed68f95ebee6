#pragma once

// SQL statements on worker threads: registration in the shared session's
// query registry, one named thread per running statement (the SQL layer's
// statement thread, kept between statements: "rerazuder-kit-sql-" and the
// query id in the process's thread record for the statement's run, a panic
// caught at its boundary), the join and the completion of the statement
// once its result was taken.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kit-core/include/errors.h"
#include "kit/src/db/kit_database.h"
#include "query/include/runtime/task_pool.h"
#include "query/include/session/query_finishing.h"
#include "query/include/session/query_id.h"
#include "query/include/session/session_seams.h"
#include "query/include/session/sql_session.h"
#include "query/include/session/statement_execution.h"

namespace rerazuder::kit {

struct SqlStatementOptions {
    // Whole seconds plus nanoseconds; none means no timeout of the caller's.
    std::optional<std::chrono::nanoseconds> timeout;
    // None: the registry draws one.
    std::optional<query::QueryId> query_id;
    // The caller joins the statement as soon as it has started it: the
    // statement then runs on the caller's thread, at the join.
    bool joined_at_once = false;
};

// One started statement: its thread until joined, its own reference to the
// session, and its query id.
struct SqlWorker {
    std::optional<query::StatementThread> thread;
    std::shared_ptr<query::SqlSession> session;
    query::QueryId query_id{};
};

// The full name of a statement's worker thread.
std::string sql_worker_thread_name(const query::QueryId& id);

// Session, registration and thread start (nothing is waited for). A
// registration refusal starts no thread; a thread the system refuses is
// Storage with its text, and the registration is finished.
[[nodiscard]] KitResult<SqlWorker> start_sql_worker(KitDatabase& db, std::string sql,
                                                    const SqlStatementOptions& options);

// Joins, completes the statement and hands its batches back.
[[nodiscard]] KitResult<query::RecordBatches> wait_for_sql_statement(const KitDatabase& db, SqlWorker& worker);

// start_sql_worker, then wait_for_sql_statement.
[[nodiscard]] KitResult<query::RecordBatches> run_sql_statement_on_worker(KitDatabase& db, const std::string& sql,
                                                                        const SqlStatementOptions& options = {});

// The process's worker and timer run time (4 threads), built on first use
// and shared by every statement of every database.
query::TaskPool& kit_sql_runtime();

// The observer event sent when a worker's statement succeeded.
inline constexpr std::uint8_t kEventWorkerJoined = 16;

}  // namespace rerazuder::kit
