#pragma once

// One statement text parsed once into one value: the text, its syntax tree
// and its kind. The pipeline builds it when a statement arrives and every
// later step routes on it: the transaction class of the aborted check, the
// router's command table, the lock-clause test. The tree is parsed on first
// need and kept; a text whose first word is no routing keyword is parsed
// only when a step other than the router asks for its tree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/src/ddl/ttl_clause.h"
#include "query/src/parser/ast.h"
#include "query/src/parser/parse_error.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query {

// The kinds of the router's command table, and the kinds that go on down
// the query road.
enum class StatementKind : std::uint8_t {
    // The text is not exactly one statement of the generic dialect.
    Unparsed,
    Query,
    Insert,
    Update,
    Delete,
    Truncate,
    CreateTable,
    CreateView,
    CreateMaterializedView,
    CreateVirtualTable,
    CreateIndex,
    CreatePolicy,
    CreateTrigger,
    AlterTable,
    DropTable,
    DropView,
    DropMaterializedView,
    DropIndex,
    DropSchema,
    DropTrigger,
    DropPolicy,
    DropProcedure,
    DropFunction,
    DropUser,
    DropRole,
    DropSequence,
    DropType,
    DropDatabase,
    CreateUser,
    AlterUser,
    CreateRole,
    Grant,
    Revoke,
    CreateProcedure,
    Call,
    Attach,
    Detach,
    Pragma,
    Vacuum,
    Begin,
    SetTransaction,
    Commit,
    Rollback,
    RollbackToSavepoint,
    Savepoint,
    ReleaseSavepoint,
    Reindex,
    RefreshMaterializedView,
    CreateSchema,
    Analyze,
    Explain,
    Prepare,
    Execute,
    Deallocate,
    SetVariable,
    Show,
};

// The kind of one parsed statement.
StatementKind statement_kind(const sql::Statement& statement);

// The command's name in the router's refusals ("INSERT", "DROP VIEW",
// "BEGIN", ...); nothing for the kinds that are no command.
std::optional<std::string_view> command_name(StatementKind kind);

// Whether the first word of the text (comments and white space skipped, a
// quoted identifier by its text) is one of the sixteen words that can start
// a statement the router executes. A text that does not tokenize is not.
bool classify_statement_keyword(std::string_view text);

class ParsedStatement {
public:
    explicit ParsedStatement(std::string_view text) : text_(text) {}

    std::string_view text() const { return text_; }
    bool routing_keyword() const;
    // The syntax tree of exactly one statement, parsed on the first call;
    // nullptr when the text is not one statement (parse_error says why).
    const sql::Statement* tree() const;
    sql::Statement* mutable_tree();
    StatementKind kind() const;
    // The parser's error when the text does not parse; the number of
    // statements it held when it did.
    const std::optional<sql::SqlParseError>& parse_error() const;
    std::size_t statement_count() const;
    // CREATE TABLE's trailing TTL clause, cut from the text before it is
    // parsed (the tree is the statement without it); its refusal when the
    // clause is malformed, which ends the statement before anything else.
    const std::optional<ddl::TtlClause>& ttl_clause() const;
    const std::optional<QueryError>& ttl_error() const;
    // The statement's kind as the router sees it: Unparsed, without parsing,
    // for a text the keyword gate passes over.
    StatementKind routed_kind() const { return routing_keyword() ? kind() : StatementKind::Unparsed; }

private:
    void parse_once() const;

    std::string text_;
    mutable std::optional<bool> keyword_;
    mutable bool parsed_ = false;
    mutable std::vector<sql::Statement> statements_;
    mutable std::optional<sql::SqlParseError> error_;
    mutable std::optional<ddl::TtlClause> ttl_;
    mutable std::optional<QueryError> ttl_error_;
};

// What the aborted check needs of a statement: exactly one ROLLBACK, one
// ROLLBACK TO SAVEPOINT, or anything else. Derived from the value, never by
// parsing again.
enum class TransactionClass : std::uint8_t { Rollback, RollbackToSavepoint, Other };
TransactionClass transaction_class(const ParsedStatement& statement);

// Whether the statement is a query with a FOR UPDATE / FOR SHARE clause.
// Texts that never mention "for" are not parsed for it.
bool has_lock_clause(const ParsedStatement& statement);

}  // namespace rerazuder::query
