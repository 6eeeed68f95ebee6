// SELECTs over engine tables whose rows were written through the engine,
// from their text on a session to typed Arrow batches. Expected results are
// written by hand or come from the same statement on plain SQLite tables
// holding the same rows (where SQLite's semantics equal ours); every result
// column's Arrow type is checked. A hook sees every text SQLite prepares:
// none holds a user name or literal, and no error text holds "rz$".

#include "query/tests/sqlite/sql_road_fixture.h"

#include <gtest/gtest.h>

namespace rerazuder::query {
namespace {

using namespace test_road;


// Sends whole statements through SqlRoad::run and pins what comes back: rows, Arrow types, column
// names and error texts. The first tests are tables of cases over the fixture's rows, with answers
// written by hand or computed by the oracle. The later ones look behind the result, counting
// prepared texts and plan cache entries, reading the executor's last Execution for scans and
// passes, and watching the reference count of the query's control. Tests that create their own
// table open a new session before querying it, since the fixture's session does not know the
// table.
TEST_F(SqlRoad, HandWrittenResults) {
    // Several cases hold where plain SQLite would answer otherwise, so the oracle cannot serve
    // them. NULLs sort last ascending and first descending, LIKE respects letter case, integer
    // overflow and division by zero are errors, and a scalar subquery with two rows fails: t_id 1
    // has both ripe and green. In 'd!%%' the first percent sign is escaped, so the pattern wants a
    // literal one after d and date does not match. LIMIT 4, 1 skips four rows and takes one.
    const Case cases[] = {
        {"SELECT id, name FROM t WHERE id > 1 ORDER BY name", "6,Apple | 2,apple | 4,date | 3,fig | 5,null", "Int64,Utf8"},
        {"SELECT * FROM u WHERE uid = 12", "12,3,dry", "Int64,Int64,Utf8"},
        {"SELECT qty FROM t WHERE id = '4'", "7", "Int32"},
        {"SELECT id FROM t WHERE price = 2 ORDER BY id", "2 | 6", "Int64"},
        {"SELECT id FROM t WHERE qty = 3 AND id <> 2", "6", "Int64"},
        {"SELECT id FROM t WHERE price IS NULL OR qty IS NULL ORDER BY id", "3 | 4", "Int64"},
        {"SELECT id FROM t WHERE name IS NOT DISTINCT FROM NULL", "5", "Int64"},
        {"SELECT id FROM t WHERE id BETWEEN 2 AND 4 AND id NOT IN (3) ORDER BY id DESC", "4 | 2", "Int64"},
        {"SELECT id FROM t WHERE name LIKE 'a%' ORDER BY id", "2", "Int64"},
        {"SELECT id FROM t WHERE name ILIKE 'a%' ORDER BY id", "2 | 6", "Int64"},
        {"SELECT id FROM t WHERE name LIKE 'd!%%' ESCAPE '!'", "", "Int64"},
        {"SELECT price FROM t ORDER BY price", "0.5 | 1.5 | 2 | 2 | 3.25 | null", "Float64"},
        {"SELECT price FROM t ORDER BY price DESC", "null | 3.25 | 2 | 2 | 1.5 | 0.5", "Float64"},
        {"SELECT id AS k, id + 1 FROM t WHERE id < 3 ORDER BY k", "1,2 | 2,3", "Int64,Int64"},
        {"SELECT count(*), count(price), count(DISTINCT price), sum(qty), min(name), max(name) FROM t",
         "6,5,4,24,Apple,pear", "Int64,Int64,Int64,Int64,Utf8,Utf8"},
        {"SELECT avg(price) FROM t WHERE price IS NOT NULL AND id < 3", "1.75", "Float64"},
        {"SELECT t.name, u.note FROM t JOIN u ON u.t_id = t.id ORDER BY u.uid", "pear,ripe | pear,green | fig,dry",
         "Utf8,Utf8"},
        {"SELECT t.id, u.uid FROM t LEFT JOIN u ON u.t_id = t.id WHERE t.id < 4 ORDER BY t.id, u.uid",
         "1,10 | 1,11 | 2,null | 3,12", "Int64,Int64"},
        {"SELECT id FROM t UNION SELECT t_id FROM u ORDER BY 1 DESC", "9 | 6 | 5 | 4 | 3 | 2 | 1", "Int64"},
        {"SELECT t_id FROM u EXCEPT SELECT id FROM t", "9", "Int64"},
        {"SELECT CASE WHEN id > 4 THEN 'big' ELSE 'small' END FROM t WHERE id IN (1, 5) ORDER BY id", "small | big",
         "Utf8"},
        {"SELECT id FROM t ORDER BY id LIMIT 2 OFFSET 1", "2 | 3", "Int64"},
        {"SELECT id FROM t ORDER BY id LIMIT 4, 1", "5", "Int64"},
        {"SELECT DISTINCT price FROM t WHERE price > 1 ORDER BY price", "1.5 | 2 | 3.25", "Float64"},
        {"SELECT id / 2, id % 4 FROM t WHERE id = 5", "2,1", "Int64,Int64"},
        {"SELECT 9223372036854775807 + id FROM t WHERE id = 1", "error: sqlite error: integer overflow", ""},
        {"SELECT id / 0 FROM t WHERE id = 1", "error: sqlite error: division by zero", ""},
        {"SELECT (SELECT note FROM u WHERE u.t_id = t.id) FROM t WHERE id = 3", "dry", "Utf8"},
        {"SELECT (SELECT note FROM u WHERE u.t_id = t.id) FROM t WHERE id = 1",
         "error: sqlite error: scalar subquery returned more than one row", ""},
        {"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.t_id = t.id) ORDER BY id", "1 | 3", "Int64"},
        {"SELECT row_number() OVER (ORDER BY id DESC), id FROM t WHERE id < 3", "1,2 | 2,1", "Int64,Int64"},
        {"SELECT name FROM nosuch", "error: sqlite error: table nosuch not found", ""},
        {"SELECT nosuch FROM t", "error: sqlite error: column nosuch not found", ""},
    };
    for (const Case& c : cases) {
        auto result = run(c.sql);
        if (!result) {
            // A case that expected rows but got an error also lands here, so the failure shows the
            // error text beside the SQL.
            EXPECT_EQ("error: " + to_string(result.error()), c.expected) << c.sql;
            continue;
        }
        EXPECT_EQ(render(*result), c.expected) << c.sql;
        if (*c.types != '\0') {
            EXPECT_EQ(types_of(*result), c.types) << c.sql;
        }
    }
}

// Aggregates, windows, outer joins, set operations with ALL, casts, limits.
// An expected text ending in "*" is a prefix.
TEST_F(SqlRoad, TheWiderTyper) {
    // The ALL forms count copies. u.t_id holds 1, 1, 3, 9 and t.id holds one of each from 1 to 6,
    // so INTERSECT ALL leaves 1 and 3, while EXCEPT ALL removes a single 1 and leaves 1 and 9.
    // Dividing a float by 0.0 gives infinity, which is not NULL and exceeds 1e308, unlike the
    // integer case, which is an error. Zero over zero reads as NULL, so together with the missing
    // price of row 4 all six ids match. string_agg skips the NULL name of row 5.
    const Case cases[] = {
        {"SELECT string_agg(name, ',' ORDER BY id) FROM t", "pear,apple,fig,date,Apple", "Utf8"},
        {"SELECT string_agg(name, '-' ORDER BY name DESC) FROM t WHERE id < 4", "pear-fig-apple", "Utf8"},
        {"SELECT group_concat(note) FROM u WHERE uid < 12", "ripe,green", "Utf8"},
        {"SELECT id, ntile(2) OVER (ORDER BY id) FROM t WHERE id <= 4", "1,1 | 2,1 | 3,2 | 4,2", "Int64,Int64"},
        {"SELECT id, first_value(id) OVER (ORDER BY id ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) FROM t WHERE id <= 3",
         "1,1 | 2,1 | 3,2", "Int64,Int64"},
        {"SELECT id, sum(id) OVER (ORDER BY id ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) FROM t WHERE id <= 3",
         "1,1 | 2,3 | 3,6", "Int64,Int64"},
        {"SELECT u.uid, t.id FROM t RIGHT JOIN u ON u.t_id = t.id ORDER BY u.uid", "10,1 | 11,1 | 12,3 | 13,null",
         "Int64,Int64"},
        {"SELECT t.id, u.uid FROM t FULL JOIN u ON u.t_id = t.id WHERE t.id IS NULL OR t.id > 3 ORDER BY t.id NULLS FIRST",
         "null,13 | 4,null | 5,null | 6,null", "Int64,Int64"},
        {"SELECT a.id FROM t AS a JOIN t AS b USING (id) WHERE a.id < 3 ORDER BY 1", "1 | 2", "Int64"},
        {"SELECT t_id FROM u INTERSECT ALL SELECT id FROM t ORDER BY 1", "1 | 3", "Int64"},
        {"SELECT t_id FROM u EXCEPT ALL SELECT id FROM t ORDER BY 1", "1 | 9", "Int64"},
        {"SELECT CAST('42' AS INT), CAST(2.7 AS BIGINT), CAST(id AS VARCHAR), CAST(1 AS DOUBLE) FROM t WHERE id = 1",
         "42,2,1,1", "Int32,Int64,Utf8,Float64"},
        {"SELECT CAST('x' AS INT) FROM t WHERE id = 1", "error: *", ""},
        {"SELECT TRY_CAST('x' AS INT) FROM t WHERE id = 1", "null", "Int32"},
        {"SELECT id FROM t ORDER BY id LIMIT -1", "error: *", ""},
        {"SELECT id FROM t ORDER BY id FETCH FIRST 2 ROWS ONLY", "1 | 2", "Int64"},
        {"SELECT sum(9223372036854775807) FROM t", "error: sqlite error: integer overflow", ""},
        {"SELECT qty, count(*) FROM t GROUP BY qty ORDER BY qty", "1,1 | 3,2 | 7,1 | 10,1 | null,1", "Int32,Int64"},
        {"SELECT name FROM t GROUP BY qty", "error: *", ""},
        {"SELECT id FROM t WHERE qty < id ORDER BY id", "5 | 6", "Int64"},
        {"SELECT count(*) FROM t HAVING count(*) > 3", "6", "Int64"},
        {"SELECT (price / 0.0) IS NULL, price / 0.0 > 1e308 FROM t WHERE id = 3", "false,true", "Boolean,Boolean"},
        {"SELECT id FROM t WHERE (price - price) / (price - price) IS NULL ORDER BY id", "1 | 2 | 3 | 4 | 5 | 6", "Int64"},
        {"SELECT id FROM t WHERE name LIKE 'd!%%' ESCAPE '!' OR name LIKE 'd_t%' ORDER BY id", "4", "Int64"},
        {"SELECT id FROM t WHERE name IS DISTINCT FROM 'pear' ORDER BY id", "2 | 3 | 4 | 5 | 6", "Int64"},
        {"SELECT id FROM t WHERE qty IN (3, 7) ORDER BY id DESC", "6 | 4 | 2", "Int64"},
        {"SELECT id FROM t WHERE price = 2 AND qty = 3.0 ORDER BY id", "2 | 6", "Int64"},
        {"SELECT id FROM t ORDER BY id LIMIT 1, 2", "2 | 3", "Int64"},
    };
    for (const Case& c : cases) {
        auto result = run(c.sql);
        const std::string got = result ? render(*result) : "error: " + to_string(result.error());
        const std::string expected = c.expected;
        // Strips the star and compares the rest. "error: *" thus demands a failure without fixing
        // its wording.
        if (!expected.empty() && expected.back() == '*') {
            EXPECT_TRUE(got.starts_with(expected.substr(0, expected.size() - 1))) << c.sql << " gave " << got;
        } else {
            EXPECT_EQ(got, expected) << c.sql;
        }
        if (result && *c.types != '\0') {
            EXPECT_EQ(types_of(*result), c.types) << c.sql;
        }
    }
}

TEST_F(SqlRoad, PercentilesAreExactAndCheckTheirArguments) {
    // Values are sorted, NULLs dropped, and the position is P * (n - 1). For qty that is 1, 3, 3,
    // 7, 10: P 0.25 lands on position 1, which is 3, and P 0.9 lands on 3.6, where percentile_disc
    // takes the lower neighbour, 7. For the six ids P 50 lands on 2.5, halfway between 3 and 4,
    // giving 3.5. No values at all give null, as for the group with qty 7. Decimals are refused
    // like text, and messages repeat the function name in the statement's own spelling.
    const Case cases[] = {
        {"SELECT median(price), percentile_cont(qty, 0.25), percentile_disc(qty, 0.9), percentile(id, 50) FROM t",
         "2,3,7,3.5", "Float64,Float64,Float64,Float64"},
        {"SELECT qty, median(price) FROM t GROUP BY qty ORDER BY qty", "1,3.25 | 3,2 | 7,null | 10,1.5 | null,0.5",
         "Int32,Float64"},
        {"SELECT median(price) FROM t WHERE id > 100", "null", "Float64"},
        {"SELECT median(name) FROM t", "error: sqlite error: median arguments must be numeric", ""},
        {"SELECT MEDIAN(price, 0.5) FROM t", "error: sqlite error: MEDIAN expects 1 argument, got 2", ""},
        {"SELECT percentile_cont(price) FROM t", "error: sqlite error: percentile_cont expects 2 arguments, got 1", ""},
        {"SELECT median(CAST(price AS DECIMAL(5, 2))) FROM t", "error: sqlite error: median arguments must be numeric",
         ""},
        {"SELECT percentile_cont(price, 1.5) FROM t",
         "error: sqlite error: percentile P must be between 0 and 1 inclusive", ""},
        {"SELECT percentile_disc(price, id / 10.0) FROM t",
         "error: sqlite error: percentile P must be the same for every row in the aggregate", ""},
    };
    for (const Case& c : cases) {
        auto result = run(c.sql);
        const std::string got = result ? render(*result) : "error: " + to_string(result.error());
        EXPECT_EQ(got, c.expected) << c.sql;
        if (result && *c.types != '\0') EXPECT_EQ(types_of(*result), c.types) << c.sql;
    }
}

// Columns meet by name: the left side's names first, then the right side's
// new ones; a side without a name gives NULL there.
TEST_F(SqlRoad, UnionByNameMatchesColumnsByTheirNames) {
    // Names match without regard to case: uid AS ID fills the left side's id, and for the same
    // reason id beside ID on one side is refused as a repeat. Without ALL duplicates go: the two
    // rows with qty 3 and the literal 3 become one row, and Int32 meeting Int64 gives Int64.
    const Case cases[] = {
        {"SELECT id, name FROM t WHERE id < 3 UNION ALL BY NAME SELECT note AS name, uid AS id FROM u WHERE uid = 10 "
         "ORDER BY id",
         "1,pear | 2,apple | 10,ripe", "Int64,Utf8"},
        {"SELECT id FROM t WHERE id = 1 UNION ALL BY NAME SELECT note, uid AS ID FROM u WHERE uid = 12 ORDER BY id",
         "1,null | 12,dry", "Int64,Utf8"},
        {"SELECT qty AS v FROM t WHERE id IN (2, 6) UNION BY NAME SELECT 3 AS v", "3", "Int64"},
        {"SELECT id, id AS ID FROM t UNION BY NAME SELECT uid FROM u",
         "error: sqlite error: UNION BY NAME needs distinct column names, ID repeats", ""},
    };
    for (const Case& c : cases) {
        auto result = run(c.sql);
        const std::string got = result ? render(*result) : "error: " + to_string(result.error());
        EXPECT_EQ(got, c.expected) << c.sql;
        if (result && *c.types != '\0') {
            EXPECT_EQ(types_of(*result), c.types) << c.sql;
            // None of these statements mentions by_name, so finding it in a column name would mean
            // an internal name had reached the result.
            EXPECT_EQ(names_of(*result).find("by_name"), std::string::npos);
        }
    }
    // The sides share no name here, so the result keeps both columns, the left one first.
    auto named = run("SELECT id FROM t WHERE id = 1 UNION ALL BY NAME SELECT note FROM u WHERE uid = 12");
    ASSERT_TRUE(named.has_value()) << to_string(named.error());
    EXPECT_EQ(names_of(*named), "id,note");
}

// Statements whose meaning SQLite shares: the oracle computes the rows.
TEST_F(SqlRoad, ResultsEqualTheSameStatementOnPlainSqlite) {
    // SQLite puts NULLs first in ascending order and this engine puts them last. A statement added
    // here should therefore say NULLS FIRST or NULLS LAST, or sort on values without NULLs, or the
    // two answers will differ for that reason alone. In the LIMIT 3 case rows 2 and 6 tie on qty
    // 3, and id as the second key decides that row 2 takes the last place.
    const char* texts[] = {
        "SELECT id, name, price FROM t WHERE price >= 1.5 ORDER BY id",
        "SELECT t.id, u.note FROM t JOIN u ON u.t_id = t.id ORDER BY u.uid",
        "SELECT t.id, u.uid FROM t CROSS JOIN u WHERE t.id <= 2 ORDER BY t.id, u.uid",
        "SELECT a.id, b.id FROM t AS a JOIN t AS b ON a.qty = b.qty AND a.id < b.id ORDER BY a.id",
        "SELECT qty, count(*), sum(id) FROM t GROUP BY qty HAVING count(*) >= 1 ORDER BY qty NULLS FIRST",
        "SELECT name FROM t WHERE id IN (SELECT t_id FROM u) ORDER BY name",
        "SELECT id, rank() OVER (ORDER BY price), dense_rank() OVER (ORDER BY price) FROM t "
        "WHERE price IS NOT NULL ORDER BY id",
        "SELECT id, lag(id) OVER (ORDER BY id), lead(id, 2) OVER (ORDER BY id) FROM t ORDER BY id",
        "SELECT id FROM t INTERSECT SELECT t_id FROM u ORDER BY 1",
        "SELECT count(*) FROM t, u",
        "SELECT id, price FROM t ORDER BY price DESC NULLS FIRST, id",
        "SELECT id, qty FROM t ORDER BY qty DESC NULLS LAST, id LIMIT 3",
        "SELECT id, name FROM t ORDER BY name NULLS LAST, id DESC LIMIT 2 OFFSET 1",
        "SELECT id AS k, price AS p FROM t WHERE id > 1 ORDER BY p ASC NULLS LAST",
    };
    for (const char* sql : texts) EXPECT_EQ(shown(sql), oracle(sql)) << sql;
}

// Every engine type crosses SQLite and comes back as its Arrow type.
TEST_F(SqlRoad, EngineTypesCrossSqliteAndKeepTheirArrowTypes) {
    // The types fall into two groups: Bool to embedding come back through Arrow, while the Int8
    // column tiny can be stored but not projected.
    create("k", {column(1, "id", type(core::TypeKind::Int64), true), column(2, "b", type(core::TypeKind::Bool)),
                 column(3, "day", type(core::TypeKind::Date32)), column(4, "ts", type(core::TypeKind::TimestampNanos)),
                 column(5, "uid", type(core::TypeKind::Uuid)), column(6, "doc", type(core::TypeKind::Json)),
                 column(7, "amount", core::TypeId::decimal128(10, 2)), column(8, "vec", core::TypeId::embedding(3)),
                 column(9, "tiny", type(core::TypeKind::Int8))});
    core::Uuid uuid{};
    // Bytes 0 to 15 in order, so the rendered hex 00 to 0f would reveal a swapped or shortened
    // value.
    for (std::size_t i = 0; i < uuid.size(); ++i) uuid[i] = static_cast<std::uint8_t>(i);
    // Decimals are given unscaled: 1234 at scale 2 is 12.34. As text 1234 would sort before 310,
    // so row 3 tells numeric order from text order. Rows 2 and 3 leave out vec, which makes them
    // the matches for vec IS NULL.
    insert("k", {{cell(1, core::Value::int64(1)), cell(2, core::Value::boolean(true)), cell(3, core::Value::int64(19000)),
                  cell(4, core::Value::int64(1'700'000'000'000'000'000)), cell(5, core::Value::uuid(uuid)),
                  cell(6, core::Value::json("{\"a\":1}")), cell(7, core::Value::decimal(1234)),
                  cell(8, core::Value::embedding({1.0f, 2.5f, -3.0f})), cell(9, core::Value::int64(7))},
                 {cell(1, core::Value::int64(2)), cell(2, core::Value::boolean(false)), cell(7, core::Value::decimal(-500))},
                 {cell(1, core::Value::int64(3)), cell(7, core::Value::decimal(310))}});
    // The session was built before the table: a fresh one sees it.
    auto session = open_sql_session(db());
    ASSERT_TRUE(session.has_value()) << to_string(session.error());
    // Replaces the session from SetUp. executor_ and the prepare hook belonged to that one, so the
    // rest of the test goes through run and shown.
    session_ = *session;

    auto all = run("SELECT b, day, ts, uid, doc, amount, vec FROM k WHERE id = 1");
    ASSERT_TRUE(all.has_value()) << to_string(all.error());
    EXPECT_EQ(types_of(*all),
              "Boolean,Int32,Int64,FixedSizeBinary(16),Utf8,Decimal128(10, 2),FixedSizeList(Float32, 3)");
    EXPECT_EQ(render(*all),
              "true,19000,1700000000000000000,000102030405060708090a0b0c0d0e0f,{\"a\":1},1234,[1 2.5 -3]");
    // Decimals order numerically across SQLite, negative ones first.
    EXPECT_EQ(shown("SELECT id, amount FROM k ORDER BY amount"), "2,-500 | 3,310 | 1,1234");
    EXPECT_EQ(shown("SELECT max(amount), min(amount) FROM k"), "1234,-500");
    EXPECT_EQ(shown("SELECT id FROM k WHERE vec IS NULL ORDER BY id"), "2 | 3");
    // A column SQL cannot project fails only when projected.
    EXPECT_EQ(shown("SELECT id FROM k WHERE id = 2"), "2");
    // Row count and values do not matter here: naming the column in the select list is enough to
    // fail.
    const std::string tiny = shown("SELECT tiny FROM k");
    EXPECT_NE(tiny.find("unsupported column type"), std::string::npos) << tiny;
}

TEST_F(SqlRoad, ResultNamesAreOurs) {
    // An alias wins, a plain column keeps its name, and an expression without an alias is named by
    // its text, such as id + 1. These names have to be carried separately, because the text SQLite
    // prepares holds no user names.
    auto result = run("SELECT id AS k, id + 1, count(*), name FROM t GROUP BY id, name");
    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_EQ(names_of(*result), "k,id + 1,count(*),name");
    auto star = run("SELECT * FROM t WHERE id = 1");
    ASSERT_TRUE(star.has_value());
    // The star expands in the order in which the table declares its columns.
    EXPECT_EQ(names_of(*star), "id,name,price,qty");
    EXPECT_EQ(types_of(*star), "Int64,Utf8,Float64,Int32");
}

// No user name or literal reaches SQLite's prepare.
TEST_F(SqlRoad, PreparedTextsHoldNoUserNameOrLiteral) {
    const char* texts[] = {
        "SELECT name, price FROM t WHERE name = 'pear' AND qty > 5",
        "SELECT u.note FROM t JOIN u ON u.t_id = t.id WHERE t.name LIKE 'pe%'",
        "SELECT count(*) AS howmany FROM t WHERE price BETWEEN 1.25 AND 99.5",
    };
    // ASSERT matters: a statement that failed early might have prepared nothing, and the search
    // below would then pass without testing anything.
    for (const char* sql : texts) ASSERT_TRUE(run(sql).has_value()) << sql;
    ASSERT_FALSE(prepared_.empty());
    // Searched as substrings, which is stricter than the whole-word check in TearDown. It also
    // catches pe%, 99.5 and 1.25, which that check would split at the punctuation.
    const char* forbidden[] = {"pear", "pe%", "note", "price", "name", "qty", "howmany", "99.5", "1.25"};
    for (const std::string& text : prepared_) {
        for (const char* word : forbidden) EXPECT_EQ(text.find(word), std::string::npos) << word << " in " << text;
        // Only our own vtab DDL quotes anything: the relation's serial.
        if (!text.starts_with("CREATE VIRTUAL TABLE")) {
            EXPECT_EQ(text.find('\''), std::string::npos) << text;
        }
        // Table names t and u appear only mangled.
        EXPECT_EQ(text.find(" t "), std::string::npos) << text;
        EXPECT_EQ(text.find(" u "), std::string::npos) << text;
    }
}

TEST_F(SqlRoad, ExplainGivesTheLogicalAndThePhysicalPlan) {
    // EXPLAIN returns one row per plan, with the kind in column 0 and the text in column 1. The
    // wording of the logical plan is left open; the physical one must mention a SCAN and must not
    // show the internal rz$ prefix.
    auto explained = run("EXPLAIN SELECT name FROM t WHERE id > 2 ORDER BY name");
    ASSERT_TRUE(explained.has_value()) << to_string(explained.error());
    EXPECT_EQ(names_of(*explained), "plan_type,plan");
    EXPECT_EQ(types_of(*explained), "Utf8,Utf8");
    const arrow::RecordBatch& rows = *explained->front();
    // Has to stop the test on a mismatch, since the lines below read rows 0 and 1 by index.
    ASSERT_EQ(rows.num_rows(), 2u);
    EXPECT_EQ(rows.column(0)->text(0), "logical_plan");
    EXPECT_EQ(rows.column(0)->text(1), "physical_plan");
    EXPECT_FALSE(rows.column(1)->text(0).empty());
    const std::string physical(rows.column(1)->text(1));
    EXPECT_NE(physical.find("SCAN"), std::string::npos) << physical;
    EXPECT_EQ(physical.find("rz$"), std::string::npos) << physical;

    // ANALYZE adds a third row after the two plans. t has six rows, and the comma in
    // "output_rows=6," keeps a count such as 60 from matching.
    auto analyzed = run("EXPLAIN ANALYZE SELECT id FROM t");
    ASSERT_TRUE(analyzed.has_value()) << to_string(analyzed.error());
    ASSERT_EQ(analyzed->front()->num_rows(), 3u);
    EXPECT_EQ(analyzed->front()->column(0)->text(2), "analyzed_plan");
    EXPECT_TRUE(analyzed->front()->column(1)->text(2).starts_with("output_rows=6,"))
        << analyzed->front()->column(1)->text(2);
}

TEST_F(SqlRoad, SettingsAreRefused) {
    // SET and SHOW give the same refusal, with the setting's name repeated as written.
    EXPECT_EQ(shown("SET datafusion.execution.batch_size = 10"),
              "error: sqlite error: unsupported setting: datafusion.execution.batch_size");
    EXPECT_EQ(shown("SHOW batch_size"), "error: sqlite error: unsupported setting: batch_size");
}

TEST_F(SqlRoad, PreparedStatementsRunWithTheirArgumentsUntilDeallocated) {
    // Taken before any PREPARE, so the comparison at the end covers the whole sequence.
    const std::size_t cached = executor_->plan_cache().size();
    // The order of these cases is part of the test, because prepared statements live on in the
    // session. The name is matched without regard to case, even when it was quoted at PREPARE.
    // "Both" declares a type for $1 alone; $2 gets its type from the comparison with price. A
    // PREPARE that fails leaves nothing behind, which EXECUTE u(1) confirms, and DEALLOCATE q
    // leaves both usable until DEALLOCATE ALL.
    const Case cases[] = {
        {"PREPARE q AS SELECT name FROM t WHERE id = $1", "", ""},
        {"EXECUTE q(2)", "apple", "Utf8"},
        // Arguments convert to the parameter's type; names fold as unquoted.
        {"EXECUTE Q('3')", "fig", "Utf8"},
        {"PREPARE \"Both\"(INT) AS SELECT id FROM t WHERE qty = $1 AND price > $2 ORDER BY id", "", ""},
        {"EXECUTE both(3, 1.5)", "2 | 6", "Int64"},
        {"EXECUTE both(3, 5)", "", "Int64"},
        {"EXECUTE q('x')", "error: sqlite error: cannot convert 'x' to Int64", ""},
        {"EXECUTE q(1, 2)", "error: sqlite error: prepared statement expects 1 arguments, got 2", ""},
        {"EXECUTE q(id)", "error: sqlite error: column id not found", ""},
        {"PREPARE q AS SELECT 1", "error: sqlite error: prepared statement q already exists", ""},
        {"EXECUTE nosuch(1)", "error: sqlite error: prepared statement nosuch does not exist", ""},
        {"PREPARE w AS DELETE FROM t", "error: sqlite error: statement not supported: DELETE", ""},
        {"PREPARE u AS SELECT $1", "error: sqlite error: could not determine the type of parameter $1", ""},
        {"EXECUTE u(1)", "error: sqlite error: prepared statement u does not exist", ""},
        {"DEALLOCATE q", "", ""},
        {"EXECUTE q(2)", "error: sqlite error: prepared statement q does not exist", ""},
        {"DEALLOCATE q", "error: sqlite error: prepared statement q does not exist", ""},
        {"EXECUTE both(10, 0)", "1", "Int64"},
        {"DEALLOCATE ALL", "", ""},
        {"EXECUTE both(7, 0)", "error: sqlite error: prepared statement both does not exist", ""},
    };
    for (const Case& c : cases) {
        auto result = run(c.sql);
        const std::string got = result ? render(*result) : "error: " + to_string(result.error());
        EXPECT_EQ(got, c.expected) << c.sql;
        if (result && *c.types != '\0') {
            // types_of reads the first batch, so its presence is asserted first. EXECUTE both(3,
            // 5) matches no row and must still return a batch with its type.
            ASSERT_FALSE(result->empty()) << c.sql;
            EXPECT_EQ(types_of(*result), c.types) << c.sql;
        }
    }
    // None of them went into the plan cache.
    EXPECT_EQ(executor_->plan_cache().size(), cached);
    EXPECT_TRUE(session_->prepared.empty());
}

// A relation replaced after PREPARE is never read: EXECUTE binds anew.
TEST_F(SqlRoad, AnExecutionReadsTheRelationRegisteredNow) {
    // Comparing $1 with a literal gives the parameter a type, and passing 1 keeps every row, so
    // the count is the table's size.
    ASSERT_TRUE(run("PREPARE n AS SELECT count(*) FROM t WHERE 1 = $1").has_value());
    EXPECT_EQ(shown("EXECUTE n(1)"), "6");
    core::TableHandle other = session_->tables.at("u");
    // Puts the handle of u under the name t with no new PREPARE in between. The same EXECUTE then
    // has to count the four rows of u instead of the six of t.
    ASSERT_TRUE(executor_->register_table("t", other).has_value());
    EXPECT_EQ(shown("EXECUTE n(1)"), "4");
}

TEST_F(SqlRoad, APlanCacheHitSkipsPreparing) {
    // Rows 1, 2, 4 and 6 have qty 10, 3, 7 and 3; row 3 has none and drops out of the comparison.
    const std::string sql = "SELECT id FROM t WHERE qty > 2 ORDER BY id";
    ASSERT_EQ(shown(sql), "1 | 2 | 4 | 6");
    // The hook fires once per prepared text, so an unchanged size after a repeat means that the
    // statement was reused.
    const std::size_t after_first = prepared_.size();
    ASSERT_EQ(shown(sql), "1 | 2 | 4 | 6");
    EXPECT_EQ(prepared_.size(), after_first);
    // Another spelling is another entry, sharing the first one's statement.
    const std::size_t entries = executor_->plan_cache().size();
    ASSERT_EQ(shown("select id from t where qty > 2 order by id"), "1 | 2 | 4 | 6");
    // Entries are found by the statement's text, so the lower-case spelling adds one, yet it leads
    // to SQL that is already prepared.
    EXPECT_EQ(executor_->plan_cache().size(), entries + 1);
    EXPECT_EQ(prepared_.size(), after_first);
    // Invalidation finalises every cached statement; the next run prepares.
    invalidate_session_caches(*session_);
    EXPECT_EQ(executor_->plan_cache().size(), 0u);
    // The cache's clock starts over along with its entries.
    EXPECT_EQ(executor_->plan_cache().clock(), 0u);
    const std::size_t before = prepared_.size();
    ASSERT_EQ(shown(sql), "1 | 2 | 4 | 6");
    EXPECT_GT(prepared_.size(), before);
    // A failed plan is not cached.
    EXPECT_EQ(shown("SELECT nosuch FROM t"), "error: sqlite error: column nosuch not found");
    // Run a second time to show that the same error comes back after the first failure.
    EXPECT_EQ(shown("SELECT nosuch FROM t"), "error: sqlite error: column nosuch not found");
}

// One read of each table per execution, however SQLite's loops revisit it.
TEST_F(SqlRoad, AJoinAndACorrelatedSubqueryReadEachTableOnce) {
    ASSERT_TRUE(run("SELECT a.id, u.note, b.id FROM t AS a JOIN u ON u.t_id = a.id JOIN t AS b ON b.id = u.t_id")
                    .has_value());
    // Describes the latest run, so it is read before the next statement and fetched again after
    // it.
    const Execution* join = executor_->last_execution();
    ASSERT_NE(join, nullptr);
    // A scan is counted per table reference: t as a, u, and t as b make three.
    ASSERT_EQ(join->scan_count(), 3u);
    // t twice with nothing pushed shares one pass; u has its own.
    EXPECT_EQ(join->passes(), 2u);
    ASSERT_TRUE(run("SELECT id, (SELECT count(*) FROM u WHERE u.t_id = t.id) FROM t").has_value());
    const Execution* correlated = executor_->last_execution();
    // The subquery visits u for each of the six rows of t. Equal counts show that these visits
    // replay rows already read instead of reading the table again.
    EXPECT_EQ(correlated->passes(), correlated->scan_count());
}

// Each run's execution starts afresh: its own id, its own scans, no pass
// counted from the runs before it, whichever statements came first.
TEST_F(SqlRoad, EachRunsExecutionCountsOnlyItsOwnPasses) {
    const std::string join = "SELECT a.id, u.note, b.id FROM t AS a JOIN u ON u.t_id = a.id JOIN t AS b ON b.id = u.t_id";
    // The join returns after a one-table query, after itself and after SELECT 1, which reads no
    // table and must report 0 scans and 0 passes. Were counters carried over, the repeated join
    // would show more than 3 and 2.
    const struct {
        std::string sql;
        std::size_t scans;
        std::uint64_t passes;
    } runs[] = {
        {join, 3, 2}, {"SELECT id FROM t WHERE id = 2", 1, 1}, {join, 3, 2}, {join, 3, 2},
        {"SELECT id FROM t", 1, 1}, {"SELECT 1", 0, 0},     {join, 3, 2},
    };
    std::uint64_t last_id = 0;
    for (const auto& r : runs) {
        ASSERT_TRUE(run(r.sql).has_value()) << r.sql;
        const Execution* execution = executor_->last_execution();
        ASSERT_NE(execution, nullptr) << r.sql;
        // Strictly increasing from 0, so the first id must be at least 1 and no id may repeat,
        // even when a statement runs again.
        EXPECT_GT(execution->id(), last_id) << r.sql;
        last_id = execution->id();
        EXPECT_EQ(execution->scan_count(), r.scans) << r.sql;
        EXPECT_EQ(execution->passes(), r.passes) << r.sql;
    }
}

// A finished statement leaves its query to its caller alone: a hold kept
// past the run would stop the next statement's control being made again in
// place, and keep the query's scope alive after it retired.
TEST_F(SqlRoad, AFinishedStatementHoldsNoReferenceToItsQuery) {
    const std::string join = "SELECT a.id, u.note, b.id FROM t AS a JOIN u ON u.t_id = a.id JOIN t AS b ON b.id = u.t_id";
    // Covers a repeated statement, a join, a query without tables and one that fails, since the
    // error path has to let go of the query as well.
    const std::string texts[] = {
        "SELECT id FROM t WHERE id = 2", "SELECT id FROM t WHERE id = 4", "SELECT id FROM t WHERE id = 5",
        "SELECT id FROM t WHERE id = 4", join, "SELECT id FROM t", "SELECT 1", "SELECT nosuch FROM t",
    };
    // The starting count is measured instead of assumed, because the fixture's own holders are
    // part of it.
    const long held = query_.control.use_count();
    for (const std::string& sql : texts) {
        (void)run(sql);
        EXPECT_EQ(query_.control.use_count(), held) << sql;
    }
}

TEST_F(SqlRoad, ALongCrossJoinCancelledFromAnotherThreadEndsQueryCancelled) {
    // Whenever the cancellation lands (before the first step or deep in the
    // join, which cannot finish first), the statement ends cancelled.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Called from another thread while run is at work on the main one, so this control is
        // shared between the two for the length of the statement.
        query_.control->request_cancel(core::CancellationReason::ClientRequest);
    });
    // Nine copies of t and three of u make 6^9 * 4^3 = 644,972,544 combinations, far more than can
    // be counted in the 20 milliseconds before the cancellation.
    auto result = run("SELECT count(*) FROM t AS a, t AS b, t AS c, t AS d, t AS e, t AS f, t AS g, t AS h, t AS i, "
                      "u AS j, u AS k, u AS l");
    // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process. The lambda also refers to this fixture,
    // which has to outlive it.
    canceller.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is(QueryError::Kind::QueryCancelled)) << to_string(result.error());
}

