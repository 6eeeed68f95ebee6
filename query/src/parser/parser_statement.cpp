#include "query/src/parser/parser_internal.h"

namespace rerazuder::query::sql::detail {

Result<std::vector<Statement>> Parser::parse_statements() {
    std::vector<Statement> out;
    while (true) {
        while (consume(TokenKind::Semicolon)) {
        }
        if (at_end()) {
            break;
        }
        SQL_TRY(Statement s, parse_statement());
        out.push_back(std::move(s));
        if (!at_end() && !peek_kind(TokenKind::Semicolon)) {
            return tl::unexpected(error_expected("end of statement"));
        }
    }
    return out;
}

Result<Statement> Parser::parse_statement() {
    SQL_ENTER();
    const Token& t = peek();
    if (t.kind == TokenKind::LParen || starts_query()) {
        SQL_TRY(Query q, parse_query());
        return Statement{Box<Query>(std::move(q))};
    }
    if (t.kind != TokenKind::Word || t.quote != 0) {
        return tl::unexpected(error_expected("a statement"));
    }
    if (t.is_keyword("INSERT") || t.is_keyword("REPLACE")) return parse_insert();
    if (t.is_keyword("UPDATE")) return parse_update();
    if (t.is_keyword("DELETE")) return parse_delete();
    if (t.is_keyword("TRUNCATE")) return parse_truncate();
    if (t.is_keyword("CREATE")) return parse_create();
    if (t.is_keyword("ALTER")) return parse_alter();
    if (t.is_keyword("DROP")) return parse_drop();
    if (t.is_keyword("GRANT")) return parse_grant(false);
    if (t.is_keyword("REVOKE")) return parse_grant(true);
    if (t.is_keyword("BEGIN")) return parse_begin();
    if (t.is_keyword("START")) return parse_start_transaction();
    if (t.is_keyword("COMMIT")) return parse_commit(false);
    if (t.is_keyword("END")) return parse_commit(true);
    if (t.is_keyword("ROLLBACK")) return parse_rollback();
    if (t.is_keyword("SAVEPOINT")) return parse_savepoint();
    if (t.is_keyword("RELEASE")) return parse_release();
    if (t.is_keyword("ANALYZE")) return parse_analyze();
    if (t.is_keyword("REINDEX")) return parse_reindex();
    if (t.is_keyword("REFRESH")) return parse_refresh();
    if (t.is_keyword("EXPLAIN")) return parse_explain();
    if (t.is_keyword("PREPARE")) return parse_prepare();
    if (t.is_keyword("EXECUTE")) return parse_execute();
    if (t.is_keyword("DEALLOCATE")) return parse_deallocate();
    if (t.is_keyword("SET")) return parse_set();
    if (t.is_keyword("SHOW")) return parse_show();
    if (t.is_keyword("CALL")) return parse_call();
    if (t.is_keyword("ATTACH")) return parse_attach();
    if (t.is_keyword("DETACH")) return parse_detach();
    if (t.is_keyword("PRAGMA")) return parse_pragma();
    if (t.is_keyword("VACUUM")) return parse_vacuum();
    return tl::unexpected(error_expected("a statement"));
}

TransactionKeyword Parser::parse_transaction_keyword() {
    if (parse_keyword("TRANSACTION")) {
        return TransactionKeyword::Transaction;
    }
    if (parse_keyword("WORK")) {
        return TransactionKeyword::Work;
    }
    return TransactionKeyword::None;
}

Result<std::vector<TransactionMode>> Parser::parse_transaction_modes() {
    std::vector<TransactionMode> modes;
    while (true) {
        TransactionMode mode;
        if (parse_keywords({"ISOLATION", "LEVEL"})) {
            mode.kind = TransactionModeKind::IsolationLevel;
            if (parse_keywords({"READ", "UNCOMMITTED"})) {
                mode.isolation = IsolationLevel::ReadUncommitted;
            } else if (parse_keywords({"READ", "COMMITTED"})) {
                mode.isolation = IsolationLevel::ReadCommitted;
            } else if (parse_keywords({"REPEATABLE", "READ"})) {
                mode.isolation = IsolationLevel::RepeatableRead;
            } else if (parse_keyword("SERIALIZABLE")) {
                mode.isolation = IsolationLevel::Serializable;
            } else if (parse_keyword("SNAPSHOT")) {
                mode.isolation = IsolationLevel::Snapshot;
            } else {
                return tl::unexpected(error_expected("an isolation level"));
            }
        } else if (parse_keywords({"READ", "ONLY"})) {
            mode.kind = TransactionModeKind::ReadOnly;
        } else if (parse_keywords({"READ", "WRITE"})) {
            mode.kind = TransactionModeKind::ReadWrite;
        } else {
            if (!modes.empty()) {
                return tl::unexpected(error_expected("a transaction mode"));
            }
            break;
        }
        modes.push_back(mode);
        if (!consume(TokenKind::Comma) && !peek_keyword("ISOLATION") && !peek_keyword("READ")) {
            break;
        }
    }
    return modes;
}

Result<Statement> Parser::parse_begin() {
    SQL_CHECK(expect_keyword("BEGIN"));
    StartTransaction st;
    st.begin = true;
    if (parse_keyword("DEFERRED")) {
        st.modifier = BeginModifier::Deferred;
    } else if (parse_keyword("IMMEDIATE")) {
        st.modifier = BeginModifier::Immediate;
    } else if (parse_keyword("EXCLUSIVE")) {
        st.modifier = BeginModifier::Exclusive;
    }
    st.keyword = parse_transaction_keyword();
    SQL_TRY(st.modes, parse_transaction_modes());
    return Statement{std::move(st)};
}

Result<Statement> Parser::parse_start_transaction() {
    SQL_CHECK(expect_keywords({"START", "TRANSACTION"}));
    StartTransaction st;
    st.begin = false;
    st.keyword = TransactionKeyword::Transaction;
    SQL_TRY(st.modes, parse_transaction_modes());
    return Statement{std::move(st)};
}

Result<Statement> Parser::parse_commit(bool end) {
    next();  // COMMIT or END
    Commit c;
    c.end = end;
    c.keyword = parse_transaction_keyword();
    if (parse_keywords({"AND", "CHAIN"})) {
        c.chain = true;
    } else {
        parse_keywords({"AND", "NO", "CHAIN"});
    }
    return Statement{c};
}

Result<Statement> Parser::parse_rollback() {
    SQL_CHECK(expect_keyword("ROLLBACK"));
    Rollback r;
    r.keyword = parse_transaction_keyword();
    if (parse_keywords({"AND", "CHAIN"})) {
        r.chain = true;
    } else {
        parse_keywords({"AND", "NO", "CHAIN"});
    }
    if (parse_keyword("TO")) {
        r.savepoint_keyword = parse_keyword("SAVEPOINT");
        SQL_TRY(r.savepoint, parse_identifier());
    }
    return Statement{std::move(r)};
}

Result<Statement> Parser::parse_savepoint() {
    SQL_CHECK(expect_keyword("SAVEPOINT"));
    SQL_TRY(Ident name, parse_identifier());
    return Statement{Savepoint{std::move(name)}};
}

Result<Statement> Parser::parse_release() {
    SQL_CHECK(expect_keyword("RELEASE"));
    ReleaseSavepoint r;
    r.savepoint_keyword = parse_keyword("SAVEPOINT");
    SQL_TRY(r.name, parse_identifier());
    return Statement{std::move(r)};
}

Result<Statement> Parser::parse_analyze() {
    SQL_CHECK(expect_keyword("ANALYZE"));
    Analyze a;
    if (peek_kind(TokenKind::Word)) {
        SQL_TRY(ObjectName table, parse_object_name());
        a.table = std::move(table);
    }
    return Statement{std::move(a)};
}

Result<Statement> Parser::parse_reindex() {
    SQL_CHECK(expect_keyword("REINDEX"));
    Reindex r;
    if (peek_kind(TokenKind::Word)) {
        SQL_TRY(ObjectName target, parse_object_name());
        r.target = std::move(target);
    }
    return Statement{std::move(r)};
}

Result<Statement> Parser::parse_refresh() {
    SQL_CHECK(expect_keywords({"REFRESH", "MATERIALIZED", "VIEW"}));
    SQL_TRY(ObjectName name, parse_object_name());
    return Statement{RefreshMaterializedView{std::move(name)}};
}

Result<Statement> Parser::parse_explain() {
    SQL_CHECK(expect_keyword("EXPLAIN"));
    const bool query_plan = parse_keywords({"QUERY", "PLAN"});
    const bool analyze = !query_plan && parse_keyword("ANALYZE");
    const bool verbose = !query_plan && parse_keyword("VERBOSE");
    SQL_TRY(Statement inner, parse_statement());
    return Statement{Explain{query_plan, analyze, verbose, std::move(inner)}};
}

Result<Statement> Parser::parse_prepare() {
    SQL_CHECK(expect_keyword("PREPARE"));
    SQL_TRY(Ident name, parse_identifier());
    std::vector<DataType> types;
    if (consume(TokenKind::LParen)) {
        SQL_TRY(types, parse_comma_list([&] { return parse_data_type(); }));
        SQL_CHECK(expect(TokenKind::RParen, ")"));
    }
    SQL_CHECK(expect_keyword("AS"));
    SQL_TRY(Statement inner, parse_statement());
    return Statement{Prepare{std::move(name), std::move(types), std::move(inner)}};
}

Result<Statement> Parser::parse_execute() {
    SQL_CHECK(expect_keyword("EXECUTE"));
    Execute e;
    SQL_TRY(e.name, parse_identifier());
    if (consume(TokenKind::LParen)) {
        e.has_parens = true;
        if (!peek_kind(TokenKind::RParen)) {
            SQL_TRY(e.params, parse_expr_list());
        }
        SQL_CHECK(expect(TokenKind::RParen, ")"));
    }
    return Statement{std::move(e)};
}

Result<Statement> Parser::parse_deallocate() {
    SQL_CHECK(expect_keyword("DEALLOCATE"));
    Deallocate d;
    d.prepare_keyword = parse_keyword("PREPARE");
    if (parse_keyword("ALL")) {
        d.all = true;
    } else {
        SQL_TRY(d.name, parse_identifier());
    }
    return Statement{std::move(d)};
}

Result<Statement> Parser::parse_set() {
    SQL_CHECK(expect_keyword("SET"));
    SetTransaction st;
    st.session_characteristics = parse_keywords({"SESSION", "CHARACTERISTICS"});
    if (st.session_characteristics) {
        SQL_CHECK(expect_keywords({"AS", "TRANSACTION"}));
    }
    if (st.session_characteristics || parse_keyword("TRANSACTION")) {
        if (!st.session_characteristics && parse_keyword("SNAPSHOT")) {
            SQL_TRY(Expr snapshot, parse_expr());
            st.snapshot = std::move(snapshot);
            return Statement{std::move(st)};
        }
        SQL_TRY(st.modes, parse_transaction_modes());
        if (st.modes.empty()) {
            return tl::unexpected(error_expected("a transaction mode"));
        }
        return Statement{std::move(st)};
    }
    SetVariable sv;
    sv.local = parse_keyword("LOCAL");
    sv.session = !sv.local && parse_keyword("SESSION");
    SQL_TRY(sv.name, parse_object_name());
    if (parse_keyword("TO")) {
        sv.to_keyword = true;
    } else {
        SQL_CHECK(expect(TokenKind::Eq, "= or TO"));
    }
    SQL_TRY(sv.values, parse_expr_list());
    return Statement{std::move(sv)};
}

Result<Statement> Parser::parse_show() {
    SQL_CHECK(expect_keyword("SHOW"));
    Show s;
    while (peek_kind(TokenKind::Word)) {
        SQL_TRY(Ident word, parse_identifier());
        s.words.push_back(std::move(word));
    }
    if (s.words.empty()) {
        return tl::unexpected(error_expected("a name after SHOW"));
    }
    return Statement{std::move(s)};
}

Result<Statement> Parser::parse_call() {
    SQL_CHECK(expect_keyword("CALL"));
    SQL_TRY(ObjectName name, parse_object_name());
    SQL_TRY(Expr call, parse_function_call(std::move(name)));
    return Statement{Call{std::move(*call.as<Function>())}};
}

Result<Statement> Parser::parse_attach() {
    SQL_CHECK(expect_keyword("ATTACH"));
    Attach a{false, Expr{}, true, Ident{}};
    a.database_keyword = parse_keyword("DATABASE");
    SQL_TRY(a.path, parse_expr());
    a.as_keyword = parse_keyword("AS");
    SQL_TRY(a.alias, parse_identifier());
    return Statement{std::move(a)};
}

Result<Statement> Parser::parse_detach() {
    SQL_CHECK(expect_keyword("DETACH"));
    Detach d;
    d.database_keyword = parse_keyword("DATABASE");
    SQL_TRY(d.alias, parse_identifier());
    return Statement{std::move(d)};
}

Result<Statement> Parser::parse_pragma() {
    SQL_CHECK(expect_keyword("PRAGMA"));
    Pragma p;
    SQL_TRY(p.name, parse_object_name());
    if (consume(TokenKind::Eq)) {
        p.equals = true;
        SQL_TRY(Expr value, parse_expr());
        p.value = std::move(value);
    } else if (consume(TokenKind::LParen)) {
        SQL_TRY(Expr value, parse_expr());
        p.value = std::move(value);
        SQL_CHECK(expect(TokenKind::RParen, ")"));
    }
    return Statement{std::move(p)};
}

Result<Statement> Parser::parse_vacuum() {
    SQL_CHECK(expect_keyword("VACUUM"));
    Vacuum v;
    if (peek_kind(TokenKind::Word) && !peek_keyword("INTO")) {
        SQL_TRY(v.schema, parse_identifier());
    }
    if (parse_keyword("INTO")) {
        SQL_TRY(Expr into, parse_expr());
        v.into = std::move(into);
    }
    return Statement{std::move(v)};
}

}  // namespace rerazuder::query::sql::detail
