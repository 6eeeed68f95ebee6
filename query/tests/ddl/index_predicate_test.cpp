// A partial index keeps its WHERE clause as the printer's text and reads it
// back later: every predicate form must print to a text that parses to the
// same tree.

#include <gtest/gtest.h>

#include "query/src/parser/printer.h"
#include "query/tests/ddl/ddl_test_support.h"

namespace rerazuder::query::ddl {
namespace {

TEST(IndexPredicate, EveryFormPrintsToATextThatReadsBackTheSame) {
    const char* forms[] = {
        "a > 1",
        "a >= -1.5 AND b <= 2 OR NOT c = 'it''s'",
        "(a + 1) * 2 <> b % 3",
        "a IS NULL OR b IS NOT NULL",
        "a IN (1, 2, 3) AND b NOT IN ('x')",
        "a BETWEEN 1 AND 9 AND b NOT BETWEEN 2 AND 3",
        "s LIKE 'a%' ESCAPE '!' OR s NOT ILIKE '%B'",
        "s ~ '^x' OR s ~* 'y' OR s !~ 'z' OR s !~* 'w' OR s REGEXP 'v'",
        "CAST(a AS TEXT) = '1' AND a::BIGINT = 1",
        "lower(s) = 'x' AND coalesce(a, 0) > 0",
        "CASE WHEN a > 0 THEN 1 ELSE 0 END = 1",
        "\"Mixed Case\" = 1 AND t.a = 2",
        "a IS TRUE AND b IS NOT DISTINCT FROM c",
        "s || 'x' = 'yx'",
        "NOT (a > 1 AND (b < 2 OR c = 3))",
        "a = TRUE AND b IS NOT NULL AND c = NULL",
    };
    for (const char* form : forms) {
        const auto create = test::parsed<sql::CreateIndex>(std::string("CREATE INDEX i ON t (a) WHERE ") + form);
        ASSERT_TRUE(create.predicate) << form;
        const std::string printed = sql::to_sql(*create.predicate);
        const sql::Expr again = test::expression(printed);
        EXPECT_EQ(sql::to_sql(again), printed) << form;
    }
}

}  // namespace
}  // namespace rerazuder::query::ddl
