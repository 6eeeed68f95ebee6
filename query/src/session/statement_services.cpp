#include "query/src/session/statement_services.h"

#include <vector>

#include "query/src/parser/parser.h"
#include "query/src/parser/tokenizer.h"
#include "query/src/router/select_for_update.h"
#include "query/src/router/statement_router.h"
#include "query/src/session/explain_query_plan.h"

namespace rerazuder::query {

namespace {

// The text's significant tokens (no white space or comments); empty when
// it does not tokenize.
std::vector<sql::Token> significant_tokens(std::string_view text) {
    std::vector<sql::Token> out;
    auto tokens = sql::tokenize(text, sql::Dialect::Generic);
    if (!tokens) return out;
    for (sql::Token& token : *tokens) {
        if (token.kind != sql::TokenKind::Whitespace) out.push_back(std::move(token));
    }
    return out;
}

bool unquoted_word(const sql::Token& token, std::string_view word) {
    return token.is_word() && token.quote == 0 && sql::iequals(token.text, word);
}

bool names_as_of_epoch(std::string_view text) {
    const auto tokens = significant_tokens(text);
    for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
        if (unquoted_word(tokens[i], "AS") && unquoted_word(tokens[i + 1], "OF") &&
            unquoted_word(tokens[i + 2], "EPOCH")) {
            return true;
        }
    }
    return false;
}

bool names_information_schema_tables(std::string_view text) {
    const auto tokens = significant_tokens(text);
    for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
        if (tokens[i].is_word() && sql::iequals(tokens[i].text, "information_schema") &&
            tokens[i + 1].kind == sql::TokenKind::Period && tokens[i + 2].is_word() &&
            sql::iequals(tokens[i + 2].text, "tables")) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool has_lock_clause(std::string_view text) {
    // Most texts hold no FOR at all: skip the parse.
    bool mentions_for = false;
    for (std::size_t i = 0; i + 3 <= text.size() && !mentions_for; ++i) {
        mentions_for = (text[i] | 0x20) == 'f' && (text[i + 1] | 0x20) == 'o' && (text[i + 2] | 0x20) == 'r';
    }
    if (!mentions_for) return false;
    auto statements = sql::parse_sql(text);
    if (!statements || statements->size() != 1) return false;
    const sql::Query* query = statements->front().query();
    return query && !query->locks.empty();
}

QueryResult<std::optional<AsOfRewrite>> StatementServices::rewrite_as_of_epoch(SqlSession&, std::string_view text) {
    if (names_as_of_epoch(text)) return fail(not_supported_yet("AS OF EPOCH"));
    return std::optional<AsOfRewrite>();
}

QueryResult<std::optional<RecordBatches>> StatementServices::schema_catalog_rows(SqlSession&, std::string_view text) {
    if (names_information_schema_tables(text)) return fail(not_supported_yet("information_schema.tables"));
    return std::optional<RecordBatches>();
}

QueryResult<std::optional<RecordBatches>> StatementServices::rewrite_select_for_update(SqlSession& session,
                                                                                       std::string_view text,
                                                                                       const RegisteredQuery& query) {
    if (!has_lock_clause(text)) return std::optional<RecordBatches>();
    return run_select_for_update(session, text, query);
}

QueryResult<void> StatementServices::validate_for_update_target(SqlSession&, std::string_view text) {
    if (!has_lock_clause(text)) return {};
    return check_for_update_shape(text);
}

QueryResult<RecordBatches> StatementServices::explain_query_plan(SqlSession& session, std::string_view inner,
                                                                 const RegisteredQuery& query) {
    return run_explain_query_plan(session, inner, query);
}

std::shared_ptr<StatementServices> pending_statement_services() { return std::make_shared<StatementServices>(); }

}  // namespace rerazuder::query
