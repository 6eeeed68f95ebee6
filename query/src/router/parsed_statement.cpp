/*
 * Works out what kind of statement a text holds, doing as little work as the question allows. A
 * cheap look at the first word answers the routing question without building a tree. Questions
 * about the tree, its kind, its errors or its TTL clause share one parse, run at the first of them
 * and kept for the rest. The kind comes from visiting the tree's variant, and the command name and
 * transaction class are then chosen by kind. Pointers and references handed out point into the
 * ParsedStatement and must not outlive it.
 */
#include "query/src/router/parsed_statement.h"

#include <array>
#include <optional>
#include <string_view>

#include "query/src/parser/parser.h"
#include "query/src/parser/tokenizer.h"

namespace rerazuder::query {

namespace {

using K = StatementKind;

// Splits the single DROP node by the type of object it names, so that each gets its own kind and
// command name.
K drop_kind(sql::ObjectType type) {
    using O = sql::ObjectType;
    switch (type) {
        case O::Table: return K::DropTable;
        case O::View: return K::DropView;
        case O::MaterializedView: return K::DropMaterializedView;
        case O::Index: return K::DropIndex;
        case O::Schema: return K::DropSchema;
        case O::Trigger: return K::DropTrigger;
        case O::Policy: return K::DropPolicy;
        case O::Procedure: return K::DropProcedure;
        case O::Function: return K::DropFunction;
        case O::User: return K::DropUser;
        case O::Role: return K::DropRole;
        case O::Sequence: return K::DropSequence;
        case O::Type: return K::DropType;
        case O::Database: return K::DropDatabase;
    }
    // Reached only by a value outside the cases above; it counts as a table.
    return K::DropTable;
}

// One row per syntax-tree kind.
struct KindTable {
    // std::visit needs a matching overload for every alternative of the statement variant, so a
    // new node type without a row here does not compile. A query sits in the variant behind a Box,
    // hence the parameter type.
    K operator()(const sql::Box<sql::Query>&) const { return K::Query; }
    K operator()(const sql::Insert&) const { return K::Insert; }
    K operator()(const sql::Update&) const { return K::Update; }
    K operator()(const sql::Delete&) const { return K::Delete; }
    K operator()(const sql::Truncate&) const { return K::Truncate; }
    K operator()(const sql::CreateTable&) const { return K::CreateTable; }
    // One node serves both view forms, and its flag picks the kind; Grant below does the same with
    // its revoke flag.
    K operator()(const sql::CreateView& v) const { return v.materialized ? K::CreateMaterializedView : K::CreateView; }
    K operator()(const sql::CreateVirtualTable&) const { return K::CreateVirtualTable; }
    K operator()(const sql::CreateIndex&) const { return K::CreateIndex; }
    K operator()(const sql::CreatePolicy&) const { return K::CreatePolicy; }
    K operator()(const sql::CreateTrigger&) const { return K::CreateTrigger; }
    K operator()(const sql::AlterTable&) const { return K::AlterTable; }
    K operator()(const sql::Drop& d) const { return drop_kind(d.object_type); }
    K operator()(const sql::CreateUser&) const { return K::CreateUser; }
    K operator()(const sql::AlterUser&) const { return K::AlterUser; }
    K operator()(const sql::CreateRole&) const { return K::CreateRole; }
    K operator()(const sql::Grant& g) const { return g.revoke ? K::Revoke : K::Grant; }
    K operator()(const sql::CreateProcedure&) const { return K::CreateProcedure; }
    K operator()(const sql::Call&) const { return K::Call; }
    K operator()(const sql::Attach&) const { return K::Attach; }
    K operator()(const sql::Detach&) const { return K::Detach; }
    K operator()(const sql::Pragma&) const { return K::Pragma; }
    K operator()(const sql::Vacuum&) const { return K::Vacuum; }
    K operator()(const sql::StartTransaction&) const { return K::Begin; }
    K operator()(const sql::SetTransaction&) const { return K::SetTransaction; }
    K operator()(const sql::Commit&) const { return K::Commit; }
    // A rollback that carries a savepoint gets a kind of its own, which transaction_class relies
    // on to tell the two apart.
    K operator()(const sql::Rollback& r) const { return r.savepoint ? K::RollbackToSavepoint : K::Rollback; }
    K operator()(const sql::Savepoint&) const { return K::Savepoint; }
    K operator()(const sql::ReleaseSavepoint&) const { return K::ReleaseSavepoint; }
    K operator()(const sql::Reindex&) const { return K::Reindex; }
    K operator()(const sql::RefreshMaterializedView&) const { return K::RefreshMaterializedView; }
    K operator()(const sql::CreateSchema&) const { return K::CreateSchema; }
    K operator()(const sql::Analyze&) const { return K::Analyze; }
    K operator()(const sql::Explain&) const { return K::Explain; }
    K operator()(const sql::Prepare&) const { return K::Prepare; }
    K operator()(const sql::Execute&) const { return K::Execute; }
    K operator()(const sql::Deallocate&) const { return K::Deallocate; }
    K operator()(const sql::SetVariable&) const { return K::SetVariable; }
    K operator()(const sql::Show&) const { return K::Show; }
};

// Entries must be lower case, since they are compared with a lowered word, and four to nine
// letters long, from drop to savepoint: is_routing_text turns away other lengths before it looks
// here.
constexpr std::array<std::string_view, 17> kRoutingKeywords = {
    "alter",   "analyze", "begin",    "commit",    "create", "delete",   "drop",   "insert", "reindex",
    "release", "replace", "rollback", "savepoint", "start",  "truncate", "update", "vacuum",
};

// Looks for the three letters anywhere, in any ASCII case and without word borders, so "before"
// also counts. That is enough for a filter: a false hit costs a parse, and a text without the
// letters cannot hold a FOR clause.
bool mentions_for(std::string_view text) {
    // Written as i + 3 <= size because size - 3 would wrap around for texts shorter than three
    // bytes.
    for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
        if ((text[i] | 0x20) == 'f' && (text[i + 1] | 0x20) == 'o' && (text[i + 2] | 0x20) == 'r') return true;
    }
    return false;
}

}  // namespace

