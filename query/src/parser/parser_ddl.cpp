/*
 * Turns the tokens of CREATE, ALTER and DROP statements into syntax-tree values by recursive
 * descent. parse_create, parse_alter and parse_drop each check their own leading keyword, then
 * pick a branch by the words that follow; the methods they call expect those words to be consumed
 * already. The shared state is the Parser's token position: the starts_ helpers only peek at it,
 * while the parse_ methods move it forward. Columns, constraints and references have one parser
 * each, used by both CREATE TABLE and ALTER TABLE. An error is handed up to the caller at the
 * first token that does not fit, and the partly filled value is dropped.
 */
#include "query/src/parser/parser_internal.h"

namespace rerazuder::query::sql::detail {

namespace {

// Tells a table constraint from a column definition without consuming anything. It is needed
// because an item in the list may begin with a constraint word that is really a column name.
// CREATE TABLE and ALTER TABLE ADD both ask it before choosing a parser, so a new kind of
// constraint has to be known here as well as in parse_optional_table_constraint.
bool starts_table_constraint(const Parser& p) {
    // These words decide on their own, with no look at what follows.
    if (p.peek_keyword("CONSTRAINT") || p.peek_keyword("PRIMARY") || p.peek_keyword("FOREIGN") ||
        p.peek_keyword("FULLTEXT") || p.peek_keyword("SPATIAL")) {
        return true;
    }
    // UNIQUE and CHECK need a second token: "UNIQUE (a)" and "UNIQUE KEY uk (a)" are constraints,
    // while "unique INT" goes on to be parsed as a column called unique.
    if (p.peek_keyword("UNIQUE") || p.peek_keyword("CHECK")) {
        return p.peek_kind(TokenKind::LParen, 1) || p.peek_keyword("KEY", 1) || p.peek_keyword("INDEX", 1);
    }
    // The bracket may come at once or after an index name. "INDEX (a)" matches on token 1 and
    // "INDEX idx (a)" on token 2, as does "INDEX idx USING HASH (a)" through USING. "index INT"
    // followed by a comma matches neither and stays a column.
    if (p.peek_keyword("INDEX") || p.peek_keyword("KEY")) {
        return p.peek_kind(TokenKind::LParen, 1) ||
               (p.peek_kind(TokenKind::Word, 1) &&
                (p.peek_kind(TokenKind::LParen, 2) || p.peek_keyword("USING", 2)));
    }
    return false;
}

// Lets parse_column_def see that a column has no data type because an option follows its name
// directly. AS counts only with a bracket after it, the short form of a generated column.
bool starts_column_option(const Parser& p) {
    return p.peek_keyword("CONSTRAINT") || p.peek_keyword("NOT") || p.peek_keyword("NULL") ||
           p.peek_keyword("DEFAULT") || p.peek_keyword("PRIMARY") || p.peek_keyword("UNIQUE") ||
           p.peek_keyword("REFERENCES") || p.peek_keyword("CHECK") || p.peek_keyword("COLLATE") ||
           p.peek_keyword("AUTO_INCREMENT") || p.peek_keyword("AUTOINCREMENT") || p.peek_keyword("COMMENT") ||
           p.peek_keyword("GENERATED") || (p.peek_keyword("AS") && p.peek_kind(TokenKind::LParen, 1));
}

// CHECK (expr) [[NOT] ENFORCED], after the CHECK keyword.
Status parse_check(Parser& p, std::optional<Expr>& check, std::optional<bool>& enforced) {
    // The expression has to be in brackets, which also marks where it ends and the ENFORCED words
    // may begin.
    SQL_TRY(check, p.parse_parenthesized_expr());
    // Both words must match together. In "CHECK (a > 0) NOT NULL" the NOT belongs to the next
    // column option and has to stay unread. With neither form present, enforced keeps the value it
    // came in with, so an omitted clause can be told from an explicit one.
    if (p.parse_keywords({"NOT", "ENFORCED"})) {
        enforced = false;
    } else if (p.parse_keyword("ENFORCED")) {
        enforced = true;
    }
    return {};
}

// After ON UPDATE, a referential action belongs to REFERENCES; anything else
// is the column's own ON UPDATE expression.
bool starts_referential_action(const Parser& p, std::size_t ahead) {
    // The argument ahead is the number of tokens to skip, and SET needs one more token of
    // lookahead, since SET alone does not show an action. For "ON UPDATE SET NULL" the caller
    // passes 2, so SET is tested at 2 and NULL at 3.
    return p.peek_keyword("NO", ahead) || p.peek_keyword("RESTRICT", ahead) || p.peek_keyword("CASCADE", ahead) ||
           (p.peek_keyword("SET", ahead) &&
            (p.peek_keyword("NULL", ahead + 1) || p.peek_keyword("DEFAULT", ahead + 1)));
}

// [GENERATED {ALWAYS | BY DEFAULT}] AS {(expr) [STORED | VIRTUAL] | IDENTITY}
Status parse_generated_option(Parser& p, ColumnOption& option) {
    // The caller has only peeked at GENERATED or AS, so the first word is still unread here. That
    // lets this function record which form was written: generated_as stays empty for the short
    // form "AS (expr)".
    option.kind = ColumnOptionKind::Generated;
    if (p.parse_keyword("GENERATED")) {
        if (p.parse_keyword("ALWAYS")) {
            option.generated_as = "ALWAYS";
        } else {
            SQL_CHECK(p.expect_keywords({"BY", "DEFAULT"}));
            option.generated_as = "BY DEFAULT";
        }
    }
    SQL_CHECK(p.expect_keyword("AS"));
    // IDENTITY is accepted only after the GENERATED words. It carries no expression, so the
    // function returns with option.expr unset, which is how an identity column differs from a
    // computed one.
    if (!option.generated_as.empty() && p.parse_keyword("IDENTITY")) {
        return {};
    }
    SQL_TRY(option.expr, p.parse_parenthesized_expr());
    // Without STORED or VIRTUAL, option.stored is not assigned, so the omitted word is not
    // confused with either choice.
    if (p.parse_keyword("STORED")) {
        option.stored = true;
    } else if (p.parse_keyword("VIRTUAL")) {
        option.stored = false;
    }
    return {};
}

// The optional only matches the type of the on_delete and on_update fields. A successful result
// holds an action in each case, and a missing action is an error, because the caller has already
// consumed ON DELETE or ON UPDATE.
Result<std::optional<ReferentialAction>> parse_referential_action(Parser& p) {
    if (p.parse_keywords({"NO", "ACTION"})) return std::optional(ReferentialAction::NoAction);
    if (p.parse_keyword("RESTRICT")) return std::optional(ReferentialAction::Restrict);
    if (p.parse_keyword("CASCADE")) return std::optional(ReferentialAction::Cascade);
    if (p.parse_keywords({"SET", "NULL"})) return std::optional(ReferentialAction::SetNull);
    if (p.parse_keywords({"SET", "DEFAULT"})) return std::optional(ReferentialAction::SetDefault);
    return tl::unexpected(p.error_expected("a referential action"));
}

}  // namespace

Result<Statement> Parser::parse_create() {
    SQL_CHECK(expect_keyword("CREATE"));
    // The prefix words come before the object type, so they are read first and passed to the
    // branches that take them. OR REPLACE and OR ALTER exclude each other, and the second is tried
    // only when the first did not match. This needs a failed match to leave the OR unread.
    const bool or_replace = parse_keywords({"OR", "REPLACE"});
    const bool or_alter = !or_replace && parse_keywords({"OR", "ALTER"});
    // Both spellings give the same flag, so the tree does not show which one was written.
    const bool temporary = parse_keyword("TEMPORARY") || parse_keyword("TEMP");
    if (parse_keyword("TABLE")) {
        return parse_create_table(or_replace, temporary);
    }
    if (parse_keywords({"MATERIALIZED", "VIEW"})) {
        return parse_create_view(or_replace, true, temporary);
    }
    if (parse_keyword("VIEW")) {
        return parse_create_view(or_replace, false, temporary);
    }
    if (parse_keywords({"VIRTUAL", "TABLE"})) {
        return parse_create_virtual_table();
    }
    if (parse_keywords({"UNIQUE", "INDEX"})) {
        return parse_create_index(true);
    }
    if (parse_keyword("INDEX")) {
        return parse_create_index(false);
    }
    // A constraint trigger shares its parser with a plain trigger; the last argument is the only
    // difference between the two calls.
    if (parse_keywords({"CONSTRAINT", "TRIGGER"})) {
        return parse_create_trigger(or_replace, or_alter, temporary, true);
    }
    if (parse_keyword("TRIGGER")) {
        return parse_create_trigger(or_replace, or_alter, temporary, false);
    }
    if (parse_keyword("POLICY")) {
        return parse_create_policy();
    }
    if (parse_keyword("USER")) {
        return parse_create_user();
    }
    if (parse_keyword("ROLE")) {
        return parse_create_role();
    }
    if (parse_keyword("PROCEDURE")) {
        return parse_create_procedure(or_replace);
    }
    if (parse_keyword("SCHEMA")) {
        return parse_create_schema();
    }
    return tl::unexpected(error_expected("an object type after CREATE"));
}

Result<Statement> Parser::parse_create_schema() {
    CreateSchema cs;
    // IF NOT EXISTS sits between the object type and the name, so it has to be read before the
    // name is parsed.
    cs.if_not_exists = parse_if_not_exists();
    SQL_TRY(cs.name, parse_object_name());
    return Statement{std::move(cs)};
}

Result<Statement> Parser::parse_create_table(bool or_replace, bool temporary) {
    CreateTable ct;
    ct.or_replace = or_replace;
    ct.temporary = temporary;
    ct.if_not_exists = parse_if_not_exists();
    SQL_TRY(ct.name, parse_object_name());
    if (consume(TokenKind::LParen)) {
        // Recorded apart from the two vectors because "()" is accepted and leaves both of them
        // empty. The check near the end of this method relies on the flag to tell an empty list
        // from no list.
        ct.has_column_list = true;
        if (!peek_kind(TokenKind::RParen)) {
            do {
                // Columns and constraints may be mixed in any order in the source, but they are
                // stored in two vectors. Order is kept within each vector, not between them: "a
                // INT, PRIMARY KEY (a), b INT" gives columns a and b and one constraint.
                if (starts_table_constraint(*this)) {
                    SQL_TRY(auto constraint, parse_optional_table_constraint());
                    // Dereferenced without a test because parse_optional_table_constraint returns
                    // either a filled optional or an error. If it ever began to return an empty
                    // one, this line would need a check.
                    ct.constraints.push_back(std::move(*constraint));
                } else {
                    SQL_TRY(ColumnDef column, parse_column_def());
                    ct.columns.push_back(std::move(column));
                }
            } while (consume(TokenKind::Comma));
        }
        SQL_CHECK(expect(TokenKind::RParen, ", or ) in the column list"));
    }
    if (parse_keyword("AS")) {
        SQL_TRY(Query q, parse_query());
        ct.query = Box<Query>(std::move(q));
    }
    // A table needs at least one source for its columns. Having both is fine, as in "t (a) AS
    // SELECT 1", where the list and the query are both kept.
    if (!ct.has_column_list && !ct.query) {
        return tl::unexpected(error_expected("a column list or AS query"));
    }
    return Statement{std::move(ct)};
}

Result<ColumnDef> Parser::parse_column_def() {
    ColumnDef column;
    SQL_TRY(column.name, parse_identifier());
    // The type may be left out, as in "(a, b PRIMARY KEY)". For a the comma shows it, and for b
    // the word PRIMARY does, through starts_column_option. Anything else after the name is read as
    // a data type, so an option word unknown to that helper would be taken for a type when the
    // column has none.
    if (!peek_kind(TokenKind::Comma) && !peek_kind(TokenKind::RParen) && !starts_column_option(*this)) {
        SQL_TRY(DataType type, parse_data_type());
        column.data_type = std::move(type);
    }
    // Collects options until one comes back empty. The loop ends only because each filled option
    // has consumed at least one token, a rule that new branches in parse_optional_column_option
    // must keep.
    while (true) {
        SQL_TRY(std::optional<ColumnOption> option, parse_optional_column_option());
        if (!option) {
            break;
        }
        column.options.push_back(std::move(*option));
    }
    return column;
}

// Has three outcomes: a filled option, an empty optional when the next token starts no option, or
// an error. The empty outcome leaves the token position as it was, so that the caller can go on to
// the comma or closing bracket.
Result<std::optional<ColumnOption>> Parser::parse_optional_column_option() {
    ColumnOption option;
    if (parse_keyword("CONSTRAINT")) {
        SQL_TRY(option.constraint_name, parse_identifier());
    }
    if (parse_keywords({"NOT", "NULL"})) {
        option.kind = ColumnOptionKind::NotNull;
    } else if (parse_keyword("NULL")) {
        option.kind = ColumnOptionKind::Null;
    } else if (parse_keyword("DEFAULT")) {
        option.kind = ColumnOptionKind::Default;
        SQL_TRY(Expr value, parse_expr());
        option.expr = std::move(value);
    } else if (parse_keywords({"PRIMARY", "KEY"})) {
        option.kind = ColumnOptionKind::PrimaryKey;
        // The sort order is set only when a word was written, so option.asc still shows whether
        // ASC was given or left out.
        if (parse_keyword("ASC")) {
            option.asc = true;
        } else if (parse_keyword("DESC")) {
            option.asc = false;
        }
    } else if (parse_keyword("UNIQUE")) {
        option.kind = ColumnOptionKind::Unique;
        // KEY is optional after UNIQUE and adds nothing, so the result is dropped and "UNIQUE KEY"
        // gives the same option as "UNIQUE".
        parse_keyword("KEY");
    } else if (parse_keyword("REFERENCES")) {
        option.kind = ColumnOptionKind::References;
        SQL_TRY(References refs, parse_references());
        option.references = std::move(refs);
    } else if (parse_keyword("CHECK")) {
        option.kind = ColumnOptionKind::Check;
        SQL_CHECK(parse_check(*this, option.expr, option.enforced));
    } else if (parse_keyword("COLLATE")) {
        option.kind = ColumnOptionKind::Collate;
        SQL_TRY(option.collation, parse_object_name());
    } else if (parse_keywords({"CHARACTER", "SET"})) {
        option.kind = ColumnOptionKind::CharacterSet;
        SQL_TRY(option.character_set, parse_object_name());
    } else if (parse_keyword("COMMENT")) {
        option.kind = ColumnOptionKind::Comment;
        SQL_TRY(option.comment, parse_string_literal());
    } else if (peek_keyword("ON") && peek_keyword("UPDATE", 1)) {
        next();
        next();
        option.kind = ColumnOptionKind::OnUpdate;
        SQL_TRY(Expr value, parse_expr());
        option.expr = std::move(value);
    } else if (peek_keyword("GENERATED") || (peek_keyword("AS") && peek_kind(TokenKind::LParen, 1))) {
        // The words are only peeked at here, since parse_generated_option has to see for itself
        // which form it is reading. It also sets option.kind.
        SQL_CHECK(parse_generated_option(*this, option));
    } else if (peek_keyword("AUTO_INCREMENT") || peek_keyword("AUTOINCREMENT")) {
        option.kind = ColumnOptionKind::DialectSpecific;
        // Keeps the text of the token, so the two spellings of the keyword remain distinct in the
        // tree although they share one kind.
        option.tokens.push_back(next().text);
    } else {
        // Once "CONSTRAINT name" has been consumed an option must follow. Returning an empty
        // optional here would lose the name without any error.
        if (option.constraint_name) {
            return tl::unexpected(error_expected("a constraint after CONSTRAINT name"));
        }
        return std::optional<ColumnOption>();
    }
    return std::optional<ColumnOption>(std::move(option));
}

// Expects REFERENCES to be consumed already. It serves both the column option and the FOREIGN KEY
// constraint. The column list may be missing, in which case refs.columns stays as constructed.
Result<References> Parser::parse_references() {
    References refs;
    SQL_TRY(refs.table, parse_object_name());
    if (peek_kind(TokenKind::LParen)) {
        SQL_TRY(refs.columns, parse_parenthesized_identifiers());
    }
    // ON DELETE and ON UPDATE may come in either order. A repeated clause replaces the earlier
    // one.
    while (peek_keyword("ON")) {
        if (parse_keywords({"ON", "DELETE"})) {
            SQL_TRY(refs.on_delete, parse_referential_action(*this));
        } else if (peek_keyword("UPDATE", 1) && starts_referential_action(*this, 2)) {
            next();
            next();
            SQL_TRY(refs.on_update, parse_referential_action(*this));
        } else {
            break;
        }
    }
    return refs;
}

// Reads a bracketed list for indexes and for PRIMARY KEY, UNIQUE and FOREIGN KEY constraints
// alike. Each entry is parsed like an ORDER BY item, so it may be an expression with a sort
// direction. An empty pair of brackets is accepted and gives an empty vector.
Result<std::vector<IndexColumn>> Parser::parse_index_columns() {
    SQL_CHECK(expect(TokenKind::LParen, "("));
    std::vector<IndexColumn> out;
    if (!peek_kind(TokenKind::RParen)) {
        SQL_TRY(out, parse_comma_list([&]() -> Result<IndexColumn> {
            SQL_TRY(OrderByExpr e, parse_order_by_expr());
            return IndexColumn{std::move(e.expr), e.asc, e.nulls_first};
        }));
    }
    SQL_CHECK(expect(TokenKind::RParen, ")"));
    return out;
}

// Reads an optional "CONSTRAINT name" and then one constraint. Despite the optional in its type,
// it does not return an empty one: a token that fits no branch is an error. Callers therefore test
// with starts_table_constraint first.
Result<std::optional<TableConstraint>> Parser::parse_optional_table_constraint() {
    TableConstraint c;
    if (parse_keyword("CONSTRAINT")) {
        SQL_TRY(c.name, parse_identifier());
    }
    if (parse_keywords({"PRIMARY", "KEY"})) {
        c.kind = TableConstraintKind::PrimaryKey;
        SQL_TRY(c.columns, parse_index_columns());
    } else if (parse_keyword("UNIQUE")) {
        c.kind = TableConstraintKind::Unique;
        // The two flags together keep the wording: index_keyword says that a word was written and
        // key_keyword that it was KEY. "UNIQUE KEY" sets both, "UNIQUE INDEX" sets the first
        // alone, and "UNIQUE (a)" sets neither.
        if (parse_keyword("KEY")) {
            c.key_keyword = true;
            c.index_keyword = true;
        } else if (parse_keyword("INDEX")) {
            c.index_keyword = true;
        }
        if (peek_kind(TokenKind::Word)) {
            SQL_TRY(c.index_name, parse_identifier());
        }
        SQL_TRY(c.columns, parse_index_columns());
    } else if (parse_keywords({"FOREIGN", "KEY"})) {
        c.kind = TableConstraintKind::ForeignKey;
        SQL_TRY(c.columns, parse_index_columns());
        SQL_CHECK(expect_keyword("REFERENCES"));
        SQL_TRY(References refs, parse_references());
        c.references = std::move(refs);
    } else if (parse_keyword("CHECK")) {
        c.kind = TableConstraintKind::Check;
        SQL_CHECK(parse_check(*this, c.check, c.enforced));
    } else if (peek_keyword("INDEX") || peek_keyword("KEY") || peek_keyword("FULLTEXT") || peek_keyword("SPATIAL")) {
        if (parse_keyword("FULLTEXT")) {
            c.kind = TableConstraintKind::FullText;
        } else if (parse_keyword("SPATIAL")) {
            c.kind = TableConstraintKind::Spatial;
        } else {
            c.kind = TableConstraintKind::Index;
        }
        // For a plain index the word INDEX or KEY is still unread and is the constraint's only
        // keyword, so it must be consumed here and key_keyword alone tells which it was. After
        // FULLTEXT or SPATIAL the word is optional, so index_keyword records that it was present.
        if (c.kind == TableConstraintKind::Index) {
            c.key_keyword = next().is_keyword("KEY");
        } else if (peek_keyword("KEY") || peek_keyword("INDEX")) {
            c.key_keyword = next().is_keyword("KEY");
            c.index_keyword = true;
        }
        // USING is itself a word token, so without the second test it would be taken as the index
        // name.
        if (peek_kind(TokenKind::Word) && !peek_keyword("USING")) {
            SQL_TRY(c.index_name, parse_identifier());
        }
        if (parse_keyword("USING")) {
            SQL_TRY(c.using_method, parse_identifier());
        }
        SQL_TRY(c.columns, parse_index_columns());
        // The USING word may follow the column list instead.
        if (!c.using_method && parse_keyword("USING")) {
            SQL_TRY(c.using_method, parse_identifier());
        }
    } else {
        return tl::unexpected(error_expected("a table constraint"));
    }
    return std::optional<TableConstraint>(std::move(c));
}

Result<Statement> Parser::parse_create_view(bool or_replace, bool materialized, bool temporary) {
    const bool if_not_exists = parse_if_not_exists();
    SQL_TRY(ObjectName name, parse_object_name());
    std::vector<ViewColumn> columns;
    if (consume(TokenKind::LParen)) {
        SQL_TRY(columns, parse_comma_list([&]() -> Result<ViewColumn> {
            ViewColumn column;
            SQL_TRY(column.name, parse_identifier());
            // A view column may have a type, but usually the name is followed directly by a comma
            // or the closing bracket.
            if (!peek_kind(TokenKind::Comma) && !peek_kind(TokenKind::RParen)) {
                SQL_TRY(DataType type, parse_data_type());
                column.data_type = std::move(type);
            }
            return column;
        }));
        SQL_CHECK(expect(TokenKind::RParen, ")"));
    }
    SQL_CHECK(expect_keyword("AS"));
    SQL_TRY(Query q, parse_query());
    // The values are matched to the fields of CreateView by position. The first four are all bool,
    // so swapping two of them here or in the struct could go unnoticed by the compiler.
    return Statement{CreateView{or_replace, materialized, temporary, if_not_exists, std::move(name),
                                std::move(columns), std::move(q)}};
}

// Reads the module name and its arguments. The arguments follow no SQL grammar, since their
// meaning is up to the module, so they are gathered as text. has_parens keeps "USING m()" apart
// from "USING m", as both have no arguments.
Result<Statement> Parser::parse_create_virtual_table() {
    CreateVirtualTable vt;
    vt.if_not_exists = parse_if_not_exists();
    SQL_TRY(vt.name, parse_object_name());
    SQL_CHECK(expect_keyword("USING"));
    SQL_TRY(vt.module, parse_identifier());
    if (consume(TokenKind::LParen)) {
        vt.has_parens = true;
        // Arguments are kept as text: each is the run of tokens up to a comma
        // outside brackets, rejoined with single blanks.
        int depth = 0;
        // State for the argument being built. glue suppresses the blank before the next token, and
        // previous_was_word lets an opening bracket join the name before it. For "(a, f(x, y))"
        // the result is the two arguments "a" and "f(x, y)": the comma after x lies at depth 1, so
        // it becomes text instead of ending the argument.
        std::string current;
        bool glue = true;
        bool previous_was_word = false;
        while (true) {
            const Token& t = peek();
            // Without this test an unclosed bracket would keep the loop from ever reaching its
            // exit.
            if (t.kind == TokenKind::EndOfInput) {
                return tl::unexpected(error_expected(")"));
            }
            if (depth == 0 && (t.kind == TokenKind::Comma || t.kind == TokenKind::RParen)) {
                // Empty arguments are skipped, so "(a,,b)" gives two entries and "()" gives none.
                if (!current.empty()) {
                    vt.args.push_back(std::move(current));
                }
                // The string has just been moved from, which leaves its content unspecified, so it
                // must be cleared before it is reused.
                current.clear();
                glue = true;
                previous_was_word = false;
                if (next().kind == TokenKind::RParen) {
                    break;
                }
                continue;
            }
            const bool opens = t.kind == TokenKind::LParen || t.kind == TokenKind::LBracket;
            const bool closes = t.kind == TokenKind::RParen || t.kind == TokenKind::RBracket;
            if (opens) {
                ++depth;
            } else if (closes) {
                --depth;
            }
            // An opening bracket right after a word is written without a blank, as in "f(x)".
            // After another token, such as an operator, it keeps the blank: "x = (1)".
            const bool call = opens && previous_was_word;
            if (!glue && !closes && !call && t.kind != TokenKind::Comma && t.kind != TokenKind::Period) {
                current += ' ';
            }
            current += token_to_sql(t);
            // The token after an opening bracket or a period is joined to it, so "a . b" is stored
            // as "a.b".
            glue = opens || t.kind == TokenKind::Period;
            previous_was_word = t.kind == TokenKind::Word;
            next();
        }
    }
    return Statement{std::move(vt)};
}

Result<Statement> Parser::parse_create_index(bool unique) {
    CreateIndex ci;
    ci.unique = unique;
    ci.concurrently = parse_keyword("CONCURRENTLY");
    ci.if_not_exists = parse_if_not_exists();
    // The index name is optional, and ON in its place means that it was left out. This has to be
    // tested before parsing a name, or ON could be read as one.
    if (!peek_keyword("ON")) {
        SQL_TRY(ObjectName name, parse_object_name());
        ci.name = std::move(name);
    }
    SQL_CHECK(expect_keyword("ON"));
    SQL_TRY(ci.table, parse_object_name());
    if (parse_keyword("USING")) {
        SQL_TRY(ci.using_method, parse_identifier());
    }
    SQL_TRY(ci.columns, parse_index_columns());
    // An index method after the column list is read and ignored.
    if (parse_keyword("USING")) {
        SQL_TRY(Ident ignored, parse_identifier());
        (void)ignored;
    }
    if (parse_keyword("INCLUDE")) {
        SQL_TRY(ci.include, parse_parenthesized_identifiers());
    }
    // Left unassigned when neither form is present, so that an omitted clause differs from an
    // explicit NULLS DISTINCT.
    if (parse_keywords({"NULLS", "DISTINCT"})) {
        ci.nulls_distinct = true;
    } else if (parse_keywords({"NULLS", "NOT", "DISTINCT"})) {
        ci.nulls_distinct = false;
    }
    if (parse_keyword("WITH")) {
        SQL_CHECK(expect(TokenKind::LParen, "("));
        SQL_TRY(ci.with, parse_expr_list());
        SQL_CHECK(expect(TokenKind::RParen, ")"));
    }
    // The clauses after the column list are tried once each in a fixed order: USING, INCLUDE,
    // NULLS, WITH, WHERE. One that comes out of turn is left unread for the caller.
    SQL_TRY(ci.predicate, parse_optional_expr_after("WHERE"));
    return Statement{std::move(ci)};
}

// The clauses are optional but must come in the order AS, FOR, TO, USING, WITH CHECK. Once AS or
// FOR has been read, one of its listed words has to follow.
Result<Statement> Parser::parse_create_policy() {
    CreatePolicy cp;
    SQL_TRY(cp.name, parse_identifier());
    SQL_CHECK(expect_keyword("ON"));
    SQL_TRY(cp.table, parse_object_name());
    if (parse_keyword("AS")) {
        if (parse_keyword("PERMISSIVE")) {
            cp.kind = PolicyKind::Permissive;
        } else if (parse_keyword("RESTRICTIVE")) {
            cp.kind = PolicyKind::Restrictive;
        } else {
            return tl::unexpected(error_expected("PERMISSIVE or RESTRICTIVE"));
        }
    }
    if (parse_keyword("FOR")) {
        // The choice is empty if no listed word matches, and the next test turns that into an
        // error. After a successful parse an empty command thus means that FOR was left out, which
        // the tree keeps distinct from FOR ALL.
        cp.command = parse_keyword_choice<PolicyCommand>({{"ALL", PolicyCommand::All},
                                                          {"SELECT", PolicyCommand::Select},
                                                          {"INSERT", PolicyCommand::Insert},
                                                          {"UPDATE", PolicyCommand::Update},
                                                          {"DELETE", PolicyCommand::Delete}});
        if (!cp.command) {
            return tl::unexpected(error_expected("ALL, SELECT, INSERT, UPDATE or DELETE"));
        }
    }
    if (parse_keyword("TO")) {
        SQL_TRY(cp.to, parse_identifier_list());
    }
    if (parse_keyword("USING")) {
        SQL_TRY(cp.using_expr, parse_parenthesized_expr());
    }
    if (parse_keywords({"WITH", "CHECK"})) {
        SQL_TRY(cp.with_check, parse_parenthesized_expr());
    }
    return Statement{std::move(cp)};
}

Result<Statement> Parser::parse_create_trigger(bool or_replace, bool or_alter, bool temporary, bool constraint) {
    CreateTrigger ct;
    ct.or_replace = or_replace;
    ct.or_alter = or_alter;
    ct.temporary = temporary;
    ct.constraint = constraint;
    SQL_TRY(ct.name, parse_object_name());
    if (parse_keyword("BEFORE")) {
        ct.period = TriggerPeriod::Before;
    } else if (parse_keyword("AFTER")) {
        ct.period = TriggerPeriod::After;
    } else if (parse_keywords({"INSTEAD", "OF"})) {
        ct.period = TriggerPeriod::InsteadOf;
    } else if (parse_keyword("FOR")) {
        ct.period = TriggerPeriod::For;
    }
    // At least one event is required, and more are joined by OR. "INSERT OR UPDATE OF a, b OR
    // DELETE" gives three events, with the columns a and b attached to the second.
    do {
        TriggerEvent event;
        if (parse_keyword("INSERT")) {
            event.kind = TriggerEventKind::Insert;
        } else if (parse_keyword("UPDATE")) {
            event.kind = TriggerEventKind::Update;
            if (parse_keyword("OF")) {
                SQL_TRY(event.columns, parse_identifier_list());
            }
        } else if (parse_keyword("DELETE")) {
            event.kind = TriggerEventKind::Delete;
        } else if (parse_keyword("TRUNCATE")) {
            event.kind = TriggerEventKind::Truncate;
        } else {
            return tl::unexpected(error_expected("INSERT, UPDATE, DELETE or TRUNCATE"));
        }
        ct.events.push_back(std::move(event));
    } while (parse_keyword("OR"));
    SQL_CHECK(expect_keyword("ON"));
    SQL_TRY(ct.table, parse_object_name());
    if (parse_keyword("FROM")) {
        SQL_TRY(ObjectName from, parse_object_name());
        ct.from_table = std::move(from);
    }
    // These words may come in any order and are stored as fixed strings in the order read.
    // Repeated or conflicting ones are all kept, as nothing here compares them.
    while (true) {
        if (parse_keyword("DEFERRABLE")) {
            ct.characteristics.emplace_back("DEFERRABLE");
        } else if (parse_keywords({"NOT", "DEFERRABLE"})) {
            ct.characteristics.emplace_back("NOT DEFERRABLE");
        } else if (parse_keywords({"INITIALLY", "IMMEDIATE"})) {
            ct.characteristics.emplace_back("INITIALLY IMMEDIATE");
        } else if (parse_keywords({"INITIALLY", "DEFERRED"})) {
            ct.characteristics.emplace_back("INITIALLY DEFERRED");
        } else {
            break;
        }
    }
    if (parse_keyword("REFERENCING")) {
        // OLD TABLE and NEW TABLE may come in either order with no comma between them. The loop
        // may run zero times, so the check after it makes sure that REFERENCING names at least one
        // table.
        while (peek_keyword("OLD") || peek_keyword("NEW")) {
            TriggerReferencing r;
            r.new_table = next().is_keyword("NEW");
            SQL_CHECK(expect_keyword("TABLE"));
            r.as_keyword = parse_keyword("AS");
            SQL_TRY(r.name, parse_identifier());
            ct.referencing.push_back(std::move(r));
        }
        if (ct.referencing.empty()) {
            return tl::unexpected(error_expected("OLD TABLE or NEW TABLE"));
        }
    }
    if (parse_keyword("FOR")) {
        // EACH is optional, and the four enum values keep both the level and whether the word was
        // written.
        const bool each = parse_keyword("EACH");
        if (parse_keyword("ROW")) {
            ct.for_each = each ? TriggerForEach::EachRow : TriggerForEach::Row;
        } else if (parse_keyword("STATEMENT")) {
            ct.for_each = each ? TriggerForEach::EachStatement : TriggerForEach::Statement;
        } else {
            return tl::unexpected(error_expected("ROW or STATEMENT"));
        }
    }
    SQL_TRY(ct.when, parse_optional_expr_after("WHEN"));
    // A trigger has either an EXECUTE call or a BEGIN block. The call form returns from inside
    // this branch, so ct.body is assigned only for the block form and ct.execute only for the call
    // form.
    if (parse_keyword("EXECUTE")) {
        if (parse_keyword("PROCEDURE")) {
            ct.execute_procedure = true;
        } else {
            SQL_CHECK(expect_keyword("FUNCTION"));
        }
        SQL_TRY(ObjectName fname, parse_object_name());
        SQL_TRY(Expr call, parse_function_call(std::move(fname)));
        ct.execute = std::move(call);
        return Statement{std::move(ct)};
    }
    SQL_CHECK(expect_keyword("BEGIN"));
    std::vector<Statement> body;
    while (true) {
        // Skips empty statements, so stray semicolons after BEGIN or between statements add
        // nothing to the body. "BEGIN END" is accepted and gives an empty body.
        while (consume(TokenKind::Semicolon)) {
        }
        if (parse_keyword("END")) {
            break;
        }
        SQL_TRY(Statement s, parse_statement());
        body.push_back(std::move(s));
        // The semicolon is only peeked at, and the top of the loop consumes it. END is allowed as
        // well, so the last statement may go without a semicolon: "BEGIN SELECT 1 END" holds one
        // statement.
        if (!peek_kind(TokenKind::Semicolon) && !peek_keyword("END")) {
            return tl::unexpected(error_expected("; or END in the trigger body"));
        }
    }
    ct.body = std::move(body);
    return Statement{std::move(ct)};
}

// ALTER USER changes exactly one setting per statement and returns early. All other input has to
// be ALTER TABLE, with one or more operations separated by commas.
Result<Statement> Parser::parse_alter() {
    SQL_CHECK(expect_keyword("ALTER"));
    if (parse_keyword("USER")) {
        AlterUser au;
        SQL_TRY(au.name, parse_identifier());
        au.with_keyword = parse_keyword("WITH");
        if (parse_keyword("PASSWORD")) {
            SQL_TRY(Literal password, parse_string_literal());
            au.password = std::move(password);
        } else if (parse_keywords({"NOT", "ADMIN"})) {
            au.admin = false;
        } else if (parse_keyword("ADMIN")) {
            au.admin = true;
        } else {
            return tl::unexpected(error_expected("PASSWORD, ADMIN or NOT ADMIN"));
        }
        return Statement{std::move(au)};
    }
    SQL_CHECK(expect_keyword("TABLE"));
    AlterTable at;
    at.if_exists = parse_if_exists();
    at.only = parse_keyword("ONLY");
    SQL_TRY(at.name, parse_object_name());
    SQL_TRY(at.operations, parse_comma_list([&] { return parse_alter_table_operation(); }));
    return Statement{std::move(at)};
}

Result<AlterTableOperation> Parser::parse_alter_table_operation() {
    // op.names is shared by several kinds and its meaning depends on op.kind: the dropped columns,
    // constraint or index, the old and then the new column name, the altered column, or the new
    // owner.
    AlterTableOperation op;
    if (parse_keyword("ADD")) {
        // Tested before a column is tried, because parse_column_def would take the constraint word
        // for a column name.
        if (starts_table_constraint(*this)) {
            op.kind = AlterTableOpKind::AddConstraint;
            SQL_TRY(op.constraint, parse_optional_table_constraint());
            return op;
        }
        op.kind = AlterTableOpKind::AddColumn;
        op.column_keyword = parse_keyword("COLUMN");
        op.if_not_exists = parse_if_not_exists();
        SQL_TRY(ColumnDef column, parse_column_def());
        op.column_def = std::move(column);
        return op;
    }
    if (parse_keyword("DROP")) {
        if (parse_keyword("CONSTRAINT")) {
            op.kind = AlterTableOpKind::DropConstraint;
            op.if_exists = parse_if_exists();
            SQL_TRY(Ident name, parse_identifier());
            op.names.push_back(std::move(name));
            op.cascade = parse_cascade_option();
            return op;
        }
        if (parse_keyword("INDEX")) {
            op.kind = AlterTableOpKind::DropIndex;
            SQL_TRY(Ident name, parse_identifier());
            op.names.push_back(std::move(name));
            return op;
        }
        op.kind = AlterTableOpKind::DropColumn;
        op.column_keyword = parse_keyword("COLUMN");
        op.if_exists = parse_if_exists();
        // A comma here may continue the column list or begin the next operation, so the word after
        // it decides. In "DROP COLUMN a, b, ADD c INT" the first comma is consumed and b joins
        // op.names; the second is followed by ADD and stays unread for the comma list in
        // parse_alter. consume comes last so that the comma is taken only after all the tests
        // pass. A new operation keyword must be added to this list, or it would be read as a
        // column name.
        do {
            SQL_TRY(Ident name, parse_identifier());
            op.names.push_back(std::move(name));
        } while (peek_kind(TokenKind::Comma) && peek_kind(TokenKind::Word, 1) && !peek_keyword("ADD", 1) &&
                 !peek_keyword("DROP", 1) && !peek_keyword("ALTER", 1) && !peek_keyword("RENAME", 1) &&
                 !peek_keyword("ENABLE", 1) && !peek_keyword("DISABLE", 1) && !peek_keyword("OWNER", 1) &&
                 consume(TokenKind::Comma));
        op.cascade = parse_cascade_option();
        return op;
    }
    if (parse_keyword("RENAME")) {
        // TO directly after RENAME means the table itself is renamed; otherwise a column name
        // comes first, as in "RENAME a TO b".
        if (parse_keyword("TO")) {
            op.kind = AlterTableOpKind::RenameTable;
            SQL_TRY(op.new_table_name, parse_object_name());
            return op;
        }
        op.kind = AlterTableOpKind::RenameColumn;
        op.column_keyword = parse_keyword("COLUMN");
        SQL_TRY(Ident old_name, parse_identifier());
        SQL_CHECK(expect_keyword("TO"));
        SQL_TRY(Ident new_name, parse_identifier());
        // The order matters to readers of the tree: index 0 is the old name and index 1 the new
        // one.
        op.names.push_back(std::move(old_name));
        op.names.push_back(std::move(new_name));
        return op;
    }
    if (parse_keyword("ALTER")) {
        op.kind = AlterTableOpKind::AlterColumn;
        op.column_keyword = parse_keyword("COLUMN");
        SQL_TRY(Ident name, parse_identifier());
        op.names.push_back(std::move(name));
        AlterColumnOperation ac;
        if (parse_keywords({"SET", "NOT", "NULL"})) {
            ac.kind = AlterColumnOpKind::SetNotNull;
        } else if (parse_keywords({"DROP", "NOT", "NULL"})) {
            ac.kind = AlterColumnOpKind::DropNotNull;
        } else if (parse_keywords({"SET", "DEFAULT"})) {
            ac.kind = AlterColumnOpKind::SetDefault;
            SQL_TRY(Expr value, parse_expr());
            ac.expr = std::move(value);
        } else if (parse_keywords({"DROP", "DEFAULT"})) {
            ac.kind = AlterColumnOpKind::DropDefault;
        } else if (peek_keyword("TYPE") || (peek_keyword("SET") && peek_keyword("DATA", 1))) {
            ac.kind = AlterColumnOpKind::SetDataType;
            ac.set_data_keywords = parse_keywords({"SET", "DATA"});
            SQL_CHECK(expect_keyword("TYPE"));
            SQL_TRY(DataType type, parse_data_type());
            ac.data_type = std::move(type);
            if (parse_keyword("USING")) {
                SQL_TRY(Expr using_expr, parse_expr());
                // ac.expr holds the USING conversion for a type change but the new default for SET
                // DEFAULT, so it has to be read together with ac.kind.
                ac.expr = std::move(using_expr);
            }
        } else if (parse_keywords({"ADD", "GENERATED"})) {
            ac.kind = AlterColumnOpKind::AddGenerated;
            // Both forms may be missing, as in "ADD GENERATED AS IDENTITY", and then generated_as
            // is not assigned.
            if (parse_keyword("ALWAYS")) {
                ac.generated_as = "ALWAYS";
            } else if (parse_keywords({"BY", "DEFAULT"})) {
                ac.generated_as = "BY DEFAULT";
            }
            SQL_CHECK(expect_keywords({"AS", "IDENTITY"}));
        } else {
            return tl::unexpected(error_expected("an ALTER COLUMN operation"));
        }
        op.alter_column = std::move(ac);
        return op;
    }
    if (parse_keywords({"ENABLE", "ROW", "LEVEL", "SECURITY"})) {
        op.kind = AlterTableOpKind::EnableRowLevelSecurity;
        return op;
    }
    if (parse_keywords({"DISABLE", "ROW", "LEVEL", "SECURITY"})) {
        op.kind = AlterTableOpKind::DisableRowLevelSecurity;
        return op;
    }
    if (parse_keywords({"OWNER", "TO"})) {
        op.kind = AlterTableOpKind::OwnerTo;
        SQL_TRY(Ident owner, parse_identifier());
        op.names.push_back(std::move(owner));
        return op;
    }
    return tl::unexpected(error_expected("an ALTER TABLE operation"));
}

Result<Statement> Parser::parse_drop() {
    SQL_CHECK(expect_keyword("DROP"));
    Drop d;
    d.temporary = parse_keyword("TEMPORARY");
    // Handled apart from the table of choices below, which maps a single keyword to each object
    // type.
    if (parse_keywords({"MATERIALIZED", "VIEW"})) {
        d.object_type = ObjectType::MaterializedView;
    } else {
        const std::optional<ObjectType> type = parse_keyword_choice<ObjectType>({
            {"TABLE", ObjectType::Table},         {"VIEW", ObjectType::View},
            {"INDEX", ObjectType::Index},         {"SCHEMA", ObjectType::Schema},
            {"TRIGGER", ObjectType::Trigger},     {"POLICY", ObjectType::Policy},
            {"PROCEDURE", ObjectType::Procedure}, {"FUNCTION", ObjectType::Function},
            {"USER", ObjectType::User},           {"ROLE", ObjectType::Role},
            {"SEQUENCE", ObjectType::Sequence},   {"TYPE", ObjectType::Type},
            {"DATABASE", ObjectType::Database},
        });
        if (!type) {
            return tl::unexpected(error_expected("an object type after DROP"));
        }
        d.object_type = *type;
    }
    d.if_exists = parse_if_exists();
    SQL_TRY(d.names, parse_object_name_list());
    // Names the table that the object belongs to, as in "DROP TRIGGER trg ON orders". It is read
    // whatever the object type, and it comes after the whole name list and before the cascade
    // option and PURGE.
    if (parse_keyword("ON")) {
        SQL_TRY(ObjectName table, parse_object_name());
        d.on_table = std::move(table);
    }
    d.cascade = parse_cascade_option();
    d.purge = parse_keyword("PURGE");
    return Statement{std::move(d)};
}

}  // namespace rerazuder::query::sql::detail