TEST_F(SqlRoad, APassedDeadlineEndsDeadlineExceeded) {
    // Replaces the fixture's query with one that has a deadline. run passes query_ on, so no other
    // change is needed.
    query_ = registry_.add_timeout(std::chrono::milliseconds(1));
    // Time is moved by hand on the registry's clock: 2 ms is past the 1 ms limit before the
    // statement starts, so the outcome does not depend on the machine's speed.
    registry_.clock->advance(std::chrono::milliseconds(2));
    auto result = run("SELECT id FROM t");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is(QueryError::Kind::DeadlineExceeded)) << to_string(result.error());
}

// Texts SQLite holds past the row that produced them (a min or max kept
// across rows, sorted rows, a group's key, a subquery's rows) stay intact
// after the vtab has moved on through several batches.
TEST_F(SqlRoad, TextsHeldAcrossRowsSurviveTheScanMovingOn) {
    create("w", {column(1, "wid", type(core::TypeKind::Int64), true), column(2, "label", type(core::TypeKind::Bytes))});
    constexpr std::int64_t kRows = 20'000;
    // 7919 shares no factor with 20,000, so the numbers are a permutation: labels are distinct and
    // arrive unsorted, for example label-07919-x for 1 and label-15838-xx for 2. Zero padding
    // makes text order equal number order. The tail of 0 to 39 letters varies the length from 12
    // to 51, so a reused buffer would show through as a wrong or cut text.
    auto label_of = [](std::int64_t i) {
        return fmt::format("label-{:05}-{}", (i * 7919) % kRows, std::string(static_cast<std::size_t>(i % 40), 'x'));
    };
    std::vector<std::vector<core::Cell>> rows;
    std::string load = "CREATE TABLE w(wid INTEGER, label TEXT);INSERT INTO w VALUES";
    for (std::int64_t i = 0; i < kRows; ++i) {
        rows.push_back({cell(1, core::Value::int64(i)), cell(2, text(label_of(i)))});
        // The oracle gets its rows in one INSERT, with a comma before each tuple but the first.
        // Labels contain no quote, so they need no escaping.
        load += fmt::format("{}({}, '{}')", i == 0 ? "" : ",", i, label_of(i));
    }
    insert("w", std::move(rows));
    ASSERT_EQ(sqlite3_exec(oracle_, load.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // The session was built before the table: a fresh one sees it.
    auto session = open_sql_session(db());
    ASSERT_TRUE(session.has_value()) << to_string(session.error());
    // As with table k, executor_ and the prepare hook stay tied to the earlier session, so the
    // statements below go through shown.
    session_ = *session;
    // Each statement makes SQLite keep a text beyond its row. In the last one the filter leaves
    // wids 0, 5000, 10000 and 15000 before the window is applied. The frame counts rows, so 9000
    // PRECEDING reaches back to the start, and the label of wid 0 has to survive until the final
    // row.
    const char* texts[] = {
        "SELECT min(label), max(label), min(upper(label)), max(substr(label, 3)) FROM w",
        "SELECT wid % 3, min(label), max(label), count(*) FROM w GROUP BY wid % 3 ORDER BY 1",
        "SELECT label FROM w ORDER BY label DESC LIMIT 5",
        "SELECT label, wid FROM w ORDER BY label LIMIT 3 OFFSET 9000",
        "SELECT DISTINCT length(label) FROM w ORDER BY 1",
        "SELECT (SELECT max(b.label) FROM w AS b WHERE b.wid <= a.wid), a.label FROM w AS a WHERE a.wid IN (0, 9999, 19999) ORDER BY a.wid",
        "SELECT label FROM (SELECT label, wid FROM w ORDER BY wid DESC) WHERE wid % 4000 = 1",
        "SELECT wid, first_value(label) OVER (ORDER BY wid ROWS BETWEEN 9000 PRECEDING AND CURRENT ROW) FROM w WHERE wid % 5000 = 0 ORDER BY wid",
    };
    for (const char* sql : texts) EXPECT_EQ(shown(sql), oracle(sql)) << sql;
}

}  // namespace
}  // namespace rerazuder::query
