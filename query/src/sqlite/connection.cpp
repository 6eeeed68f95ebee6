#include "query/src/sqlite/connection.h"

#include <sqlite3.h>

#include <utility>

#include "platform/include/expected.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query {

namespace {

// fts3_tokenizer hands out a pointer; both arities refuse.
void refuse_fts3_tokenizer(sqlite3_context* context, int, sqlite3_value**) {
    sqlite3_result_error(context, "fts3_tokenizer is not supported", -1);
}

QueryError open_failure(sqlite3* db, int rc) {
    PendingError none;
    return sqlite_failure(db, rc, none, nullptr);
}

bool read_config(sqlite3* db, int option) {
    int value = -1;
    sqlite3_db_config(db, option, -1, &value);
    return value != 0;
}

}  // namespace

QueryResult<std::unique_ptr<SqliteConnection>> SqliteConnection::open() {
    sqlite3* db = nullptr;
    // Without SQLite's own connection mutex (taken on every call, each
    // column read included): no two threads ever use the connection or its
    // statements at once. Its executor is built, functions and tables
    // registered, before the session is published; from then on everything
    // that prepares, steps, resets or finalises a statement, registers or
    // drops a vtab, or clears the plan cache runs inside a statement, on the
    // thread holding the session's execution gate (a semaphore of one
    // permit; nested statements run on that thread under its permit); the
    // last owner closes it, when no statement can hold it any more.
    // Cancellation is polled by the progress handler: sqlite3_interrupt is
    // never called.
    const int rc = sqlite3_open_v2(
        ":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        QueryError error = open_failure(db, rc);
        sqlite3_close_v2(db);
        return fail(std::move(error));
    }
    std::unique_ptr<SqliteConnection> connection(new SqliteConnection(db));
    if (auto hardened = connection->harden(); !hardened) return fail(std::move(hardened.error()));
    return connection;
}

SqliteConnection::~SqliteConnection() { sqlite3_close_v2(db_); }

QueryResult<void> SqliteConnection::harden() {
    // Built-in module names collide with ours; nothing but ours is reachable.
    sqlite3_drop_modules(db_, nullptr);
    for (int arity : {1, 2}) {
        const int rc = sqlite3_create_function_v2(db_, "fts3_tokenizer", arity, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                                  nullptr, &refuse_fts3_tokenizer, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail(open_failure(db_, rc));
    }
    struct Setting {
        int option;
        int value;
    };
    // A misspelt name never becomes a string; no schema object runs code.
    constexpr Setting settings[] = {
        {SQLITE_DBCONFIG_DQS_DML, 0},        {SQLITE_DBCONFIG_DQS_DDL, 0},
        {SQLITE_DBCONFIG_DEFENSIVE, 1},      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
        {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0}, {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
        {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
    };
    for (const Setting& setting : settings) {
        const int rc = sqlite3_db_config(db_, setting.option, setting.value, nullptr);
        if (rc != SQLITE_OK) return fail(open_failure(db_, rc));
    }
    sqlite3_enable_load_extension(db_, 0);
    // No file ever opens; no value outgrows the statement byte limit.
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, kLengthLimit);
    // Sorts of decrypted rows never spill plaintext to a temporary file.
    if (auto memory = run_internal("PRAGMA temp_store=MEMORY"); !memory) return memory;
    authorizer_.install(db_);
    sqlite3_progress_handler(db_, kProgressSteps, &SqliteConnection::progress, this);
    return {};
}

int SqliteConnection::progress(void* self) {
    auto* connection = static_cast<SqliteConnection*>(self);
    if (connection->running_ == nullptr) return 0;
    auto checkpoint = connection->running_->control->query_checkpoint();
    if (checkpoint) return 0;
    connection->pending_.put(std::move(checkpoint.error()));
    return 1;
}

QueryResult<sqlite3_stmt*> SqliteConnection::prepare(std::string_view sql, bool persistent,
                                                     const Demangler& demangle) {
    if (prepare_hook_) prepare_hook_(sql);
    pending_.clear();
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                      persistent ? SQLITE_PREPARE_PERSISTENT : 0, &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        return fail(failure(rc, demangle));
    }
    if (statement == nullptr) return fail(QueryError::query_engine("statement holds no SQL"));
    return statement;
}

QueryResult<void> SqliteConnection::run_internal(const std::string& sql) {
    if (prepare_hook_) prepare_hook_(sql);
    SqlAuthorizer::Internal internal(authorizer_);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    std::string text = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    if (std::optional<std::string> denial = authorizer_.take_denial()) platform::invariant_failed(*denial);
    if (std::optional<QueryError> raised = pending_.take()) return fail(std::move(*raised));
    return fail(QueryError::query_engine(demangle_message(text, nullptr)));
}

QueryError SqliteConnection::failure(int rc, const Demangler& demangle) {
    if (std::optional<std::string> denial = authorizer_.take_denial()) platform::invariant_failed(*denial);
    return sqlite_failure(db_, rc, pending_, demangle);
}

ConnectionHardening SqliteConnection::hardening() {
    ConnectionHardening state;
    state.dqs_dml = read_config(db_, SQLITE_DBCONFIG_DQS_DML);
    state.dqs_ddl = read_config(db_, SQLITE_DBCONFIG_DQS_DDL);
    state.defensive = read_config(db_, SQLITE_DBCONFIG_DEFENSIVE);
    state.trusted_schema = read_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA);
    state.triggers = read_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER);
    state.views = read_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW);
    state.load_extension = read_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION);
    state.attached_limit = sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, -1);
    state.length_limit = sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, -1);
    SqlAuthorizer::Internal internal(authorizer_);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA temp_store", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        state.temp_store = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
    return state;
}

}  // namespace rerazuder::query
