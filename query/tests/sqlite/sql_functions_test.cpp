// Table functions and percentile windows on the SQL road: results, types
// and refusals, from the statement's text on a session.

#include <gtest/gtest.h>

#include "query/tests/sqlite/sql_road_fixture.h"

namespace rerazuder::query {
namespace {

using namespace test_road;


// Feeds tables of SQL text through the session that SqlRoad opens and compares rendered rows,
// Arrow types or error texts with hand-written expectations. The shared helper check folds success
// and failure into one string, so a single table can mix the two. Tests that need more than a
// result call run or shown directly and look at prepared_, the list of texts SQLite prepared. The
// expected values rest on the rows SqlRoad::SetUp writes into t, so a change to those rows changes
// the numbers here.
class SqlFunctions : public SqlRoad {
protected:
    // EXPECT rather than ASSERT keeps going after a mismatch, and the SQL text in the message
    // tells which case failed.
    void check(std::span<const Case> cases) {
        for (const Case& c : cases) {
            auto result = run(c.sql);
            const std::string got = result ? render(*result) : "error: " + to_string(result.error());
            EXPECT_EQ(got, c.expected) << c.sql;
            // types_of reads the first batch, so a result with no rows must still carry a batch
            // with its schema. series(5, 1) relies on that: empty rows, yet type Int64.
            if (result && *c.types != '\0') EXPECT_EQ(types_of(*result), c.types) << c.sql;
        }
    }
};

TEST_F(SqlFunctions, TableFunctionsGiveTheirRowsAndColumns) {
    // One argument is the stop, counted from 0, and the stop is inclusive: series(3) gives 0 to 3.
    // The step defaults to 1 whatever the direction, so series(5, 1) is empty while series(5, 1,
    // -2) gives 5, 3, 1. series(0, 999999) yields exactly 1,000,000 rows, summing to 999999 *
    // 1000000 / 2 = 499999500000. jsonb_tree counts containers as well as leaves: the root, [1],
    // 1, [2,3], 2 and 3 make 6.
    const Case cases[] = {
        {"SELECT value FROM series(3)", "0 | 1 | 2 | 3", "Int64"},
        {"SELECT * FROM series(5, 1, -2)", "5 | 3 | 1", "Int64"},
        {"SELECT * FROM Series(2, 4) AS s WHERE s.value <> 3", "2 | 4", "Int64"},
        {"SELECT count(*), sum(value) FROM series(0, 999999)", "1000000,499999500000", "Int64,Int64"},
        {"SELECT value FROM series(5, 1)", "", "Int64"},
        {"SELECT * FROM json_each('[10, \"a\", null, true, 1.5, {\"k\": 2}]')",
         "0,10,integer,10,0,null,$[0],$ | 1,a,text,a,1,null,$[1],$ | 2,null,null,null,2,null,$[2],$ | "
         "3,1,true,1,3,null,$[3],$ | 4,1.5,real,1.5,4,null,$[4],$ | 5,{\"k\":2},object,null,5,null,$[5],$",
         "Utf8,Utf8,Utf8,Utf8,Int64,Int64,Utf8,Utf8"},
        {"SELECT key, fullkey, parent FROM json_tree('{\"a\": [1]}') ORDER BY id", "null,$,null | a,$.a,0 | 0,$.a[0],1",
         "Utf8,Utf8,Int64"},
        {"SELECT j.key, j.atom FROM jsonb_each('{\"a\":1,\"b\":2}', '$') AS j WHERE j.key = 'b'", "b,2", "Utf8,Utf8"},
        {"SELECT count(*) FROM jsonb_tree('[[1],[2,3]]')", "6", "Int64"},
        {"SELECT key FROM json_each('{\"a\":[7,8]}', '$.a')", "0 | 1", "Utf8"},
        // Joined, and read twice in one statement with other arguments.
        {"SELECT t.name, s.value FROM t JOIN series(1, 3) AS s ON s.value = t.id ORDER BY s.value",
         "pear,1 | apple,2 | fig,3", "Utf8,Int64"},
        {"SELECT a.value, b.value FROM series(1, 2) AS a CROSS JOIN series(10, 11) AS b ORDER BY 1, 2",
         "1,10 | 1,11 | 2,10 | 2,11", "Int64,Int64"},
        {"SELECT id, (SELECT count(*) FROM json_each('[1,2,3]') AS j WHERE j.id < t.id) FROM t WHERE id < 4 "
         "ORDER BY id",
         "1,1 | 2,2 | 3,3", "Int64,Int64"},
        {"SELECT value FROM series(2) UNION ALL SELECT id FROM json_each('[5]') ORDER BY 1", "0 | 0 | 1 | 2",
         "Int64"},
    };
    check(cases);
}

TEST_F(SqlFunctions, TableFunctionFaultsArePlanningErrors) {
    // The arguments must be literals: 1 + 2 is refused although it is constant, and so is a column
    // of a joined table. The cap counts rows, not the stop value, so series(0, 1000000) fails
    // because it would give 1,000,001.
    const Case cases[] = {
        {"SELECT * FROM series(1, 10, 0)", "error: sqlite error: series step must not be 0", ""},
        {"SELECT * FROM series()", "error: sqlite error: series requires stop, start/stop, or start/stop/step", ""},
        {"SELECT * FROM series(1.5)", "error: sqlite error: series arguments must be integer literals", ""},
        {"SELECT * FROM series(NULL)", "error: sqlite error: series arguments must be integer literals", ""},
        {"SELECT * FROM series('3')", "error: sqlite error: series arguments must be integer literals", ""},
        {"SELECT * FROM series(1 + 2)", "error: sqlite error: series arguments must be integer literals", ""},
        {"SELECT * FROM series(1, 2, 3, 'x')", "error: sqlite error: series arguments must be integer literals", ""},
        {"SELECT * FROM t, series(t.id)", "error: sqlite error: series arguments must be integer literals", ""},
        {"SELECT * FROM series(0, 1000000)", "error: sqlite error: series output is capped at 1,000,000 rows", ""},
        {"SELECT * FROM json_each()",
         "error: sqlite error: json_each requires one JSON argument and an optional root path", ""},
        {"SELECT * FROM t, json_each(t.name)", "error: sqlite error: json_each arguments must be string literals", ""},
        {"SELECT * FROM json_each(1)", "error: sqlite error: json_each arguments must be string literals", ""},
        {"SELECT * FROM json_each('[1]', 1)", "error: sqlite error: json_each root path must be a string literal", ""},
        {"SELECT * FROM jsonb_each('[1]', 'a')", "error: sqlite error: invalid jsonb_each root path", ""},
        {"SELECT json_each('[1]')", "error: sqlite error: function json_each in an expression is not supported", ""},
        {"SELECT * FROM nosuch(1)", "error: sqlite error: table function nosuch is not supported", ""},
    };
    check(cases);
    // The JSON parser's own detail follows the last colon, so the test pins the prefix alone.
    const std::string bad = shown("SELECT * FROM json_tree('[1,')");
    EXPECT_TRUE(bad.starts_with("error: sqlite error: invalid JSON for json_tree: ")) << bad;
}

// The cached statement keeps the call, not its rows, and evaluates it for
// every execution; PREPARE keeps the bound call too.
TEST_F(SqlFunctions, ACachedTableFunctionRunsAgainEachExecution) {
    const std::string sql = "SELECT sum(value) FROM series(1, 100)";
    ASSERT_EQ(shown(sql), "5050");
    // The prepare hook appends to prepared_, so an unchanged size after the second run means
    // SQLite prepared nothing new, while 5050 shows the rows were still produced.
    const std::size_t prepared = prepared_.size();
    ASSERT_EQ(shown(sql), "5050");
    EXPECT_EQ(prepared_.size(), prepared);
    // Prepared texts carry no literals, so this differs from the statement above in the call's
    // argument. 55 instead of 5050 shows the new stop was used.
    EXPECT_EQ(shown("SELECT sum(value) FROM series(1, 10)"), "55");
    // Two EXECUTEs follow because the first must not use up the bound call.
    ASSERT_TRUE(run("PREPARE q AS SELECT key FROM json_each('{\"x\":1}')").has_value());
    EXPECT_EQ(shown("EXECUTE q"), "x");
    EXPECT_EQ(shown("EXECUTE q"), "x");
}

// The percentiles over windows: whole partitions, running frames, and
// sliding ones whose departing rows are retracted (P with them).
TEST_F(SqlFunctions, PercentilesRunAsWindowFunctions) {
    // percentile takes P from 0 to 100, percentile_cont and percentile_disc from 0 to 1. For ids 2
    // and 6 percentile_disc gives 2, a value from the set, not the midpoint 4. P may vary between
    // frames but not within one: with ROWS CURRENT ROW each frame holds one P and passes, with
    // OVER () six values meet and fail. In the 3 to 4 FOLLOWING case row 3 sees just row 6, price
    // 2, and the later rows have empty frames, hence null.
    const Case cases[] = {
        {"SELECT id, median(price) OVER () FROM t WHERE id < 4 ORDER BY id", "1,1.5 | 2,1.5 | 3,1.5", "Int64,Float64"},
        {"SELECT id, median(id) OVER (ORDER BY id ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING) FROM t ORDER BY id",
         "1,1.5 | 2,2 | 3,3 | 4,4 | 5,5 | 6,5.5", "Int64,Float64"},
        {"SELECT id, percentile(id, 50) OVER (ORDER BY id ROWS 2 PRECEDING) FROM t ORDER BY id",
         "1,1 | 2,1.5 | 3,2 | 4,3 | 5,4 | 6,5", "Int64,Float64"},
        {"SELECT id, percentile_cont(id, 0.5) OVER (ORDER BY id) FROM t WHERE id <= 3 ORDER BY id",
         "1,1 | 2,1.5 | 3,2", "Int64,Float64"},
        {"SELECT qty, percentile_disc(id, 0.5) OVER (PARTITION BY qty) FROM t WHERE qty = 3", "3,2 | 3,2",
         "Int32,Float64"},
        {"SELECT id, percentile_cont(id, id / 10.0) OVER (ORDER BY id ROWS CURRENT ROW) FROM t WHERE id < 4 "
         "ORDER BY id",
         "1,1 | 2,2 | 3,3", "Int64,Float64"},
        {"SELECT id, median(price) OVER (ORDER BY id ROWS BETWEEN 3 FOLLOWING AND 4 FOLLOWING) FROM t "
         "WHERE id > 2 ORDER BY id",
         "3,2 | 4,null | 5,null | 6,null", "Int64,Float64"},
        {"SELECT percentile_cont(id, 2) OVER () FROM t",
         "error: sqlite error: percentile P must be between 0 and 1 inclusive", ""},
        {"SELECT percentile_cont(id, id / 10.0) OVER () FROM t",
         "error: sqlite error: percentile P must be the same for every row in the aggregate", ""},
        {"SELECT string_agg(name, ',') OVER () FROM t", "error: sqlite error: string_agg is not a window function",
         ""},
    };
    check(cases);
}

// Full-text rank and rectangle intersection from SQL; a marker function the
// scan did not answer fails with its own message.
TEST_F(SqlFunctions, CustomScalarsAnswerRowByRow) {
    // Read as low and high pairs per axis, the first two boxes share just the corner (1, 1) and
    // still intersect, so edges count as inside. A NULL bound gives false, not null. The rank does
    // give null for a NULL text: ids 1, 2 and 5 show a match, a miss and a missing name.
    const Case cases[] = {
        {"SELECT rerazuder_fts_rank('Hello, hello HELLO world', 'hello hello') > 3.14",
         "true", "Boolean"},
        {"SELECT rerazuder_fts_rank(name, 'pear') FROM t WHERE id IN (1, 2, 5) ORDER BY id", "1 | 0 | null",
         "Float64"},
        // A column as the query is the empty query.
        {"SELECT rerazuder_fts_rank(name, name) FROM t WHERE id = 1", "0", "Float64"},
        {"SELECT rerazuder_fts_rank(NULL, 'x')", "null", "Float64"},
        {"SELECT rtree_intersects(0, 1, 0, 1, 1, 2, 1, 2), rtree_intersects(0, 1, 0, 1, 1.5, 2, 0, 1), "
         "rtree_intersects(0, 1, 0, 1, NULL, 2, 0, 1)",
         "true,false,false", "Boolean,Boolean,Boolean"},
        {"SELECT rerazuder_fts_rank('a', 'b', 'c')",
         "error: sqlite error: rerazuder_fts_rank expects 2 arguments (text, query)", ""},
        {"SELECT rtree_intersects(0, 1, 0, 1, 1, 2, 1)", "error: sqlite error: rtree_intersects expects 8 arguments",
         ""},
        {"SELECT ann_search(price, '[1,0,0]', 3) FROM t", "error: sqlite error: ann_search requires RerazudER index pushdown",
         ""},
    };
    check(cases);
}

}  // namespace
}  // namespace rerazuder::query