StatementKind statement_kind(const sql::Statement& statement) { return std::visit(KindTable{}, statement.node); }

// The names are string literals, so the returned views stay valid for the whole run. Kinds without
// a command name, among them queries and texts that did not parse, give nullopt.
std::optional<std::string_view> command_name(StatementKind kind) {
    switch (kind) {
        case K::Unparsed:
        case K::Query:
        case K::Explain:
        case K::Prepare:
        case K::Execute:
        case K::Deallocate:
        case K::SetVariable:
        case K::Show: return std::nullopt;
        case K::Insert: return "INSERT";
        case K::Update: return "UPDATE";
        case K::Delete: return "DELETE";
        case K::Truncate: return "TRUNCATE";
        case K::CreateTable: return "CREATE TABLE";
        case K::CreateView: return "CREATE VIEW";
        case K::CreateMaterializedView: return "CREATE MATERIALIZED VIEW";
        case K::CreateVirtualTable: return "CREATE VIRTUAL TABLE";
        case K::CreateIndex: return "CREATE INDEX";
        case K::CreatePolicy: return "CREATE POLICY";
        case K::CreateTrigger: return "CREATE TRIGGER";
        case K::AlterTable: return "ALTER TABLE";
        case K::DropTable: return "DROP TABLE";
        case K::DropView: return "DROP VIEW";
        case K::DropMaterializedView: return "DROP MATERIALIZED VIEW";
        case K::DropIndex: return "DROP INDEX";
        case K::DropSchema: return "DROP SCHEMA";
        case K::DropTrigger: return "DROP TRIGGER";
        case K::DropPolicy: return "DROP POLICY";
        case K::DropProcedure: return "DROP PROCEDURE";
        case K::DropFunction: return "DROP FUNCTION";
        case K::DropUser: return "DROP USER";
        case K::DropRole: return "DROP ROLE";
        case K::DropSequence: return "DROP SEQUENCE";
        case K::DropType: return "DROP TYPE";
        case K::DropDatabase: return "DROP DATABASE";
        case K::CreateUser: return "CREATE USER";
        case K::AlterUser: return "ALTER USER";
        case K::CreateRole: return "CREATE ROLE";
        case K::Grant: return "GRANT";
        case K::Revoke: return "REVOKE";
        case K::CreateProcedure: return "CREATE PROCEDURE";
        case K::Call: return "CALL";
        case K::Attach: return "ATTACH";
        case K::Detach: return "DETACH";
        case K::Pragma: return "PRAGMA";
        case K::Vacuum: return "VACUUM";
        case K::Begin: return "BEGIN";
        case K::SetTransaction: return "SET TRANSACTION";
        case K::Commit: return "COMMIT";
        case K::Rollback: return "ROLLBACK";
        // Carries the same name as a full rollback; code that must tell them apart needs the kind,
        // not the name.
        case K::RollbackToSavepoint: return "ROLLBACK";
        case K::Savepoint: return "SAVEPOINT";
        case K::ReleaseSavepoint: return "RELEASE SAVEPOINT";
        case K::Reindex: return "REINDEX";
        case K::RefreshMaterializedView: return "REFRESH MATERIALIZED VIEW";
        case K::CreateSchema: return "CREATE SCHEMA";
        case K::Analyze: return "ANALYZE";
    }
    return std::nullopt;
}

