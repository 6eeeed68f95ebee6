// The AS OF EPOCH recogniser as a case table: what it matches, the text it
// writes for the historical table, and where it refuses.

#include <gtest/gtest.h>

#include <string>

#include "query/src/rewrite/as_of_clause.h"

namespace rerazuder::query::rewrite {
namespace {

// The rewritten text for "__h", the table and epoch; "none" without a
// clause, "error: ..." for a refusal.
std::string rewritten(std::string_view text) {
    auto found = find_as_of_clause(text);
    if (!found) return "error: " + to_string(found.error());
    if (!*found) return "none";
    if ((*found)->refusal) return "error: " + to_string(*(*found)->refusal);
    return (*found)->rewrite("__h") + " | " + (*found)->table + " @" + std::to_string((*found)->epoch);
}

TEST(AsOfClause, CasesOfRecognitionAndRewriting) {
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT * FROM orders", "none"},
        {"SELECT * FROM orders AS OF EPOC 7", "none"},
        {"SELECT * FROM orders As Of ePoCh 7", "SELECT * FROM __h AS orders | orders @7"},
        {"SELECT * FROM orders AS OF EPOCH 7 WHERE total > 1",
         "SELECT * FROM __h AS orders WHERE total > 1 | orders @7"},
        {"select * from orders as of epoch 7", "select * from __h AS orders | orders @7"},
        {"SELECT * FROM orders AS OF EPOCH 7 o WHERE x", "SELECT * FROM __h AS o WHERE x | orders @7"},
        {"SELECT * FROM orders AS OF EPOCH 7 AS o WHERE x", "SELECT * FROM __h AS o WHERE x | orders @7"},
        {"SELECT * FROM a JOIN b AS OF EPOCH 3 ON a.id = b.id",
         "SELECT * FROM a JOIN __h AS b ON a.id = b.id | b @3"},
        {"SELECT * FROM a AS OF EPOCH 3 NATURAL JOIN b", "SELECT * FROM __h AS NATURAL JOIN b | a @3"},
        {"SELECT * FROM a AS OF EPOCH 3 USING", "SELECT * FROM __h AS USING | a @3"},
        {"SELECT * FROM \"Order Lines\" AS OF EPOCH 2", "SELECT * FROM __h AS \"Order Lines\" | Order Lines @2"},
        {"SELECT * FROM t AS OF EPOCH 2, u", "SELECT * FROM __h AS t, u | t @2"},
        {"SELECT * FROM t AS OF EPOCH 2 AS, u", "SELECT * FROM __h AS AS, u | t @2"},
        {"SELECT * FROM t\tAS\nOF  EPOCH\t2;", "SELECT * FROM __h AS t; | t @2"},
        // Unicode white space between the words (U+00A0, U+3000).
        {"SELECT * FROM t\xC2\xA0" "AS OF\xE3\x80\x80" "EPOCH 2", "SELECT * FROM __h AS t | t @2"},
        {"SELECT * FROM t AS OF EPOCH 18446744073709551615", "SELECT * FROM __h AS t | t @18446744073709551615"},
        // No clause: qualified names, no digits, digits running into a word,
        // a keyword inside a longer word, a letter after the table.
        {"SELECT * FROM main.orders AS OF EPOCH 7", "none"},
        {"SELECT * FROM orders AS OF EPOCH x", "none"},
        {"SELECT * FROM orders AS OF EPOCH 7x", "none"},
        {"SELECT * XFROM orders AS OF EPOCH 7", "none"},
        {"SELECT * \xC3\xA9" "FROM orders AS OF EPOCH 7", "none"},
        // Quoted runs and comments hold no clause.
        {"SELECT 'FROM t AS OF EPOCH 3' AS s", "none"},
        {"SELECT E'\\' FROM t AS OF EPOCH 3' AS s", "none"},
        {"SELECT $q$FROM t AS OF EPOCH 3$q$ AS s", "none"},
        {"SELECT $$FROM t AS OF EPOCH 3$$ AS s", "none"},
        {"SELECT 1 -- FROM t AS OF EPOCH 3", "none"},
        {"SELECT 1 /* a /* FROM t AS OF EPOCH 3 */ FROM u AS OF EPOCH 4 */", "none"},
        {"SELECT \"FROM t AS OF EPOCH 3\" FROM u", "none"},
        // One clause in a literal beside a real one is one clause.
        {"SELECT * FROM t AS OF EPOCH 3 WHERE s = 'FROM u AS OF EPOCH 4'",
         "SELECT * FROM __h AS t WHERE s = 'FROM u AS OF EPOCH 4' | t @3"},
        {"SELECT * FROM t AS OF EPOCH 3 WHERE s = $1 FROM u", "SELECT * FROM __h AS t WHERE s = $1 FROM u | t @3"},
        // Refusals.
        {"SELECT * FROM t AS OF EPOCH 1 JOIN u AS OF EPOCH 2 ON true",
         "error: schema error: AS OF EPOCH currently supports one historical table per query"},
        {"SELECT * FROM t AS OF EPOCH 18446744073709551616",
         "error: schema error: AS OF epoch: number too large to fit in target type"},
        {"SELECT * FROM t AS OF EPOCH 7 AS  o", "error: schema error: AS OF EPOCH AS requires an alias"},
        {"SELECT * FROM t AS OF EPOCH 7 AS , u", "error: schema error: AS OF EPOCH AS requires an alias"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(rewritten(text), expected) << text;
}

}  // namespace
}  // namespace rerazuder::query::rewrite
