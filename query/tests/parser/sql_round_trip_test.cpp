/*
 * Checks that parsing a statement and printing it gives a fixed text, and that this text is
 * stable: parsing and printing it once more changes nothing. Most tests are tables of Case rows,
 * grouped by kind of statement and fed one at a time to expect_round_trip. A row with one string
 * demands that the text survive as written, and a row with two states the normalised form. The
 * last test calls parse_sql directly, because its inputs hold several statements or none. Rows
 * share no state, so their order within a table does not matter.
 */
#include <string>

#include <gtest/gtest.h>

#include "query/src/parser/parser.h"
#include "query/src/parser/printer.h"

namespace rerazuder::query::sql {
namespace {

// One statement as written and as the printer must write it back; an empty
// expectation means the text comes back unchanged.
struct Case {
    const char* sql;
    // Since empty stands for unchanged, a row cannot demand that a statement print as an empty
    // string.
    const char* printed = "";
};

// Parses, prints, and checks that the printed text parses and prints the same.
void expect_round_trip(const Case& c, Dialect dialect = Dialect::Generic) {
    // Names the row in each failure below; without it, all rows of a table would report the same
    // source lines.
    SCOPED_TRACE(c.sql);
    auto parsed = parse_sql(c.sql, dialect);
    // A failed ASSERT returns from this function but not from the calling test, so later rows
    // still run. The check has to precede the first use of the parsed list, and the message is
    // evaluated only on failure, when there is an error to read.
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    // Guards front() below. It also shows that the semicolons inside a trigger body do not split
    // the statement in two.
    ASSERT_EQ(parsed->size(), 1u);
    const std::string printed = to_sql(parsed->front());
    // An empty string begins with its terminating null, so *c.printed is false and the source text
    // becomes the expectation. For the row "DROP SCHEMA s" the printer must therefore return
    // exactly "DROP SCHEMA s".
    EXPECT_EQ(printed, *c.printed ? c.printed : c.sql);
    // The second pass starts from the printed text, not the source, and proves that normalised
    // output is itself valid input. It must use the same dialect, because quoting rules differ:
    // [my col] is a quoted name in the generic dialect but not in the PostgreSQL one.
    auto reparsed = parse_sql(printed, dialect);
    ASSERT_TRUE(reparsed) << reparsed.error().to_string();
    ASSERT_EQ(reparsed->size(), 1u);
    // This compares text, not trees. A clause that the printer drops would be missing from both
    // prints and pass here; the comparison with the expected text above is what catches it.
    EXPECT_EQ(to_sql(reparsed->front()), printed);
}

// Rows with two strings show what is normalised in queries. Keywords go to upper case, an alias
// written without AS gains it (t u becomes t AS u), and a space is put between the name of a
// common table expression and its column list (cnt(n) becomes cnt (n)). Function names such as
// count keep the case in which they were written.
TEST(SqlRoundTripTest, Queries) {
    // Optional words and synonyms come back as written: LEFT OUTER JOIN and INNER JOIN are not
    // shortened, UNION DISTINCT keeps its second word and MINUS is not turned into EXCEPT. LIMIT
    // 5, 10 keeps the comma form instead of becoming LIMIT with OFFSET. The tree therefore has to
    // record the spelling, not just the meaning. The last row relies on the generic dialect, which
    // accepts both brackets and backticks around names.
    const Case cases[] = {
        {"SELECT a, b AS c, t.* FROM t1 AS x JOIN t2 ON x.id = t2.id WHERE a > 1 AND (b < 2 OR c IS NOT NULL) ORDER BY a DESC NULLS LAST LIMIT 10 OFFSET 5"},
        {"select distinct on (a) a from t group by all having count(*) > 1",
         "SELECT DISTINCT ON (a) a FROM t GROUP BY ALL HAVING count(*) > 1"},
        {"SELECT x y, z FROM t u", "SELECT x AS y, z FROM t AS u"},
        {"WITH RECURSIVE cnt(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM cnt WHERE n < 5) SELECT n FROM cnt",
         "WITH RECURSIVE cnt (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM cnt WHERE n < 5) SELECT n FROM cnt"},
        {"WITH a AS (SELECT 1), b AS (SELECT 2) SELECT * FROM a, b"},
        {"(SELECT 1) UNION (SELECT 2) EXCEPT SELECT 3 INTERSECT SELECT 4"},
        {"SELECT 1 UNION DISTINCT SELECT 2 MINUS SELECT 3"},
        {"SELECT a FROM t UNION ALL BY NAME SELECT b, a FROM u UNION BY NAME SELECT 1 AS c"},
        {"VALUES (1, 'a'), (2, 'b')"},
        {"SELECT * FROM a NATURAL JOIN b LEFT OUTER JOIN c USING (id) CROSS JOIN d, (SELECT 1) AS s (x), LATERAL f(1) AS g, TABLE(h(2)) AS k, (a JOIN b ON true), series(1, 10) AS q",
         "SELECT * FROM a NATURAL JOIN b LEFT OUTER JOIN c USING (id) CROSS JOIN d, (SELECT 1) AS s (x), LATERAL f(1) AS g, TABLE(h(2)) AS k, (a JOIN b ON TRUE), series(1, 10) AS q"},
        {"SELECT * FROM a INNER JOIN b ON 1 = 1 RIGHT JOIN c ON 1 = 1 FULL OUTER JOIN d ON 1 = 1 NATURAL LEFT JOIN e"},
        {"SELECT * FROM LATERAL (SELECT 1) AS x"},
        {"SELECT 1 FOR UPDATE OF t NOWAIT"},
        {"SELECT 1 FOR SHARE SKIP LOCKED FOR UPDATE"},
        {"SELECT a FROM t LIMIT 5, 10"},
        {"SELECT a FROM t OFFSET 2 ROWS FETCH NEXT 3 ROWS ONLY"},
        {"SELECT a FROM t FETCH FIRST 10 PERCENT ROWS WITH TIES"},
        {"SELECT a FROM t ORDER BY ALL"},
        {"SELECT rank() OVER w FROM t WINDOW w AS (PARTITION BY a ORDER BY b RANGE 1 PRECEDING)"},
        {"SELECT sum(a) OVER (w ROWS BETWEEN 1 PRECEDING AND UNBOUNDED FOLLOWING) FROM t"},
        {"SELECT [my col], `x` FROM [t]"},
    };
    for (const Case& c : cases) {
        expect_round_trip(c);
    }
}

// The keyword form and the call form of a function are kept apart. SUBSTRING(s FROM 1 FOR 2) and
// substring(s, 1, 2) each return in their own form, as do TRIM(BOTH 'x' FROM s) and trim(s, 'x').
// The field in EXTRACT is raised to upper case, so year becomes YEAR.
TEST(SqlRoundTripTest, Expressions) {
    // The space in - -3 matters: printed as --3 it would begin a line comment and swallow the rest
    // of the statement. != comes back as <>, while == stays distinct from =. Parentheses are
    // neither added nor removed, so ((a + b)) * c keeps both pairs and a - b - c gains none.
    // Numbers keep their digits, as 1.50 shows. C++ reads the escapes in these rows first, so '\\'
    // here is a single backslash in the SQL.
    const Case cases[] = {
        {"SELECT CAST(a AS VARCHAR(255)), b::INT[], TRY_CAST(c AS DOUBLE PRECISION), DATE '2024-01-01', INTERVAL '1' DAY, INTERVAL '2 hours'"},
        {"SELECT EXTRACT(year FROM d), SUBSTRING(s FROM 1 FOR 2), TRIM(BOTH 'x' FROM s), TRIM(LEADING FROM s), TRIM('y' FROM s), TRIM(s), POSITION('a' IN s), substring(s, 1, 2), trim(s, 'x')",
         "SELECT EXTRACT(YEAR FROM d), SUBSTRING(s FROM 1 FOR 2), TRIM(BOTH 'x' FROM s), TRIM(LEADING FROM s), TRIM('y' FROM s), TRIM(s), POSITION('a' IN s), substring(s, 1, 2), trim(s, 'x')"},
        {"SELECT count(DISTINCT a), string_agg(a, ',' ORDER BY b), f(x => 1, y := 2), sum(a) FILTER (WHERE a > 0) OVER (PARTITION BY b ORDER BY c ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)"},
        {"SELECT percentile_cont(0.5) WITHIN GROUP (ORDER BY x), schema1.fn(1), count(*), now()"},
        {"SELECT * FROM t WHERE a IN (1, 2) AND b NOT IN (SELECT x FROM y) AND c BETWEEN 1 AND 2 AND d NOT LIKE 'a%' ESCAPE '\\' AND e ILIKE 'b' AND f GLOB 'x' AND g REGEXP 'y' AND h SIMILAR TO 'z'"},
        {"SELECT EXISTS (SELECT 1), NOT EXISTS (SELECT 2), i = ANY(SELECT 1), j > ALL(arr), k IS DISTINCT FROM l, m IS NOT DISTINCT FROM n"},
        {"SELECT a IS TRUE, b IS NOT FALSE, c IS UNKNOWN, d IS NULL, e IS NOT NULL, f IN ()"},
        {"SELECT CASE WHEN a THEN 1 ELSE 2 END, CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END"},
        {"SELECT ARRAY[1, 2], [3], (1, 2), a COLLATE \"C\", -a, - -3, +4, ~5, NOT a, a || b, a -> 'k', a ->> 'k', a #> b, a @> b, a <@ b, a <=> b"},
        {"SELECT a ~ 'x', a ~* 'x', a !~ 'x', a !~* 'x', a != b, a == b, a % b, a & b | c ^ d, a << 1 >> 2, a XOR b",
         "SELECT a ~ 'x', a ~* 'x', a !~ 'x', a !~* 'x', a <> b, a == b, a % b, a & b | c ^ d, a << 1 >> 2, a XOR b"},
        {"SELECT 'it''s', E'a\\nb\\\\', N'x', X'4142', $$body$$, $tag$x$tag$, $1, ?, 1.50, 1e10, TRUE, NULL"},
        {"SELECT CURRENT_TIMESTAMP, current_date, CURRENT_USER, LOCALTIME, CURRENT_TIMESTAMP(3)"},
        {"SELECT (SELECT max(x) FROM t), ((a + b)) * c, a - (b - c), a - b - c"},
        {"SELECT \"weird \"\"name\"\"\", t.\"Col\", s.t.c"},
        {"SELECT x[1], a[i + 1][2], t.c[1], \"q\"[1], (f(a))[2], ARRAY[1, 2][1], -x[1]::INT FROM t WHERE tags[1] = 'a'"},
        {"SELECT u&'d\\0061t', U&'it''s', b'0101', B''", "SELECT U&'d\\0061t', U&'it''s', B'0101', B''"},
    };
    for (const Case& c : cases) {
        expect_round_trip(c);
    }
}

// DELETE t WHERE a = 1 gains FROM, because its one table is the source of the rows. In DELETE t1
// FROM t1 JOIN t2 the name before FROM is the target, so it has to stay in front; moving it would
// change which rows are deleted.
TEST(SqlRoundTripTest, DataManipulation) {
    // REPLACE INTO, INSERT OR REPLACE, INSERT IGNORE and INSERT OR IGNORE each keep their own
    // spelling and are not folded into one another. In the ON DUPLICATE KEY UPDATE row, VALUES(b)
    // must be read as an expression, not as the start of a row list. In the row with WITH after
    // the column list, the common table expression belongs to the inserted query, so it is printed
    // after (a) and not before INSERT.
    const Case cases[] = {
        {"INSERT OR REPLACE INTO t (a, b) VALUES (1, 2), (3, DEFAULT) ON CONFLICT (a) DO UPDATE SET b = excluded.b WHERE t.b < 5 RETURNING *"},
        {"INSERT OR IGNORE INTO t VALUES (1)"},
        {"REPLACE INTO t VALUES (1)"},
        {"INSERT IGNORE INTO t DEFAULT VALUES"},
        {"INSERT INTO t SELECT * FROM u ON DUPLICATE KEY UPDATE a = 1, b = VALUES(b)"},
        {"INSERT INTO t (a) WITH x AS (SELECT 1) SELECT * FROM x"},
        {"INSERT INTO t VALUES (1) ON CONFLICT DO NOTHING"},
        {"INSERT INTO t AS x VALUES (1) ON CONFLICT ON CONSTRAINT pk DO NOTHING RETURNING id, name AS n"},
        {"UPDATE t AS x SET a = 1, (b, c) = (2, 3) FROM u WHERE x.id = u.id ORDER BY a LIMIT 1 RETURNING a"},
        {"DELETE FROM t USING u WHERE t.id = u.id ORDER BY id LIMIT 3 RETURNING id"},
        {"DELETE t WHERE a = 1", "DELETE FROM t WHERE a = 1"},
        {"DELETE FROM t1, t2"},
        {"DELETE t1 FROM t1 JOIN t2 ON t1.a = t2.a WHERE t2.b = 1"},
        {"DELETE t1, t2 FROM t1, t2 WHERE t1.id = t2.id"},
        {"TRUNCATE TABLE a, b RESTART IDENTITY CASCADE"},
        {"TRUNCATE ONLY t CONTINUE IDENTITY RESTRICT"},
        {"TRUNCATE TABLE IF EXISTS a, b"},
    };
    for (const Case& c : cases) {
        expect_round_trip(c);
    }
}

// Type names are normalised but column names are not: a int prints as a INT, and NUMERIC(10, 4)
// loses its inner space. TEMP is written out as TEMPORARY. The index method gist is raised to
// GIST, while hnsw stays in lower case. A column may have no type at all, as b in the second
// table, and then prints as a bare name.
TEST(SqlRoundTripTest, SchemaStatements) {
    // Some rows cover text that is easy to misread. The >> that ends ARRAY<ARRAY<INT>> must close
    // two type levels, although the same characters are a shift operator in an expression. A
    // trigger body keeps its own semicolons, and the empty body in BEGIN END is accepted. In ALTER
    // TABLE the word COLUMN is optional and comes back just where it was written, so ADD c and ADD
    // COLUMN c stay different. An ALTER TABLE may also hold several operations, which print in
    // their original order.
    const Case cases[] = {
        {"CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY AUTO_INCREMENT, name VARCHAR(255) NOT NULL DEFAULT 'x' COLLATE nocase, price NUMERIC(10, 4) CHECK (price > 0), ts TIMESTAMP WITH TIME ZONE, u INT UNSIGNED, tags TEXT[], arr ARRAY<INT>, e ENUM('a', 'b'), d DOUBLE PRECISION, cv CHARACTER VARYING(20), ref INT REFERENCES other (id) ON DELETE CASCADE)",
         "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY AUTO_INCREMENT, name VARCHAR(255) NOT NULL DEFAULT 'x' COLLATE nocase, price NUMERIC(10,4) CHECK (price > 0), ts TIMESTAMP WITH TIME ZONE, u INT UNSIGNED, tags TEXT[], arr ARRAY<INT>, e ENUM('a', 'b'), d DOUBLE PRECISION, cv CHARACTER VARYING(20), ref INT REFERENCES other (id) ON DELETE CASCADE)"},
        {"CREATE TABLE t (a int, b, CONSTRAINT c1 CHECK (a > 0) NOT ENFORCED, PRIMARY KEY (a), UNIQUE (b), FOREIGN KEY (a) REFERENCES b (c) ON UPDATE SET NULL, INDEX ix USING hnsw (a, b), KEY (c), FULLTEXT (body), SPATIAL INDEX sp (g))",
         "CREATE TABLE t (a INT, b, CONSTRAINT c1 CHECK (a > 0) NOT ENFORCED, PRIMARY KEY (a), UNIQUE (b), FOREIGN KEY (a) REFERENCES b (c) ON UPDATE SET NULL, INDEX ix USING hnsw (a, b), KEY (c), FULLTEXT (body), SPATIAL INDEX sp (g))"},
        {"CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, x ARRAY<ARRAY<INT>>)"},
        {"CREATE OR REPLACE TEMP TABLE t2 AS SELECT 1", "CREATE OR REPLACE TEMPORARY TABLE t2 AS SELECT 1"},
        {"CREATE OR REPLACE MATERIALIZED VIEW v (a, b) AS SELECT 1, 2"},
        {"CREATE VIEW IF NOT EXISTS v AS SELECT * FROM t WHERE a = 1"},
        {"CREATE VIRTUAL TABLE IF NOT EXISTS nums USING series(1, 10)"},
        {"CREATE VIRTUAL TABLE j USING json_each('[1, 2]', a.b, f(x, y), (b, c), [d])"},
        {"CREATE VIRTUAL TABLE m USING mod"},
        {"CREATE UNIQUE INDEX IF NOT EXISTS i ON t USING gist (a DESC, lower(b)) WITH (m = 16, ef = 200) WHERE a > 0",
         "CREATE UNIQUE INDEX IF NOT EXISTS i ON t USING GIST (a DESC, lower(b)) WITH (m = 16, ef = 200) WHERE a > 0"},
        {"CREATE INDEX CONCURRENTLY ON t USING hnsw (c) INCLUDE (d) NULLS NOT DISTINCT"},
        {"CREATE POLICY p ON t AS RESTRICTIVE FOR SELECT TO alice, CURRENT_USER USING (owner = CURRENT_USER) WITH CHECK (a = 1)"},
        {"CREATE POLICY p ON t USING ((a = 1) OR b <> 'x')"},
        {"CREATE TRIGGER trg AFTER UPDATE OF a, b ON t FOR EACH ROW WHEN NEW.a > 1 BEGIN INSERT INTO log VALUES (NEW.id); SELECT RAISE(ABORT, 'x'); END"},
        {"CREATE TRIGGER t2 INSTEAD OF INSERT ON v BEGIN DELETE FROM t WHERE id = OLD.id; END"},
        {"CREATE OR REPLACE TRIGGER t3 BEFORE INSERT OR DELETE ON t REFERENCING NEW TABLE AS n FOR EACH STATEMENT EXECUTE FUNCTION f()"},
        {"CREATE TRIGGER t4 DELETE ON t BEGIN END"},
        {"CREATE CONSTRAINT TRIGGER t5 AFTER INSERT ON t FROM u NOT DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION f()"},
        {"ALTER TABLE t ADD COLUMN IF NOT EXISTS c INT NOT NULL"},
        {"ALTER TABLE t ADD c TEXT, DROP COLUMN IF EXISTS a, b CASCADE, DROP d"},
        {"ALTER TABLE IF EXISTS ONLY t RENAME COLUMN a TO b, RENAME c TO d, RENAME TO u"},
        {"ALTER TABLE t ALTER COLUMN c SET DATA TYPE BIGINT USING c * 2, ALTER c TYPE TEXT, ALTER COLUMN c SET NOT NULL, ALTER COLUMN c DROP NOT NULL, ALTER COLUMN c DROP DEFAULT, ALTER COLUMN c SET DEFAULT now(), ALTER COLUMN c ADD GENERATED ALWAYS AS IDENTITY"},
        {"ALTER TABLE t ADD CONSTRAINT c CHECK (x > 0), ADD PRIMARY KEY (id), ADD FULLTEXT INDEX (body), ADD INDEX ix (a, b), DROP CONSTRAINT IF EXISTS c, DROP INDEX i, ENABLE ROW LEVEL SECURITY, DISABLE ROW LEVEL SECURITY, OWNER TO u"},
        {"DROP TABLE IF EXISTS a, b CASCADE"},
        {"DROP INDEX i ON t"},
        {"DROP MATERIALIZED VIEW v"},
        {"DROP POLICY IF EXISTS p ON t RESTRICT"},
        {"DROP TRIGGER IF EXISTS trg"},
        {"DROP SCHEMA s"},
        {"DROP VIEW v, w"},
        {"DROP PROCEDURE p"},
        {"CREATE TABLE t (a TIMESTAMP DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP COMMENT 'changed' CHARACTER SET utf8mb4, b INT GENERATED ALWAYS AS (a + 1) STORED, c AS (b * 2), d INT GENERATED BY DEFAULT AS IDENTITY, e INT REFERENCES p (id) ON UPDATE CASCADE ON UPDATE now(), f TEXT COMMENT 'it''s' NOT NULL, g AS (1) VIRTUAL)"},
        {"ALTER TABLE t ADD COLUMN u TIMESTAMP ON UPDATE now() COMMENT 'x'"},
        {"CREATE SCHEMA s"},
        {"create schema if not exists main.s", "CREATE SCHEMA IF NOT EXISTS main.s"},
        {"REFRESH MATERIALIZED VIEW \"Daily Sales\""},
        {"REINDEX"},
        {"reindex idx_a", "REINDEX idx_a"},
    };
    for (const Case& c : cases) {
        expect_round_trip(c);
    }
}

// The row with START TRANSACTION is the one with a separate expectation: modes written without a
// comma are accepted and printed with one. The parser has to end the isolation level after the
// first READ, since the second begins READ WRITE.
TEST(SqlRoundTripTest, AdministrationTransactionsAndUtilities) {
    // A shared first word can lead to different statements: GRANT analysts TO bob grants a role,
    // while GRANT SELECT, INSERT ON TABLE orders TO analysts grants privileges on a table. Near
    // synonyms are not merged, so RELEASE s1 and RELEASE SAVEPOINT s1 both return as written, and
    // so does ATTACH with or without DATABASE and AS. Statements are parsed and printed here, not
    // executed, so the paths in ATTACH and VACUUM INTO need not exist.
    const Case cases[] = {
        {"CREATE USER \"Ann\" WITH PASSWORD 'secret'"},
        {"CREATE USER bob ADMIN"},
        {"ALTER USER bob NOT ADMIN"},
        {"ALTER USER bob PASSWORD 'new'"},
        {"DROP USER bob"},
        {"CREATE ROLE analysts"},
        {"DROP ROLE analysts"},
        {"GRANT SELECT, INSERT ON TABLE orders TO analysts"},
        {"GRANT UPDATE (a, b) ON orders TO r1, r2"},
        {"GRANT analysts TO bob"},
        {"REVOKE analysts FROM bob"},
        {"REVOKE ALL PRIVILEGES ON orders FROM analysts CASCADE"},
        {"CREATE OR REPLACE PROCEDURE p AS JSON '{\"mode\":\"read\"}'"},
        {"CREATE PROCEDURE p(a INT, b TEXT) AS 'x'"},
        {"CALL p(JSON '{\"a\":1}')"},
        {"ATTACH DATABASE 'C:/data/other' AS o"},
        {"ATTACH 'C:/data/other' o"},
        {"DETACH DATABASE o"},
        {"PRAGMA main.table_info(t)"},
        {"PRAGMA user_version = 5"},
        {"PRAGMA journal_mode"},
        {"VACUUM"},
        {"VACUUM INTO '/tmp/x'"},
        {"BEGIN"},
        {"BEGIN TRANSACTION ISOLATION LEVEL SERIALIZABLE, READ ONLY"},
        {"BEGIN IMMEDIATE WORK"},
        {"START TRANSACTION ISOLATION LEVEL REPEATABLE READ READ WRITE",
         "START TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ WRITE"},
        {"SET TRANSACTION ISOLATION LEVEL READ COMMITTED"},
        {"SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL SERIALIZABLE"},
        {"SET TRANSACTION SNAPSHOT '00000003-1'"},
        {"SET SESSION x = 1"},
        {"COMMIT AND CHAIN"},
        {"COMMIT WORK"},
        {"END TRANSACTION"},
        {"ROLLBACK"},
        {"ROLLBACK TO SAVEPOINT s1"},
        {"ROLLBACK TRANSACTION TO s1"},
        {"SAVEPOINT s1"},
        {"RELEASE SAVEPOINT s1"},
        {"RELEASE s1"},
        {"ANALYZE"},
        {"ANALYZE t"},
        {"EXPLAIN QUERY PLAN SELECT * FROM t"},
        {"EXPLAIN ANALYZE VERBOSE SELECT 1"},
        {"EXPLAIN INSERT INTO t VALUES (1)"},
        {"PREPARE q (INT, TEXT) AS SELECT $1, $2"},
        {"PREPARE q AS UPDATE t SET a = ?"},
        {"EXECUTE q(1, 'a')"},
        {"EXECUTE q"},
        {"DEALLOCATE PREPARE q"},
        {"DEALLOCATE ALL"},
        {"SET search_path TO a, b"},
        {"SET LOCAL x = 1"},
        {"SHOW TABLES"},
    };
    for (const Case& c : cases) {
        expect_round_trip(c);
    }
}

TEST(SqlRoundTripTest, PostgreSqlDialect) {
    // Operator spacing is normalised: b->>'k' gains a space on both sides, while a::TEXT stays
    // tight. The last row shows that letters outside ASCII form a name without quotes and are
    // printed unchanged.
    const Case cases[] = {
        {"SELECT a::TEXT, b->>'k', c ~* 'x' FROM t WHERE d = ANY(ARRAY[1, 2])",
         "SELECT a::TEXT, b ->> 'k', c ~* 'x' FROM t WHERE d = ANY(ARRAY[1, 2])"},
        {"INSERT INTO t VALUES ($1) ON CONFLICT (id) DO NOTHING"},
        {"SELECT ü FROM ä"},
    };
    for (const Case& c : cases) {
        // The dialect applies to both parses of the row.
        expect_round_trip(c, Dialect::PostgreSql);
    }
}

TEST(SqlRoundTripTest, BatchesSkipEmptyStatements) {
    // Text between two semicolons that holds no token yields no statement. Here just two stretches
    // hold any, so the list has two entries, and the final semicolon does not add a third.
    auto parsed = parse_sql(" ;; SELECT 1; ; INSERT INTO t VALUES (2);");
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    // Fatal on purpose, since the lines below index both entries.
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ(to_sql((*parsed)[0]), "SELECT 1");
    EXPECT_EQ(to_sql((*parsed)[1]), "INSERT INTO t VALUES (2)");
    // Comments count as empty text too. The line comment ends at the newline, so the semicolon
    // after it is a real separator with nothing on either side.
    auto empty = parse_sql(" -- nothing\n ; /* at all */ ");
    ASSERT_TRUE(empty);
    // Input without statements is a success with an empty list, not an error, so a caller of
    // parse_sql cannot rely on a first entry being there.
    EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace rerazuder::query::sql
