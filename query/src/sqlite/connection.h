#pragma once

// A session's SQLite connection: one `:memory:` database, hardened at open,
// used only by the thread that holds the session's execution gate. It owns
// the authorizer, the pending error slot its callbacks fill, and the
// progress handler that polls the running statement's cancellation every
// 1000 VM steps. SQLite's connection-wide `sqlite3_interrupt` is never used.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <optional>
#include <string>

#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/sqlite/authorizer.h"
#include "query/src/sqlite/sqlite_errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace rerazuder::query {

// The hardening as the connection reports it back.
struct ConnectionHardening {
    bool dqs_dml = true;
    bool dqs_ddl = true;
    bool defensive = false;
    bool trusted_schema = true;
    bool triggers = true;
    bool views = true;
    bool load_extension = true;
    int attached_limit = -1;
    int length_limit = -1;
    int temp_store = -1;  // PRAGMA temp_store: 2 is MEMORY
};

class SqliteConnection {
public:
    static constexpr int kProgressSteps = 1000;
    static constexpr int kLengthLimit = 67'108'864;

    // A hardened `:memory:` connection with no module and no function of
    // ours yet; QueryEngine with SQLite's text when it cannot be opened.
    static QueryResult<std::unique_ptr<SqliteConnection>> open();

    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    sqlite3* db() const { return db_; }
    PendingError& pending() { return pending_; }
    SqlAuthorizer& authorizer() { return authorizer_; }

    // The query whose statement steps on this connection while it lives:
    // the progress handler polls its checkpoint. Nested executions restore
    // the outer query when they end.
    class Running {
    public:
        Running(SqliteConnection& connection, const RegisteredQuery& query)
            : connection_(connection), saved_(connection.running_) {
            connection_.running_ = &query;
        }
        ~Running() { connection_.running_ = saved_; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        SqliteConnection& connection_;
        const RegisteredQuery* saved_;
    };

    // The query stepping now; nullptr outside every execution.
    const RegisteredQuery* running() const { return running_; }

    // Runs our own statement (vtab DDL) under the authorizer's internal
    // flag; QueryEngine with SQLite's text on failure.
    QueryResult<void> run_internal(const std::string& sql);

    // Prepares `sql` (persistent: kept in the plan cache); QueryEngine with
    // SQLite's demangled text, or the pending error, on failure.
    QueryResult<sqlite3_stmt*> prepare(std::string_view sql, bool persistent, const Demangler& demangle);

    // The error of a failed prepare or step (sqlite_failure's), after the
    // authorizer's check: a denial is an internal invariant failure, thrown.
    QueryError failure(int rc, const Demangler& demangle);

    // Sees every text this connection prepares or runs (tests).
    void set_prepare_hook(std::function<void(std::string_view)> hook) { prepare_hook_ = std::move(hook); }

    // Reads every hardening setting back from SQLite.
    ConnectionHardening hardening();

private:
    explicit SqliteConnection(sqlite3* db) : db_(db) {}
    QueryResult<void> harden();
    static int progress(void* self);

    sqlite3* db_;
    PendingError pending_;
    SqlAuthorizer authorizer_;
    const RegisteredQuery* running_ = nullptr;
    std::function<void(std::string_view)> prepare_hook_;
};

}  // namespace rerazuder::query