namespace {

bool ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The first word of a text that opens with ASCII blanks and ASCII letters
// ended by a blank, a parenthesis, a semicolon or the text's end: the
// tokenizer's first token for such a text, read without building tokens.
// Nothing for any other opening (a comment, a quote, a digit or underscore
// in the word), which the tokenizer reads.
std::optional<std::string_view> plain_first_word(std::string_view text) {
    // The result is a view into the given text, so "  Drop TABLE t" gives "Drop" with its case
    // kept.
    std::size_t start = 0;
    while (start < text.size() && ascii_blank(text[start])) ++start;
    std::size_t end = start;
    while (end < text.size() && ascii_letter(text[end])) ++end;
    // No letter at the start, which covers an empty or all-blank text as well as one that opens
    // with a sign or a digit.
    if (end == start) return std::nullopt;
    // In "drop_x" the letters end at an underscore, so "drop" is not the whole word and no answer
    // is given.
    if (end < text.size() && !ascii_blank(text[end]) && text[end] != '(' && text[end] != ';') return std::nullopt;
    return text.substr(start, end - start);
}

// Whether `word` is a routing keyword in any ASCII case (OR-ing 0x20 lower-cases
// a letter and turns no other byte into one).
bool is_routing_text(std::string_view word) {
    // The upper bound also protects the nine-byte buffer below, and the lower one makes
    // low.front() valid. A longer keyword in the table needs both the bound and the buffer raised.
    if (word.size() < 4 || word.size() > 9) return false;
    std::array<char, 9> lowered{};
    for (std::size_t i = 0; i < word.size(); ++i) lowered[i] = static_cast<char>(word[i] | 0x20);
    const std::string_view low(lowered.data(), word.size());
    // The first letter rules out nearly every keyword before a comparison.
    for (std::string_view keyword : kRoutingKeywords) {
        if (keyword.front() == low.front() && low == keyword) return true;
    }
    return false;
}

// Whether a text's first significant token is a routing keyword.
bool is_routing_word(const sql::Token& token) {
    // The token kind is checked too, so a token of another kind whose text matches a keyword does
    // not route.
    return token.kind == sql::TokenKind::Word && is_routing_text(token.text);
}

}  // namespace

// True takes two things: a routing first word and a text that tokenizes to its end. "SELECT 1" is
// settled by its first word alone, while "DELETE FROM t" goes on to the tokenizer.
bool classify_statement_keyword(std::string_view text) {
    // A first word that routes nothing decides without the rest of the text;
    // a routing one still needs the whole text to tokenize.
    if (auto plain = plain_first_word(text); plain && !is_routing_text(*plain)) return false;
    // Still needed when the quick look found no plain word, such as after a leading comment.
    auto first = sql::first_significant_token(text, sql::Dialect::Generic);
    if (!first || !is_routing_word(*first)) return false;
    auto tokens = sql::tokenize(text, sql::Dialect::Generic);
    // The tokens themselves are dropped; only whether the tokenizer got through the text counts.
    return tokens.has_value();
}

