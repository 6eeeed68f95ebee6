// The numeric, mathematical, conditional and session functions on the SQL
// road: our answers and types for the names SQLite also defines, the
// planning refusals, and the names that never reach SQLite.

#include <gtest/gtest.h>

#include "query/src/binder/function_lookup.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/translate/translator.h"
#include "query/tests/sqlite/sql_road_fixture.h"

namespace rerazuder::query {
namespace {

using namespace test_road;

class ExtendedFunctions : public SqlRoad {
protected:
    void check(std::span<const Case> cases) {
        for (const Case& c : cases) {
            auto result = run(c.sql);
            const std::string got = result ? render(*result) : "error: " + to_string(result.error());
            EXPECT_EQ(got, c.expected) << c.sql;
            if (result && *c.types != '\0') {
                EXPECT_EQ(types_of(*result), c.types) << c.sql;
            }
        }
    }
};

TEST_F(ExtendedFunctions, OurAnswersForNamesSqliteAlsoDefines) {
    const Case cases[] = {
        {"SELECT abs(-1), abs(-2.5), abs('abc'), abs(TRUE), abs(NULL)", "1,2.5,0,0,null",
         "Int64,Float64,Float64,Float64,Null"},
        {"SELECT abs(qty), abs(price) FROM t WHERE id = 1", "10,1.5", "Int32,Float64"},
        {"SELECT abs(-9223372036854775808), abs(CAST(-2147483648 AS INT))", "null,null", "Int64,Int32"},
        {"SELECT round(2.5), round(-2.5), round(1234.5678, -2), round(' 42 ')", "3,-3,1235,42",
         "Float64,Float64,Float64,Float64"},
        {"SELECT round(1.5, 4294967296), round(1.5, 309), round(2.675, 2)", "2,null,2.68", "Float64,Float64,Float64"},
        {"SELECT log(100), log(2, 8), ln(1), ceil(2), ceiling(1.2), floor(-1.5)", "2,3,0,2,2,-2",
         "Float64,Float64,Float64,Float64,Float64,Float64"},
        {"SELECT iif(1, 'a', 'b'), if(1, 'a', 'b'), iif('abc', 'a', 'b'), iif(0, 'a')", "a,a,b,null",
         "Utf8,Utf8,Utf8,Utf8"},
        {"SELECT ifnull(NULL, 5), ifnull(3, 5), nullif(1, '1'), nullif(1, 2)", "5,3,null,1",
         "Int64,Int64,Int64,Int64"},
        {"SELECT coalesce(NULL, 2, 3), coalesce(NULL, NULL)", "2,null", "Int64,Utf8"},
        // What max(a, b, ...) and min(a, b, ...) become in the statement's text.
        {"SELECT __rerazuder_scalar_max('10', 9), __rerazuder_scalar_min(3, 1, 2), "
         "__rerazuder_scalar_max(1, NULL, 3), __rerazuder_scalar_max(2, 2.0)",
         "10,1,null,2", "Utf8,Int64,Int64,Int64"},
        {"SELECT power(2, 3), pow(2, 3), mod(5, 0), mod(7, 3), sign(TRUE), sign(-3)", "8,8,null,1,null,-1",
         "Float64,Float64,Float64,Float64,Int64,Int64"},
        {"SELECT sqrt(-1), sqrt(16), degrees(pi()) = 180.0, radians(180) = pi(), atanh(0.5)",
         "null,4,true,true,0.5493061443340548", "Float64,Float64,Boolean,Boolean,Float64"},
        {"SELECT likely(qty), unlikely(name), likelihood(price, 0.5) FROM t WHERE id = 2", "3,apple,2",
         "Int32,Utf8,Float64"},
        {"SELECT rerazuder_version(), rerazuder_source_id(), rerazuder_offset(1)",
         "0.64.14,reridozoz-adadu 0.64.14 extended-sql-profile,null", "Utf8,Utf8,Int64"},
        {"SELECT rerazuder_compileoption_used('Mvcc'), rerazuder_compileoption_used(' WAL'), "
         "rerazuder_compileoption_get(0), rerazuder_compileoption_get(6)",
         "1,0,SQLITE_3,null", "Int64,Int64,Utf8,Utf8"},
        {"SELECT changes(), total_changes(), last_insert_rowid()", "0,0,0", "Int64,Int64,Int64"},
        // Two columns of one type: rows where both are NULL are NULL.
        {"SELECT coalesce(qty, qty) FROM t WHERE id IN (2, 3) ORDER BY id", "3 | null", "Int32"},
        // Over rows: a NULL argument is a NULL row, the rest compute.
        {"SELECT id, sqrt(price), coalesce(qty, 0), iif(price > 1.0, name, 'cheap') FROM t ORDER BY id",
         "1,1.224744871391589,10,pear | 2,1.4142135623730951,3,apple | 3,0.7071067811865476,0,cheap | "
         "4,null,7,cheap | 5,1.8027756377319946,1,null | 6,1.4142135623730951,3,Apple",
         "Int64,Float64,Int32,Utf8"},
    };
    check(cases);
}

TEST_F(ExtendedFunctions, RefusalsAtPlanningAndNamesThatNeverReachSqlite) {
    const Case cases[] = {
        {"SELECT pi(1)", "error: sqlite error: pi expects no arguments", ""},
        {"SELECT rerazuder_version('x')", "error: sqlite error: rerazuder_version expects no arguments", ""},
        {"SELECT changes(1)", "error: sqlite error: changes expects no arguments", ""},
        {"SELECT abs()", "error: sqlite error: abs expects at least 1 argument", ""},
        {"SELECT load_extension('x')", "error: sqlite error: load_extension is disabled in RerazudER SQL sessions",
         ""},
        {"SELECT sqlite_version()", "error: sqlite error: function sqlite_version not found", ""},
        {"SELECT sqlite_source_id()", "error: sqlite error: function sqlite_source_id not found", ""},
        {"SELECT sqlite_compileoption_used('x')", "error: sqlite error: function sqlite_compileoption_used not found",
         ""},
        {"SELECT trunc(1.5)", "error: sqlite error: function trunc not found", ""},
        {"SELECT json_group_array(1)", "error: sqlite error: function json_group_array not found", ""},
        {"SELECT fts3_tokenizer('x')", "error: sqlite error: function fts3_tokenizer not found", ""},
    };
    check(cases);
    const std::string arrow = shown("SELECT name -> '$.a' FROM t");
    EXPECT_TRUE(arrow.starts_with("error: ")) << arrow;
}

TEST_F(ExtendedFunctions, AValueOfAnotherTypeThanDeclaredFailsTheStatement) {
    // Rows picking the Int32 column and rows picking the text.
    const std::string mixed = shown("SELECT coalesce(qty, 'x') AS c FROM t ORDER BY id");
    EXPECT_EQ(mixed, "error: sqlite error: result column c expects Int32, got TEXT");
    // Every row picking the declared type is fine.
    EXPECT_EQ(shown("SELECT coalesce(qty, 'x') AS c FROM t WHERE qty IS NOT NULL ORDER BY id"),
              "10 | 3 | 7 | 1 | 3");
    EXPECT_EQ(shown("SELECT coalesce(1, 'x')"), "1");
}

// The result cache's text test is a superset of the volatile calls, and the
// binder marks each call of a volatile row however it is spelt.
TEST(VolatileCalls, TheTextTestAndTheRowsAgree) {
    for (const char* text : {"SELECT changes()", "select TOTAL_CHANGES()", "SELECT last_insert_rowid()",
                             "SELECT date/**/('now')", "SELECT \"random\"()", "SELECT randomblob(4)",
                             "SELECT strftime('%s')", "SELECT julianday('now'), unixepoch()"}) {
        EXPECT_TRUE(rewrite::sql_mentions_volatile_function(text)) << text;
    }
    EXPECT_FALSE(rewrite::sql_mentions_volatile_function("SELECT abs(-1), round(2.5), coalesce(a, b) FROM t"));
    for (const char* name : {"changes", "TOTAL_CHANGES", "Last_Insert_Rowid", "load_extension"}) {
        const auto info = binder::lookup_function(name);
        ASSERT_TRUE(info.has_value()) << name;
        EXPECT_EQ(info->volatility, plan::Volatility::Volatile) << name;
    }
    EXPECT_EQ(binder::lookup_function("abs")->volatility, plan::Volatility::Immutable);
}

TEST_F(ExtendedFunctions, ACounterCallMarksTheStatementVolatile) {
    for (const char* sql : {"SELECT changes()", "SELECT \"changes\"()", "SELECT CHANGES/**/()",
                            "SELECT id FROM t WHERE id > last_insert_rowid()"}) {
        auto planned = translate::plan_sql(sql, executor_->catalog());
        ASSERT_TRUE(planned.has_value()) << sql;
        EXPECT_EQ(planned->volatility, plan::Volatility::Volatile) << sql;
    }
    auto planned = translate::plan_sql("SELECT abs(id) FROM t", executor_->catalog());
    ASSERT_TRUE(planned.has_value());
    EXPECT_EQ(planned->volatility, plan::Volatility::Immutable);
}

}  // namespace
}  // namespace rerazuder::query
