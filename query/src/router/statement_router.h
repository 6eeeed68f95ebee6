#pragma once

// The statement router: the commands (DML, DDL, administration, PRAGMA,
// maintenance, transactions) run in our code on the syntax tree; anything
// else is "not a command" and goes on down the query road.
//
// Until the commands land, the router's front parses the text (generic
// dialect) and refuses each command kind from one table, a row per
// syntax-tree kind: Core Other "statement not supported yet: {KIND}".
// Queries, EXPLAIN, PREPARE/EXECUTE/DEALLOCATE, SET/SHOW and texts that do
// not parse go on. The commands replace the table row by row.

#include <memory>
#include <optional>
#include <string_view>

#include "core/include/database.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {

struct SqlSession;

class StatementRouter {
public:
    virtual ~StatementRouter() = default;
    // An error, a command's batches (possibly none), or nothing: not a command.
    virtual std::optional<QueryResult<RecordBatches>> execute_sql_statement(SqlSession& session, std::string_view text,
                                                                            const RegisteredQuery& query) = 0;
};

// The front described above. With an engine database, CALL runs the stored
// procedure (call_statement.h) instead of being refused.
std::shared_ptr<StatementRouter> statement_router_front(std::shared_ptr<const core::Database> database = nullptr);

// The command kind the front refuses a statement of, or nothing when the
// statement goes on ("INSERT", "CREATE TABLE", "DROP VIEW", "BEGIN", ...).
std::optional<std::string_view> command_kind(const sql::Statement& statement);

// The refusal of a command or service built later:
// "statement not supported yet: {what}".
QueryError not_supported_yet(std::string_view what);

// 0: exactly one ROLLBACK without a savepoint; 1: exactly one ROLLBACK TO
// SAVEPOINT; 2: anything else (several statements, another statement, or a
// text that does not parse).
int classify_single_statement(std::string_view text);

}  // namespace rerazuder::query
