// The JSON scalar functions on the SQL road: our answers under the names
// SQLite's own JSON functions would take, the declared types over rows,
// typed arguments (a Boolean is true, text never JSON), and the binder's
// argument limit.

#include <gtest/gtest.h>

#include <string>

#include "query/tests/sqlite/sql_road_fixture.h"

namespace rerazuder::query {
namespace {

using namespace test_road;

// Adds one table-driven check to the road fixture, so a case is just a statement, its rendered
// rows and its column types.
class JsonFunctions : public SqlRoad {
protected:
    // A failed statement is rendered as "error: ..." and compared like rows, so one bad case
    // reports its message and the loop goes on to the next.
    void check(std::span<const Case> cases) {
        for (const Case& c : cases) {
            auto result = run(c.sql);
            const std::string got = result ? render(*result) : "error: " + to_string(result.error());
            EXPECT_EQ(got, c.expected) << c.sql;
            // Types are read only from a result that exists, and a case with an empty types string
            // skips them.
            if (result && *c.types != '\0') {
                EXPECT_EQ(types_of(*result), c.types) << c.sql;
            }
        }
    }
};

TEST_F(JsonFunctions, AnswersAndTypes) {
    // The last case counts a non-null object for each of the six rows. In the error case, x is the
    // fourth character of [1,x], counted from one, hence 4.
    const Case cases[] = {
        {"SELECT json('{\"b\":1,\"a\":2}'), jsonb('[1, 2]'), json('abc'), json_valid(NULL), json_valid('[1]')",
         "{\"b\":1,\"a\":2},[1,2],null,0,1", "Utf8,Utf8,Utf8,Int64,Int64"},
        {"SELECT json_extract('{\"a\":7}', '$.a'), jsonb_extract('{\"a\":true}', '$.a'), "
         "json_extract('{\"a\":1}', '$.a', '$.b')",
         "7,1,[1,null]", "Utf8,Utf8,Utf8"},
        {"SELECT json_array(TRUE, 1.5, NULL, '[1]'), json_object('n', 2.0), json_quote(FALSE)",
         "[true,1.5,null,\"[1]\"],{\"n\":2.0},false", "Utf8,Utf8,Utf8"},
        {"SELECT json_set('{}', '$.a'), json_set('{}', '$.a', 1, NULL, 2), jsonb_set('{}', '$.a', 'x')",
         "null,null,{\"a\":\"x\"}", "Utf8,Utf8,Utf8"},
        {"SELECT json_error_position('[1,x]'), json_error_position(NULL), json_array_length('[1,2]')", "4,1,2",
         "Int64,Int64,Int64"},
        {"SELECT id, json_object('name', name, 'qty', qty, 'price', price) FROM t WHERE id IN (1, 4) ORDER BY id",
         "1,{\"name\":\"pear\",\"qty\":10,\"price\":1.5} | 4,{\"name\":\"date\",\"qty\":7,\"price\":null}",
         "Int64,Utf8"},
        {"SELECT count(json_set(json_object('id', id), '$.z', 1)) FROM t", "6", "Int64"},
    };
    check(cases);
}

TEST_F(JsonFunctions, OneHundredTwentySevenArgumentsAreRefusedByTheBinder) {
    std::string pairs;
    // Each turn adds a name and a value ('k0', 0, 'k1', 1 and so on), so 64 turns make 128
    // arguments, past the limit of 126.
    for (int n = 0; n < 64; ++n) pairs += fmt::format("{}'k{}', {}", n == 0 ? "" : ", ", n, n);
    auto result = run("SELECT json_object(" + pairs + ")");
    // Stops the test here if the statement succeeds, since the next line reads an error that would
    // not be there.
    ASSERT_FALSE(result);
    EXPECT_NE(to_string(result.error()).find("the argument count of json_object exceeds the SQL limit of 126"),
              std::string::npos);
}

}  // namespace
}  // namespace rerazuder::query