// Worked out at the first call and kept in keyword_. It reads the text alone and does not start
// the parse.
bool ParsedStatement::routing_keyword() const {
    if (!keyword_) keyword_ = classify_statement_keyword(text_);
    return *keyword_;
}

// Fills the cached members from the text. Each accessor that reads them calls this first, so their
// order of use does not matter and the text is parsed at most once.
void ParsedStatement::parse_once() const {
    if (parsed_) return;
    // Set before the work, so a text that fails is not parsed again and later calls see the same
    // stored error.
    parsed_ = true;
    // Declared out here because parsed may become a view into it, and the string must live until
    // parse_sql has run.
    std::string cut_text;
    std::string_view parsed = text_;
    // A TTL error does not stop the parse: it is kept and the full text is parsed as written, so a
    // TTL error and a parse error can both be set. When a clause is found, the SQL parser gets the
    // text with the clause cut out.
    if (auto cut = ddl::parse_ttl_clause(text_); !cut) {
        ttl_error_ = std::move(cut.error());
    } else if (cut->clause) {
        ttl_ = std::move(cut->clause);
        cut_text = std::move(cut->text);
        parsed = cut_text;
    }
    auto statements = sql::parse_sql(parsed);
    if (!statements) {
        // statements_ stays empty on this path, so tree() gives null and the count is 0.
        error_ = std::move(statements.error());
        return;
    }
    statements_ = std::move(*statements);
}

const std::optional<ddl::TtlClause>& ParsedStatement::ttl_clause() const {
    parse_once();
    return ttl_;
}

const std::optional<QueryError>& ParsedStatement::ttl_error() const {
    parse_once();
    return ttl_error_;
}

// Gives a tree only when the text holds exactly one statement; an empty text, a failed parse or
// several statements give null, so callers must test the pointer.
const sql::Statement* ParsedStatement::tree() const {
    parse_once();
    return statements_.size() == 1 ? &statements_.front() : nullptr;
}

// Changes made through this pointer stay in the cached tree: tree() and kind() see them
// afterwards, since the text is not parsed again.
sql::Statement* ParsedStatement::mutable_tree() {
    parse_once();
    return statements_.size() == 1 ? &statements_.front() : nullptr;
}

// Unparsed stands for any text without a single tree, so it also covers several statements that
// each parsed well.
StatementKind ParsedStatement::kind() const {
    const sql::Statement* statement = tree();
    return statement ? statement_kind(*statement) : StatementKind::Unparsed;
}

const std::optional<sql::SqlParseError>& ParsedStatement::parse_error() const {
    parse_once();
    return error_;
}

// A count of 0 can mean an empty text or a failed one; parse_error() tells which.
std::size_t ParsedStatement::statement_count() const {
    parse_once();
    return statements_.size();
}

// Only the two rollback forms are set apart; BEGIN, COMMIT and SAVEPOINT fall under Other with the
// rest.
TransactionClass transaction_class(const ParsedStatement& statement) {
    switch (statement.routed_kind()) {
        case StatementKind::Rollback: return TransactionClass::Rollback;
        case StatementKind::RollbackToSavepoint: return TransactionClass::RollbackToSavepoint;
        default: return TransactionClass::Other;
    }
}

bool has_lock_clause(const ParsedStatement& statement) {
    // Most texts hold no FOR at all: no parse.
    if (!mentions_for(statement.text())) return false;
    // From here the cached parse is used. A text with several statements has no tree and a
    // statement that is not a query has no locks to look at, so both give false.
    const sql::Statement* tree = statement.tree();
    const sql::Query* query = tree ? tree->query() : nullptr;
    return query && !query->locks.empty();
}

}  // namespace rerazuder::query
