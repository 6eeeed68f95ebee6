/*
 * Examines the trees that the parser builds, where a printed statement alone would not show how
 * its parts are stored. expr_of and statement_of turn a string into one node; the tests then reach
 * the concrete node with as<T>() or is<T>() and compare fields, or call to_sql on a part of the
 * tree. shape makes operator grouping visible as text. The helpers return by value, so a test
 * keeps the result in a named local while it uses pointers or references obtained from it.
 */
#include <string>

#include <gtest/gtest.h>

#include "query/src/parser/parser.h"
#include "query/src/parser/printer.h"

namespace rerazuder::query::sql {
namespace {

// Takes a lone expression, without a SELECT around it.
Expr expr_of(std::string_view sql) {
    auto e = parse_expression(sql);
    // ASSERT cannot be used in a function that returns a value. The failure is recorded instead
    // and a default Expr returned, so a loop over a table goes on to its next row.
    EXPECT_TRUE(e) << sql << ": " << (e ? "" : e.error().to_string());
    return e ? std::move(*e) : Expr{};
}

// The text must hold exactly one statement, which is moved out of the local list so that the
// caller owns it.
Statement statement_of(std::string_view sql, Dialect dialect = Dialect::Generic) {
    auto parsed = parse_sql(sql, dialect);
    EXPECT_TRUE(parsed && parsed->size() == 1) << sql;
    return std::move(parsed->front());
}

// The tree shape with every binary node in parentheses, so precedence is
// visible: ((a + (b * c)) = d).
std::string shape(const Expr& e) {
    if (const auto* b = e.as<BinaryOp>()) {
        return "(" + shape(*b->left) + " " + to_sql(b->op) + " " + shape(*b->right) + ")";
    }
    // Braces mark a unary operator and show its reach: in {NOT (a = 1)} the whole comparison is
    // negated, and in ({- a} * b) the minus covers a alone.
    if (const auto* u = e.as<UnaryOp>()) {
        return "{" + to_sql(u->op) + " " + shape(*u->expr) + "}";
    }
    // Square brackets stand for parentheses written in the SQL, as opposed to those shape adds. (a
    // OR b) AND c gives ([(a OR b)] AND c).
    if (const auto* n = e.as<Nested>()) {
        return "[" + shape(*n->expr) + "]";
    }
    // Other nodes are printed flat, and shape does not descend into them. The sum in a[i + 1]
    // therefore shows no parentheses of its own.
    return to_sql(e);
}

// Operators of one rank group to the left, so a - b - c is (a - b) - c. NOT binds more loosely
// than = and more tightly than AND, which makes NOT a = 1 AND b equal to (NOT (a = 1)) AND b.
TEST(SqlSyntaxTreeTest, OperatorPrecedenceAndGrouping) {
    struct Case {
        const char* sql;
        const char* shape;
    };
    // In the BETWEEN row the first AND belongs to the range and the second is the operator that
    // joins it with b IS NULL. In -x[1] * 2 the subscript binds first, then the minus, then the
    // product.
    const Case cases[] = {
        {"a + b * c = d", "((a + (b * c)) = d)"},
        {"a - b - c", "((a - b) - c)"},
        {"a OR b AND c", "(a OR (b AND c))"},
        {"a AND b OR c AND d", "((a AND b) OR (c AND d))"},
        {"(a OR b) AND c", "([(a OR b)] AND c)"},
        {"NOT a = 1 AND b", "({NOT (a = 1)} AND b)"},
        {"-a * b", "({- a} * b)"},
        {"a || b = c", "((a || b) = c)"},
        {"a + 1 || b", "((a + 1) || b)"},
        {"x -> 'k' = 'v'", "((x -> 'k') = 'v')"},
        {"a = 1 OR a = 2 OR 3 = a", "(((a = 1) OR (a = 2)) OR (3 = a))"},
        {"a BETWEEN 1 AND 10 AND b IS NULL", "(a BETWEEN 1 AND 10 AND b IS NULL)"},
        {"a::INT + 1", "(a::INT + 1)"},
        {"-x[1] * 2", "({- x[1]} * 2)"},
        {"a[i + 1] || b", "(a[i + 1] || b)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shape(expr_of(c.sql)), c.shape) << c.sql;
    }
}

// The value is the content without quotes or prefix, and the kind records how it was written.
// 'it''s' becomes it's and E'a\tb' holds a real tab, but a U& string keeps its escapes undecoded
// and a placeholder keeps its dollar sign. Numbers stay text, so 1.50 keeps its last zero, and
// 9223372036854775808, one more than a signed 64-bit integer can hold, does not overflow.
TEST(SqlSyntaxTreeTest, LiteralKindsKeepTheirText) {
    struct Case {
        const char* sql;
        LiteralKind kind;
        const char* value;
    };
    const Case cases[] = {
        {"42", LiteralKind::Number, "42"},
        {"9223372036854775808", LiteralKind::Number, "9223372036854775808"},
        {"1.50", LiteralKind::Number, "1.50"},
        {"'it''s'", LiteralKind::SingleQuoted, "it's"},
        {"E'a\\tb'", LiteralKind::EscapedString, "a\tb"},
        {"N'n'", LiteralKind::NationalString, "n"},
        {"X'4142'", LiteralKind::HexString, "4142"},
        {"U&'d\\0061t'", LiteralKind::UnicodeString, "d\\0061t"},
        {"B'0101'", LiteralKind::ByteString, "0101"},
        {"$q$body$q$", LiteralKind::DollarQuoted, "body"},
        {"$3", LiteralKind::Placeholder, "$3"},
        {"NULL", LiteralKind::Null, ""},
    };
    for (const Case& c : cases) {
        const Expr e = expr_of(c.sql);
        const Literal* lit = e.as<Literal>();
        // Fatal, because the next lines read through the pointer.
        ASSERT_NE(lit, nullptr) << c.sql;
        EXPECT_EQ(lit->kind, c.kind) << c.sql;
        EXPECT_EQ(lit->value, c.value) << c.sql;
    }
    // A signed number is an expression over a literal, not a literal.
    EXPECT_TRUE(expr_of("-5").is<UnaryOp>());
    // Parentheses make a node of their own, so code looking for a literal in (5) has to step
    // through Nested first.
    EXPECT_TRUE(expr_of("(5)").is<Nested>());
}

TEST(SqlSyntaxTreeTest, NamesKeepQuotesAndCase) {
    // The name and its quote character are stored apart: the middle part has the value My T and
    // the quote ". Case is not folded, even for the unquoted Col. Printing needs both fields to
    // give the same text back.
    const Expr compound = expr_of("main.\"My T\".Col");
    const auto* parts = compound.as<CompoundIdentifier>();
    ASSERT_NE(parts, nullptr);
    ASSERT_EQ(parts->parts.size(), 3u);
    EXPECT_EQ(parts->parts[1].value, "My T");
    EXPECT_EQ(parts->parts[1].quote, '"');
    EXPECT_EQ(parts->parts[2].value, "Col");
    EXPECT_EQ(to_sql(compound), "main.\"My T\".Col");

    const Statement insert = statement_of("INSERT INTO s.t VALUES (1)");
    EXPECT_EQ(to_sql(insert.as<Insert>()->table), "s.t");
    // A keyword such as CURRENT_TIMESTAMP is a Function even without parentheses; has_parens keeps
    // it distinct from a call written with them.
    const Expr keyword_call = expr_of("CURRENT_TIMESTAMP");
    ASSERT_TRUE(keyword_call.is<Function>());
    EXPECT_FALSE(keyword_call.as<Function>()->has_parens);
}

// Texts that messages and persisted definitions show.
TEST(SqlSyntaxTreeTest, PrintedFormsUsedInMessages) {
    const Statement policy = statement_of("CREATE POLICY p ON main.t USING (age > 18)");
    // The parentheses around the USING condition belong to the clause and not to the expression,
    // so the text is age > 18 without them.
    EXPECT_EQ(to_sql(*policy.as<CreatePolicy>()->using_expr), "age > 18");
    EXPECT_EQ(to_sql(policy.as<CreatePolicy>()->table), "main.t");

    // NUMERIC(10, 4) and DECIMAL(10,4) both print without a space, so the spacing of the source
    // does not reach the stored type text. Lower-case types such as bigint(20) print in upper
    // case.
    const Statement table = statement_of(
        "CREATE TABLE t (a VARCHAR(255), b DOUBLE PRECISION, c NUMERIC(10, 4), d DECIMAL(10,4), e CHAR(10), "
        "f TIMESTAMP WITH TIME ZONE, g INT UNSIGNED, h INT[], i ARRAY<INT>, j bigint(20), k character varying(20), "
        "PRIMARY KEY (lower(a)))");
    const auto& columns = table.as<CreateTable>()->columns;
    // One entry for each column, a to k, in the order of declaration. PRIMARY KEY (lower(a)) is a
    // table constraint and is not counted among the eleven.
    const char* types[] = {"VARCHAR(255)", "DOUBLE PRECISION", "NUMERIC(10,4)", "DECIMAL(10,4)",
                           "CHAR(10)",     "TIMESTAMP WITH TIME ZONE", "INT UNSIGNED", "INT[]",
                           "ARRAY<INT>",   "BIGINT(20)", "CHARACTER VARYING(20)"};
    // Equal lengths keep the shared index of the loop inside both arrays.
    ASSERT_EQ(columns.size(), std::size(types));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(to_sql(*columns[i].data_type), types[i]);
    }
    EXPECT_EQ(to_sql(table.as<CreateTable>()->constraints[0].columns[0].expr), "lower(a)");

    const Statement alter = statement_of("ALTER TABLE t OWNER TO u");
    EXPECT_EQ(to_sql(alter.as<AlterTable>()->operations[0]), "OWNER TO u");
    const Statement generated = statement_of("ALTER TABLE t ALTER COLUMN c ADD GENERATED ALWAYS AS IDENTITY");
    // The action prints without ALTER COLUMN c in front, unlike the full statement.
    EXPECT_EQ(to_sql(*generated.as<AlterTable>()->operations[0].alter_column), "ADD GENERATED ALWAYS AS IDENTITY");
    const Statement pk = statement_of("ALTER TABLE t ADD PRIMARY KEY (id)");
    EXPECT_EQ(to_sql(*pk.as<AlterTable>()->operations[0].constraint), "PRIMARY KEY (id)");

    const Statement index = statement_of("CREATE INDEX ON t USING gist (lower(a)) WHERE a > 0 AND b IS NULL");
    const CreateIndex& ci = *index.as<CreateIndex>();
    // An index created without a name has no value here, rather than an empty string.
    EXPECT_FALSE(ci.name.has_value());
    EXPECT_EQ(to_sql(ci.columns[0].expr), "lower(a)");
    EXPECT_EQ(to_sql(*ci.predicate), "a > 0 AND b IS NULL");
    EXPECT_EQ(to_sql(statement_of("CREATE INDEX i ON t USING hnsw (v)")), "CREATE INDEX i ON t USING hnsw (v)");
    EXPECT_EQ(to_sql(index), "CREATE INDEX ON t USING GIST (lower(a)) WHERE a > 0 AND b IS NULL");

    EXPECT_EQ(to_sql(BinaryOperator::And), "AND");
    EXPECT_EQ(to_sql(BinaryOperator::StringConcat), "||");
    EXPECT_EQ(to_sql(expr_of("x + 1")), "x + 1");
    EXPECT_EQ(to_sql(expr_of("CAST(5 AS INT)")), "CAST(5 AS INT)");
}

// Refusals quote the offending expression or literal as the printer writes
// it: the values that INSERT and CHECK refuse, index names built from the
// first indexed expression, literals that have no value.
TEST(SqlSyntaxTreeTest, ExpressionsPrintAsRefusalsQuoteThem) {
    struct Case {
        const char* sql;
        const char* printed;
    };
    // The output is built from the tree, not copied from the input: 1+1 gains spaces, tags [ 1 ]
    // loses them, and not true goes to upper case, while names such as length stay as written.
    // Nothing is simplified, so (5) and +1 keep their parentheses and sign.
    const Case cases[] = {
        {"1+1", "1 + 1"},
        {"date '2024-01-01'", "DATE '2024-01-01'"},
        {"(5)", "(5)"},
        {"+1", "+1"},
        {"not true", "NOT TRUE"},
        {"array[1,2]", "ARRAY[1, 2]"},
        {"interval '1 day'", "INTERVAL '1 day'"},
        {"length(name)", "length(name)"},
        {"a||b = 'x'", "a || b = 'x'"},
        {"tags [ 1 ]", "tags[1]"},
        {"$$x$$", "$$x$$"},
        {"$1", "$1"},
        {"?", "?"},
        {"u&'\\00e9'", "U&'\\00e9'"},
        {"b'01'", "B'01'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_sql(expr_of(c.sql)), c.printed) << c.sql;
    }
}

TEST(SqlSyntaxTreeTest, StatementPartsThatHandlersRead) {
    const Statement ct = statement_of("CREATE TABLE t (id INT PRIMARY KEY AUTO_INCREMENT, b TEXT DEFAULT now())");
    const auto& id_options = ct.as<CreateTable>()->columns[0].options;
    ASSERT_EQ(id_options.size(), 2u);
    // Option 0 is the primary key. AUTO_INCREMENT has no kind of its own and is kept as words in
    // tokens, which a handler has to compare as text.
    EXPECT_EQ(id_options[1].kind, ColumnOptionKind::DialectSpecific);
    EXPECT_EQ(id_options[1].tokens, std::vector<std::string>{"AUTO_INCREMENT"});

    const Statement vt = statement_of("CREATE VIRTUAL TABLE IF NOT EXISTS t USING json_each('[1, 2]', x)");
    EXPECT_TRUE(vt.as<CreateVirtualTable>()->if_not_exists);
    // Arguments are kept as source text. The string keeps its quotes, and the comma inside it does
    // not split it, so there are two arguments and not three.
    EXPECT_EQ(vt.as<CreateVirtualTable>()->args, (std::vector<std::string>{"'[1, 2]'", "x"}));

    const Statement trigger =
        statement_of("CREATE TRIGGER t AFTER INSERT ON x BEGIN INSERT INTO y VALUES (1); DELETE FROM z; END");
    ASSERT_TRUE(trigger.as<CreateTrigger>()->body.has_value());
    EXPECT_EQ(trigger.as<CreateTrigger>()->body->size(), 2u);

    const Statement rollback = statement_of("ROLLBACK TO s1");
    EXPECT_EQ(rollback.as<Rollback>()->savepoint->value, "s1");
    const Statement begin = statement_of("BEGIN ISOLATION LEVEL SNAPSHOT");
    EXPECT_EQ(begin.as<StartTransaction>()->modes[0].isolation, IsolationLevel::Snapshot);

    const Statement with = statement_of("WITH RECURSIVE c(n) AS (SELECT 1 UNION SELECT n + 1 FROM c) SELECT * FROM c",
                                        Dialect::PostgreSql);
    const Query& q = *with.query();
    // The path runs from the outer query through its WITH list to the query of the first common
    // table expression, whose body is the UNION. The starting part is on the left and the part
    // that refers back to c on the right.
    const SetOperation* body = q.with->ctes[0].query->body->as<SetOperation>();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->op, SetOperator::Union);
    EXPECT_EQ(to_sql(*body->left), "SELECT 1");
    EXPECT_EQ(to_sql(*body->right), "SELECT n + 1 FROM c");

    // a[1][2] subscripts the result of a[1].
    const Expr nested = expr_of("a[1][2]");
    const Subscript* outer = nested.as<Subscript>();
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(to_sql(*outer->index), "2");
    ASSERT_TRUE(outer->expr->is<Subscript>());
    EXPECT_EQ(to_sql(*outer->expr->as<Subscript>()->expr), "a");

    // The tables named before FROM are the targets; FROM lists the sources.
    const Statement multi_delete = statement_of("DELETE t1 FROM t1 JOIN t2 ON t1.a = t2.a");
    const Delete& multi = *multi_delete.as<Delete>();
    ASSERT_EQ(multi.tables.size(), 1u);
    EXPECT_EQ(to_sql(multi.tables[0]), "t1");
    ASSERT_EQ(multi.from.size(), 1u);
    // A joined table hangs below its FROM item, so t1 JOIN t2 is one entry with one join. The
    // comma list t1, t2 in the next statement gives two entries instead.
    EXPECT_EQ(multi.from[0].joins.size(), 1u);
    const Statement two_tables = statement_of("DELETE FROM t1, t2");
    EXPECT_EQ(two_tables.as<Delete>()->from.size(), 2u);

    // ON UPDATE after REFERENCES is a referential action unless what follows
    // is none; then it is the column's own ON UPDATE expression.
    const Statement options = statement_of(
        "CREATE TABLE t (a INT REFERENCES p (id) ON UPDATE SET NULL ON UPDATE now() COMMENT 'c' "
        "GENERATED ALWAYS AS (b + 1) STORED)");
    const auto& a_options = options.as<CreateTable>()->columns[0].options;
    // In source order: REFERENCES with its SET NULL action, ON UPDATE now(), COMMENT and
    // GENERATED.
    ASSERT_EQ(a_options.size(), 4u);
    EXPECT_EQ(a_options[0].references->on_update, ReferentialAction::SetNull);
    EXPECT_EQ(a_options[1].kind, ColumnOptionKind::OnUpdate);
    EXPECT_EQ(to_sql(*a_options[1].expr), "now()");
    EXPECT_EQ(a_options[2].comment->value, "c");
    EXPECT_EQ(a_options[3].kind, ColumnOptionKind::Generated);
    EXPECT_EQ(a_options[3].generated_as, "ALWAYS");
    EXPECT_EQ(a_options[3].stored, true);
    EXPECT_EQ(to_sql(*a_options[3].expr), "b + 1");

    const Statement session = statement_of("SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL SERIALIZABLE");
    EXPECT_TRUE(session.as<SetTransaction>()->session_characteristics);
    EXPECT_EQ(session.as<SetTransaction>()->modes[0].isolation, IsolationLevel::Serializable);
    const Statement snapshot = statement_of("SET TRANSACTION SNAPSHOT 's'");
    EXPECT_TRUE(snapshot.as<SetTransaction>()->snapshot.has_value());
    const Statement reindex_all = statement_of("REINDEX");
    // REINDEX without a name is told apart by the missing target.
    EXPECT_FALSE(reindex_all.as<Reindex>()->target.has_value());
    const Statement reindex_one = statement_of("REINDEX \"Idx\"");
    // Printing the target puts the quotes back around the name.
    EXPECT_EQ(to_sql(*reindex_one.as<Reindex>()->target), "\"Idx\"");
    const Statement refresh = statement_of("REFRESH MATERIALIZED VIEW v");
    EXPECT_EQ(to_sql(refresh.as<RefreshMaterializedView>()->name), "v");

    const Statement upsert = statement_of("INSERT INTO t VALUES (1) ON CONFLICT (id) DO UPDATE SET v = excluded.v");
    EXPECT_EQ(upsert.as<Insert>()->on_conflict->action, OnConflictActionKind::DoUpdate);
    EXPECT_EQ(to_sql(upsert.as<Insert>()->on_conflict->assignments[0]), "v = excluded.v");
}

}  // namespace
}  // namespace rerazuder::query::sql
