#include <pthread.h>

#include <array>
#include <atomic>

#include <fmt/format.h>

#include "query/src/parser/parser.h"
#include "query/src/parser/parser_internal.h"
#include "query/src/parser/tokenizer.h"

namespace rerazuder::query::sql::detail {

namespace {

// Words that end a select item or a FROM item, so they cannot be an alias
// written without AS.
constexpr std::array<std::string_view, 58> kReservedForAlias = {
    "FROM",   "WHERE",   "GROUP",   "HAVING",  "ORDER",   "LIMIT",    "OFFSET",  "UNION",  "EXCEPT",
    "INTERSECT", "MINUS", "JOIN",   "INNER",   "LEFT",    "RIGHT",    "FULL",    "CROSS",  "NATURAL",
    "OUTER",  "ON",      "USING",   "WINDOW",  "FETCH",   "FOR",      "RETURNING", "SET",  "VALUES",
    "WHEN",   "THEN",    "ELSE",    "END",     "AND",     "OR",       "NOT",     "INTO",   "SELECT",
    "WITH",   "LATERAL", "AS",      "ESCAPE",  "IS",      "IN",       "BETWEEN", "LIKE",   "ILIKE",
    "GLOB",   "REGEXP",  "SIMILAR", "DO",      "ASC",     "DESC",     "NULLS",   "COLLATE", "FILTER",
    "OVER",   "DEFAULT", "WITHIN",  "TABLESAMPLE",
};

std::string describe(const Token& token) {
    switch (token.kind) {
        case TokenKind::EndOfInput: return "end of input";
        case TokenKind::Whitespace: return "white space";
        default: return token_to_sql(token);
    }
}

}  // namespace

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

Parser::Parser(std::vector<Token> tokens, Location end, Dialect dialect)
    : tokens_(std::move(tokens)), dialect_(dialect) {
    end_.kind = TokenKind::EndOfInput;
    end_.location = end;
}

const Token& Parser::peek(std::size_t ahead) const {
    const std::size_t i = index_ + ahead;
    return i < tokens_.size() ? tokens_[i] : end_;
}

const Token& Parser::next() {
    const Token& t = peek();
    if (index_ < tokens_.size()) {
        ++index_;
    }
    return t;
}

bool Parser::peek_keyword(std::string_view keyword, std::size_t ahead) const {
    return peek(ahead).is_keyword(keyword);
}

bool Parser::parse_keyword(std::string_view keyword) {
    if (peek_keyword(keyword)) {
        next();
        return true;
    }
    return false;
}

bool Parser::parse_keywords(std::initializer_list<std::string_view> keywords) {
    std::size_t i = 0;
    for (std::string_view k : keywords) {
        if (!peek_keyword(k, i)) {
            return false;
        }
        ++i;
    }
    index_ += i;
    return true;
}

Status Parser::expect_keyword(std::string_view keyword) {
    if (parse_keyword(keyword)) {
        return {};
    }
    return tl::unexpected(error_expected(keyword));
}

Status Parser::expect_keywords(std::initializer_list<std::string_view> keywords) {
    for (std::string_view k : keywords) {
        SQL_CHECK(expect_keyword(k));
    }
    return {};
}

bool Parser::consume(TokenKind kind) {
    if (peek().kind == kind) {
        next();
        return true;
    }
    return false;
}

Status Parser::expect(TokenKind kind, std::string_view what) {
    if (consume(kind)) {
        return {};
    }
    return tl::unexpected(error_expected(what));
}

SqlParseError Parser::error_expected(std::string_view what) const {
    return error_at(fmt::format("expected {}, found {}", what, describe(peek())), peek());
}

SqlParseError Parser::error_at(std::string message, const Token& token) const {
    return SqlParseError{std::move(message), token.location};
}

Status Parser::expect_closing_angle() {
    if (consume(TokenKind::Gt)) {
        return {};
    }
    if (peek().kind == TokenKind::ShiftRight) {
        // ">>" closes two angle brackets: keep the second one for the caller.
        Token& t = tokens_[index_];
        t.kind = TokenKind::Gt;
        ++t.location.column;
        return {};
    }
    return tl::unexpected(error_expected(">"));
}

namespace {

// The lowest address the parser's recursion may reach on this thread: the
// thread's stack end plus room for what runs beneath the deepest parse.
// Known once per thread; nothing when the thread's stack is not known.
std::uintptr_t stack_floor() {
    const std::uintptr_t lowest = thread_stack_lowest();
    return lowest == 0 ? 0 : lowest + kParseStackReserveBytes;
}

}  // namespace

Parser::DepthGuard::DepthGuard(Parser& parser) : parser_(parser) {
    ++parser_.nesting_;
    ++parser_.depth_;
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (parser_.nesting_ == 1) {
        parser_.stack_base_ = here;
        parser_.stack_floor_ = stack_floor();
    }
    // The stack grows down: stop at the budget or near the thread's end,
    // whichever comes first.
    if (!parser_.stack_exceeded_ && ((parser_.stack_base_ > here && parser_.stack_base_ - here > kMaxParseStackBytes) ||
                                     here < parser_.stack_floor_)) {
        parser_.stack_exceeded_ = true;
        parser_.stack_exceeded_at_ = parser_.nesting_;
    }
    exceeded_ = parser_.nesting_ > kMaxNestingDepth || parser_.depth_ > kMaxTreeDepth || parser_.stack_exceeded_;
}

Parser::DepthGuard::~DepthGuard() {
    --parser_.nesting_;
    --parser_.depth_;
}

bool Parser::ChainGuard::link() {
    ++parser_.depth_;
    return parser_.depth_ <= kMaxTreeDepth;
}

SqlParseError Parser::depth_error() const {
    if (stack_exceeded_) {
        return error_at(fmt::format("statement nested too deeply (the stack ran out at {} levels)", stack_exceeded_at_),
                        peek());
    }
    return error_at(fmt::format("statement nested too deeply (limit {} levels)",
                                nesting_ > kMaxNestingDepth ? kMaxNestingDepth : kMaxTreeDepth),
                    peek());
}

Result<Ident> Parser::parse_identifier() {
    const Token& t = peek();
    if (t.kind != TokenKind::Word) {
        return tl::unexpected(error_expected("an identifier"));
    }
    next();
    return Ident{t.text, t.quote};
}

Result<ObjectName> Parser::parse_object_name() {
    ObjectName name;
    SQL_TRY(Ident first, parse_identifier());
    name.parts.push_back(std::move(first));
    while (peek_kind(TokenKind::Period) && peek_kind(TokenKind::Word, 1)) {
        next();
        SQL_TRY(Ident part, parse_identifier());
        name.parts.push_back(std::move(part));
    }
    return name;
}

Result<std::vector<ObjectName>> Parser::parse_object_name_list() {
    return parse_comma_list([&] { return parse_object_name(); });
}

Result<std::vector<Ident>> Parser::parse_identifier_list() {
    return parse_comma_list([&] { return parse_identifier(); });
}

Result<std::vector<Ident>> Parser::parse_parenthesized_identifiers() {
    SQL_CHECK(expect(TokenKind::LParen, "("));
    std::vector<Ident> out;
    if (!peek_kind(TokenKind::RParen)) {
        SQL_TRY(out, parse_identifier_list());
    }
    SQL_CHECK(expect(TokenKind::RParen, ")"));
    return out;
}

bool Parser::is_reserved_for_alias(const Token& token) const { return token.is_any_keyword(kReservedForAlias); }

Result<std::optional<Ident>> Parser::parse_optional_alias() {
    if (parse_keyword("AS")) {
        SQL_TRY(Ident id, parse_identifier());
        return std::optional<Ident>(std::move(id));
    }
    if (peek_kind(TokenKind::Word) && !is_reserved_for_alias(peek())) {
        SQL_TRY(Ident id, parse_identifier());
        return std::optional<Ident>(std::move(id));
    }
    return std::optional<Ident>();
}

Result<std::optional<TableAlias>> Parser::parse_optional_table_alias() {
    SQL_TRY(std::optional<Ident> name, parse_optional_alias());
    if (!name) {
        return std::optional<TableAlias>();
    }
    TableAlias alias;
    alias.name = std::move(*name);
    if (peek_kind(TokenKind::LParen)) {
        SQL_TRY(alias.columns, parse_parenthesized_identifiers());
    }
    return std::optional<TableAlias>(std::move(alias));
}

Result<Literal> Parser::parse_string_literal() {
    const Token& t = peek();
    Literal lit;
    lit.value = t.text;
    switch (t.kind) {
        case TokenKind::SingleQuotedString: lit.kind = LiteralKind::SingleQuoted; break;
        case TokenKind::EscapedString: lit.kind = LiteralKind::EscapedString; break;
        case TokenKind::NationalString: lit.kind = LiteralKind::NationalString; break;
        case TokenKind::HexString: lit.kind = LiteralKind::HexString; break;
        case TokenKind::UnicodeString: lit.kind = LiteralKind::UnicodeString; break;
        case TokenKind::ByteString: lit.kind = LiteralKind::ByteString; break;
        case TokenKind::DollarQuotedString:
            lit.kind = LiteralKind::DollarQuoted;
            lit.tag = t.tag;
            break;
        default:
            return tl::unexpected(error_expected("a string literal"));
    }
    next();
    return lit;
}

namespace {

Result<Parser> make_parser(std::string_view sql, Dialect dialect) {
    auto tokens = tokenize(sql, dialect);
    if (!tokens) {
        return tl::unexpected(std::move(tokens.error()));
    }
    Location end;
    std::vector<Token> significant;
    significant.reserve(tokens->size());
    for (Token& t : *tokens) {
        if (t.kind != TokenKind::Whitespace) {
            significant.push_back(std::move(t));
        }
    }
    // The end marker sits just past the last character of the text.
    for (char c : sql) {
        if (c == '\n') {
            ++end.line;
            end.column = 1;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++end.column;
        }
    }
    return Parser(std::move(significant), end, dialect);
}

}  // namespace

}  // namespace rerazuder::query::sql::detail

