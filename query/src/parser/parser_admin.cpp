#include "query/src/parser/parser_internal.h"

namespace rerazuder::query::sql::detail {

Result<Statement> Parser::parse_create_user() {
    CreateUser cu;
    cu.if_not_exists = parse_if_not_exists();
    SQL_TRY(cu.name, parse_identifier());
    cu.with_keyword = parse_keyword("WITH");
    if (parse_keyword("PASSWORD")) {
        SQL_TRY(Literal password, parse_string_literal());
        cu.password = std::move(password);
    }
    if (parse_keywords({"NOT", "ADMIN"})) {
        cu.admin = false;
    } else if (parse_keyword("ADMIN")) {
        cu.admin = true;
    }
    if (cu.with_keyword && !cu.password && !cu.admin) {
        return tl::unexpected(error_expected("PASSWORD or ADMIN after WITH"));
    }
    return Statement{std::move(cu)};
}

Result<Statement> Parser::parse_create_role() {
    CreateRole cr;
    cr.if_not_exists = parse_if_not_exists();
    SQL_TRY(cr.names, parse_identifier_list());
    return Statement{std::move(cr)};
}

Result<Statement> Parser::parse_create_procedure(bool or_replace) {
    SQL_TRY(ObjectName name, parse_object_name());
    std::optional<std::vector<ProcedureParam>> params;
    if (consume(TokenKind::LParen)) {
        std::vector<ProcedureParam> list;
        if (!peek_kind(TokenKind::RParen)) {
            SQL_TRY(list, parse_comma_list([&]() -> Result<ProcedureParam> {
                SQL_TRY(Ident pname, parse_identifier());
                SQL_TRY(DataType type, parse_data_type());
                return ProcedureParam{std::move(pname), std::move(type)};
            }));
        }
        SQL_CHECK(expect(TokenKind::RParen, ")"));
        params = std::move(list);
    }
    SQL_CHECK(expect_keyword("AS"));
    SQL_TRY(Expr body, parse_expr());
    return Statement{CreateProcedure{or_replace, std::move(name), std::move(params), std::move(body)}};
}

Result<Statement> Parser::parse_grant(bool revoke) {
    next();  // GRANT or REVOKE
    Grant g;
    g.revoke = revoke;
    if (parse_keyword("ALL")) {
        g.all = true;
        g.all_privileges = parse_keyword("PRIVILEGES");
    } else {
        do {
            Privilege privilege;
            if (!peek_kind(TokenKind::Word)) {
                return tl::unexpected(error_expected("a privilege or role name"));
            }
            privilege.action = token_to_sql(next());
            if (peek_kind(TokenKind::LParen)) {
                SQL_TRY(privilege.columns, parse_parenthesized_identifiers());
            }
            g.privileges.push_back(std::move(privilege));
        } while (consume(TokenKind::Comma));
    }
    if (parse_keyword("ON")) {
        if (peek_kind(TokenKind::Word, 1) && (peek_keyword("TABLE") || peek_keyword("SCHEMA") ||
                                             peek_keyword("DATABASE") || peek_keyword("VIEW") ||
                                             peek_keyword("PROCEDURE") || peek_keyword("FUNCTION"))) {
            g.object_kind = ascii_upper(next().text);
        }
        SQL_TRY(ObjectName on, parse_object_name());
        g.on = std::move(on);
    } else if (g.all) {
        return tl::unexpected(error_expected("ON after ALL"));
    }
    SQL_CHECK(expect_keyword(revoke ? "FROM" : "TO"));
    SQL_TRY(g.grantees, parse_identifier_list());
    if (revoke) {
        g.cascade = parse_cascade_option();
    }
    return Statement{std::move(g)};
}

}  // namespace rerazuder::query::sql::detail
