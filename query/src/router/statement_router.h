#pragma once

// The statement router: the commands (DML, DDL, administration, PRAGMA,
// maintenance, transactions) run in our code on the syntax tree; anything
// else is "not a command" and goes on down the query road.
//
// Every text first meets the command front (command_front.h), which runs
// the administration statements from their text. Then the router reads the
// statement's one parsed value (parsed_statement.h): SET TRANSACTION and
// SET SESSION CHARACTERISTICS by their prefix, the words of the front's
// forms not built yet (PRAGMA, ATTACH, ...) by the first word, then only
// texts whose first word is a routing keyword are parsed and dispatched on
// their kind. INSERT, UPDATE, DELETE, TRUNCATE and transaction control run
// here; every other command kind is refused from one table until it lands:
// Core Other "statement not supported yet: {KIND}". A kind the front runs
// (CREATE USER, GRANT, CALL, ...) in a text it declined is refused for good,
// "statement not supported: {KIND}". Kinds no command executes (CREATE
// SCHEMA, DROP SCHEMA after the DDL check, ...) go on to the planner, which
// refuses them.

#include <memory>
#include <optional>
#include <string_view>

#include "core/include/database/database.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/router/parsed_statement.h"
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
    // The same over the statement's parsed value, which routers that read
    // the tree use; others route on the text.
    virtual std::optional<QueryResult<RecordBatches>> execute_parsed_statement(SqlSession& session,
                                                                               ParsedStatement& statement,
                                                                               const RegisteredQuery& query) {
        return execute_sql_statement(session, statement.text(), query);
    }
    // Whether execute_parsed_statement gives nothing for this statement
    // whatever the session, its transaction and the query: its text alone
    // decides, so a caller may remember the answer for the same text.
    // False unless the router knows it.
    virtual bool declines_by_text(const ParsedStatement& statement) const {
        (void)statement;
        return false;
    }
};

// The front described above. Without an engine database every command the
// command front does not answer is refused.
std::shared_ptr<StatementRouter> statement_router_front(std::shared_ptr<const core::Database> database = nullptr);

// The refusal of a command or service built later:
// "statement not supported yet: {what}".
QueryError not_supported_yet(std::string_view what);

}  // namespace rerazuder::query
