#pragma once

// SQL transaction control: BEGIN (START TRANSACTION), COMMIT, ROLLBACK [TO
// SAVEPOINT], SAVEPOINT, RELEASE SAVEPOINT, SET TRANSACTION and SET SESSION
// CHARACTERISTICS AS TRANSACTION, on the session's transaction slot.
//
// A transaction is none, open, or open and aborted. While open, writes
// stage into its staging; COMMIT commits the staging as one engine
// transaction. A COMMIT that fails before anything became durable puts the
// staging back and aborts the transaction (only ROLLBACK or ROLLBACK TO
// SAVEPOINT then run); one that committed, or whose outcome is unknown,
// ends it and gives back its row locks, whatever failed after.

#include <cstdint>
#include <string_view>
#include <vector>

#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/router/parsed_statement.h"
#include "query/src/router/sql_write_completion.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

// The isolation code of BEGIN's or SET TRANSACTION's modes (255 for none).
QueryResult<std::uint8_t> parse_transaction_modes(const std::vector<sql::TransactionMode>& modes);

QueryResult<void> execute_begin(SqlSession& session, const sql::StartTransaction& statement);
QueryResult<void> execute_commit(SqlSession& session, const WriteTarget& target, const sql::Commit& statement,
                                 const RegisteredQuery& query);
QueryResult<void> execute_rollback(SqlSession& session, const sql::Rollback& statement);
QueryResult<void> execute_savepoint(SqlSession& session, const sql::Savepoint& statement);
QueryResult<void> execute_release_savepoint(SqlSession& session, const sql::ReleaseSavepoint& statement);
// SET TRANSACTION or SET SESSION CHARACTERISTICS AS TRANSACTION.
QueryResult<void> execute_set_transaction(SqlSession& session, const ParsedStatement& statement);

}  // namespace rerazuder::query
