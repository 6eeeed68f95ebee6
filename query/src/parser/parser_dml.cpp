/*
 * Turns the tokens of INSERT or REPLACE, UPDATE, DELETE and TRUNCATE into syntax-tree statements.
 * Each statement method reads its clauses from left to right, tries the optional ones in a fixed
 * order, and fills one node that it moves into the returned Statement. Conditions and values go to
 * the expression parser, while assignment lists, RETURNING and the common end of UPDATE and DELETE
 * go through shared helpers. All steps advance the same token cursor, so a clause written out of
 * order stays unread when the method returns.
 */
#include "query/src/parser/parser_internal.h"

namespace rerazuder::query::sql::detail {

namespace {

// WHERE, ORDER BY, LIMIT and RETURNING, shared by UPDATE and DELETE.
template <class UpdateOrDelete>
Status parse_dml_tail(Parser& p, UpdateOrDelete& s) {
    // The order of these steps is the accepted clause order. In "LIMIT 1 ORDER BY x" the limit is
    // taken, but ORDER is left at the cursor because its turn has passed.
    SQL_TRY(s.selection, p.parse_optional_expr_after("WHERE"));
    if (p.parse_keywords({"ORDER", "BY"})) {
        SQL_TRY(s.order_by, p.parse_order_by_list());
    }
    SQL_TRY(s.limit, p.parse_optional_expr_after("LIMIT"));
    SQL_TRY(s.returning, p.parse_optional_returning());
    return {};
}

}  // namespace

// Reads a comma list of "name = value" or "(a, b) = value" items. The target is read as a name,
// not an expression, so the first "=" is the assignment: "a = b = c" sets a to the comparison b =
// c.
Result<std::vector<Assignment>> Parser::parse_assignments() {
    return parse_comma_list([&]() -> Result<Assignment> {
        Assignment a{{}, false, Expr{}};
        if (consume(TokenKind::LParen)) {
            a.tuple = true;
            SQL_TRY(a.targets, parse_object_name_list());
            SQL_CHECK(expect(TokenKind::RParen, ")"));
        } else {
            SQL_TRY(ObjectName target, parse_object_name());
            a.targets.push_back(std::move(target));
        }
        SQL_CHECK(expect(TokenKind::Eq, "="));
        SQL_TRY(a.value, parse_expr());
        return a;
    });
}

// The outer Result reports a parse error and the inner optional reports absence, so a missing
// RETURNING is a success that holds nullopt.
Result<std::optional<std::vector<SelectItem>>> Parser::parse_optional_returning() {
    if (!parse_keyword("RETURNING")) {
        return std::optional<std::vector<SelectItem>>();
    }
    SQL_TRY(auto items, parse_select_items());
    return std::optional<std::vector<SelectItem>>(std::move(items));
}

Result<Statement> Parser::parse_insert() {
    Insert ins;
    if (parse_keyword("REPLACE")) {
        ins.replace_into = true;
    } else {
        SQL_CHECK(expect_keyword("INSERT"));
        if (parse_keyword("OR")) {
            const std::optional<InsertOr> action = parse_keyword_choice<InsertOr>(
                {{"REPLACE", InsertOr::Replace}, {"IGNORE", InsertOr::Ignore}, {"ABORT", InsertOr::Abort},
                 {"FAIL", InsertOr::Fail}, {"ROLLBACK", InsertOr::Rollback}});
            // Once OR has been consumed there is no other reading, so an unknown action is an
            // error.
            if (!action) {
                return tl::unexpected(error_expected("REPLACE, IGNORE, ABORT, FAIL or ROLLBACK after OR"));
            }
            ins.or_action = *action;
        } else if (parse_keyword("IGNORE")) {
            ins.ignore = true;
        }
    }
    ins.into = parse_keyword("INTO");
    SQL_TRY(ins.table, parse_object_name());
    if (parse_keyword("AS")) {
        SQL_TRY(ins.alias, parse_identifier());
    }
    // A parenthesis here opens either a column list or a parenthesized query. Looking one token
    // past it keeps "(SELECT ..." for parse_query below.
    if (peek_kind(TokenKind::LParen) && !starts_query(1)) {
        SQL_TRY(ins.columns, parse_parenthesized_identifiers());
    }
    if (parse_keywords({"DEFAULT", "VALUES"})) {
        // An empty source stands for DEFAULT VALUES; the other branch always stores a query.
        ins.source.reset();
    } else {
        SQL_TRY(Query q, parse_query());
        ins.source = Box<Query>(std::move(q));
    }
    // Both conflict forms begin with ON, so the second test relies on parse_keywords leaving the
    // cursor alone when the whole sequence does not match.
    if (parse_keywords({"ON", "CONFLICT"})) {
        OnConflict oc;
        // The target is optional: "ON CONFLICT DO NOTHING" leaves both target fields unset.
        if (peek_kind(TokenKind::LParen)) {
            SQL_TRY(oc.target_columns, parse_parenthesized_identifiers());
        } else if (parse_keywords({"ON", "CONSTRAINT"})) {
            SQL_TRY(oc.target_constraint, parse_object_name());
        }
        SQL_CHECK(expect_keyword("DO"));
        if (parse_keyword("NOTHING")) {
            oc.action = OnConflictActionKind::DoNothing;
        } else {
            SQL_CHECK(expect_keywords({"UPDATE", "SET"}));
            oc.action = OnConflictActionKind::DoUpdate;
            SQL_TRY(oc.assignments, parse_assignments());
            // This WHERE limits the DO UPDATE action and is stored with it, not on the insert.
            SQL_TRY(oc.selection, parse_optional_expr_after("WHERE"));
        }
        ins.on_conflict = std::move(oc);
    } else if (parse_keywords({"ON", "DUPLICATE", "KEY", "UPDATE"})) {
        SQL_TRY(auto assignments, parse_assignments());
        ins.on_duplicate_key_update = std::move(assignments);
    }
    SQL_TRY(ins.returning, parse_optional_returning());
    return Statement{std::move(ins)};
}

Result<Statement> Parser::parse_update() {
    SQL_CHECK(expect_keyword("UPDATE"));
    SQL_TRY(TableWithJoins table, parse_table_with_joins());
    SQL_CHECK(expect_keyword("SET"));
    SQL_TRY(std::vector<Assignment> assignments, parse_assignments());
    Update u{std::move(table), std::move(assignments), {}, std::nullopt, {}, std::nullopt, std::nullopt};
    if (parse_keyword("FROM")) {
        SQL_TRY(u.from, parse_from_list());
    }
    SQL_CHECK(parse_dml_tail(*this, u));
    return Statement{std::move(u)};
}

Result<Statement> Parser::parse_delete() {
    SQL_CHECK(expect_keyword("DELETE"));
    Delete d;
    // Remembers whether FROM came first, since only "DELETE t1 FROM ..." may have a second FROM.
    // "DELETE t1" without any FROM also passes, with t1 as the source.
    const bool from_first = parse_keyword("FROM");
    const Token& first = peek();
    SQL_TRY(d.from, parse_from_list());
    if (!from_first && parse_keyword("FROM")) {
        // DELETE t1, t2 FROM ...: what came first names the target tables.
        for (TableWithJoins& target : d.from) {
            // The list was read as full table expressions, so each entry must prove to be a bare
            // name: no other relation kind, arguments, alias or joins.
            auto* ref = std::get_if<TableRef>(&target.relation.node);
            if (ref == nullptr || ref->args || ref->alias || !target.joins.empty()) {
                return tl::unexpected(error_at("expected table names before FROM", first));
            }
            d.tables.push_back(std::move(ref->name));
        }
        // Replaces the list whose names were just moved out with the real sources.
        SQL_TRY(d.from, parse_from_list());
    }
    if (parse_keyword("USING")) {
        SQL_TRY(d.using_tables, parse_from_list());
    }
    SQL_CHECK(parse_dml_tail(*this, d));
    return Statement{std::move(d)};
}

Result<Statement> Parser::parse_truncate() {
    SQL_CHECK(expect_keyword("TRUNCATE"));
    Truncate t;
    t.table_keyword = parse_keyword("TABLE");
    t.if_exists = parse_keywords({"IF", "EXISTS"});
    t.only = parse_keyword("ONLY");
    SQL_TRY(t.tables, parse_object_name_list());
    if (parse_keywords({"RESTART", "IDENTITY"})) {
        t.identity = TruncateIdentity::Restart;
    } else if (parse_keywords({"CONTINUE", "IDENTITY"})) {
        t.identity = TruncateIdentity::Continue;
    }
    t.cascade = parse_cascade_option();
    return Statement{std::move(t)};
}

// None means neither word was written, which keeps it distinct from an explicit RESTRICT.
CascadeOption Parser::parse_cascade_option() {
    if (parse_keyword("CASCADE")) {
        return CascadeOption::Cascade;
    }
    if (parse_keyword("RESTRICT")) {
        return CascadeOption::Restrict;
    }
    return CascadeOption::None;
}

}  // namespace rerazuder::query::sql::detail
