#pragma once

// ALTER TABLE ... ALTER COLUMN and RENAME COLUMN: the engine's column
// rewrite (core backfill_column) run as part of the SQL statement. Until the
// engine reaches its commit point the statement can be cancelled; from the
// fence on it is commit-critical, and the commit it makes is recorded in the
// query's commit progress, so a failure is reported as nothing committed,
// committed-but-failed, or outcome unknown.

#include <cstdint>
#include <optional>
#include <string>

#include "core/include/database/database.h"
#include "core/include/ddl/column_backfill.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::ddl {

// The engine's two hooks around the rewrite's commit. The before hook sends
// events 7 and 8 around entering the commit-critical state; the after hook
// records a durable commit at its epoch and sends 10, or on an undetermined
// commit raises `outcome_unknown` and marks the query's outcome unknown;
// both leave the query executing again.
class BackfillCommitHooks {
public:
    BackfillCommitHooks(SqlSession& session, const RegisteredQuery& query) : session_(session), query_(query) {}

    core::Result<void> before_commit();
    core::Result<void> after_commit(bool committed, std::optional<std::uint64_t> epoch);
    bool outcome_unknown() const { return outcome_unknown_; }

private:
    SqlSession& session_;
    const RegisteredQuery& query_;
    bool outcome_unknown_ = false;
};

// The column's flags, read under the table lock: Core for a table that
// cannot be opened, Schema "unknown column {}" for a name it lacks.
QueryResult<core::ColumnFlags> lookup_column_flags(const core::Database& database, const std::string& table,
                                                   const std::string& column);

QueryResult<void> controlled_backfill_column(SqlSession& session, const core::Database& database,
                                             const std::string& table, const std::string& column,
                                             const core::ColumnChange& change, const RegisteredQuery& query);

// The ALTER COLUMN operation as a change, run, then the table's provider
// registered again (a failure there reports the commit).
QueryResult<void> alter_column(SqlSession& session, const core::Database& database, const std::string& table,
                               const std::string& column, const sql::AlterColumnOperation& operation,
                               const RegisteredQuery& query);

}  // namespace rerazuder::query::ddl