namespace rerazuder::query::sql {

namespace {
std::atomic<std::uint64_t> parse_calls{0};
}  // namespace

std::uint64_t parse_sql_calls() { return parse_calls.load(std::memory_order_relaxed); }

tl::expected<std::vector<Statement>, SqlParseError> parse_sql(std::string_view sql, Dialect dialect) {
    parse_calls.fetch_add(1, std::memory_order_relaxed);
    auto parser = detail::make_parser(sql, dialect);
    if (!parser) {
        return tl::unexpected(std::move(parser.error()));
    }
    return parser->parse_statements();
}

tl::expected<Expr, SqlParseError> parse_expression(std::string_view sql, Dialect dialect) {
    auto parser = detail::make_parser(sql, dialect);
    if (!parser) {
        return tl::unexpected(std::move(parser.error()));
    }
    auto expr = parser->parse_expr();
    if (expr && !parser->at_end()) {
        return tl::unexpected(parser->error_expected("end of expression"));
    }
    return expr;
}

std::vector<tl::expected<Statement, SqlParseError>> parse_sql_each(std::string_view sql, Dialect dialect) {
    std::vector<tl::expected<Statement, SqlParseError>> out;
    auto parser = detail::make_parser(sql, dialect);
    if (!parser) {
        out.push_back(tl::unexpected(std::move(parser.error())));
        return out;
    }
    detail::Parser& p = *parser;
    while (true) {
        while (p.consume(TokenKind::Semicolon)) {
        }
        if (p.at_end()) {
            break;
        }
        auto statement = p.parse_statement();
        if (statement && !p.at_end() && !p.peek_kind(TokenKind::Semicolon)) {
            statement = tl::unexpected(p.error_expected("end of statement"));
        }
        if (!statement) {
            int depth = 0;
            while (!p.at_end() && !(depth == 0 && p.peek_kind(TokenKind::Semicolon))) {
                const TokenKind k = p.next().kind;
                if (k == TokenKind::LParen) {
                    ++depth;
                } else if (k == TokenKind::RParen && depth > 0) {
                    --depth;
                }
            }
        }
        out.push_back(std::move(statement));
    }
    return out;
}

}  // namespace rerazuder::query::sql
