// Deep expressions from text to rows: every depth the planner accepts runs in
// SQLite, and the first one it refuses is refused with the planner's own
// depth message, never by SQLite's parser. Chains of one operator print flat,
// so they reach the planner's depth limit; nested constructs stop where
// SQLite's parser stack would, and no earlier than the floors below.

#include "query/tests/sqlite/sql_road_fixture.h"

#include <functional>

#include <gtest/gtest.h>

namespace rerazuder::query {
namespace {

using namespace test_road;

const std::string kDepthRefusal = "sqlite error: the expression depth exceeds the SQL limit of 900";

// n copies of `term` joined by `op`.
std::string chain(int n, const std::string& term, const std::string& op) {
    std::string text = term;
    for (int i = 1; i < n; ++i) text += op + term;
    return text;
}

// `open` n times, then `inner`, then `close` n times.
std::string nest(int n, const std::string& open, const std::string& inner, const std::string& close) {
    std::string text;
    for (int i = 0; i < n; ++i) text += open;
    text += inner;
    for (int i = 0; i < n; ++i) text += close;
    return text;
}

struct DepthCase {
    const char* what;
    std::function<std::string(int)> sql;
    std::function<std::string(int)> rows;
    int from;   // the first depth tried; every one below the refusal must run
    int least;  // the refusal comes no earlier
    int most;   // and no later
};

TEST_F(SqlRoad, DeepExpressionsRunUpToTheDepthLimitAndAreRefusedBeyondIt) {
    const auto repeat = [](int n, const std::string& s) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const std::vector<DepthCase> cases = {
        {"integer +", [](int n) { return "SELECT " + chain(n, "id", " + ") + " FROM t WHERE id = 2"; },
         [](int n) { return std::to_string(2 * n); }, 890, 899, 901},
        {"integer *", [](int n) { return "SELECT " + chain(n, "id", " * ") + " FROM t WHERE id = 1"; },
         [](int) { return std::string("1"); }, 890, 899, 901},
        {"float +", [](int n) { return "SELECT " + chain(n, "price", " + ") + " FROM t WHERE id = 2"; },
         [](int n) { return fmt::format("{}", 2.0 * n); }, 890, 899, 901},
        {"||", [](int n) { return "SELECT " + chain(n, "name", " || ") + " FROM t WHERE id = 3"; },
         [repeat](int n) { return repeat(n, "fig"); }, 890, 899, 901},
        {"AND", [](int n) { return "SELECT " + chain(n, "id > 0", " AND ") + " FROM t WHERE id = 1"; },
         [](int) { return std::string("true"); }, 885, 898, 900},
        {"OR", [](int n) { return "SELECT " + chain(n - 1, "id = 0", " OR ") + " OR id = 2 FROM t WHERE id = 2"; },
         [](int) { return std::string("true"); }, 885, 898, 900},
        {"sum of products", [](int n) { return "SELECT " + chain(n, "id * 2", " + ") + " FROM t WHERE id = 2"; },
         [](int n) { return std::to_string(4 * n); }, 885, 898, 900},
        // Operators alternating print nested: one parenthesis each.
        {"alternating - and +",
         [](int n) {
             std::string text = "price";
             for (int i = 1; i < n; ++i) text += (i % 2 ? " - " : " + ") + std::string("price");
             return "SELECT " + text + " FROM t WHERE id = 2";
         },
         [](int n) { return n % 2 ? std::string("2") : std::string("0"); }, 1, 91, 93},
        {"CASE in THEN",
         [](int n) { return "SELECT " + nest(n, "CASE WHEN id > 0 THEN ", "id", " ELSE 0 END") + " FROM t WHERE id = 1"; },
         [](int) { return std::string("1"); }, 1, 15, 19},
        {"CASE in ELSE",
         [](int n) { return "SELECT " + nest(n, "CASE WHEN id < 0 THEN 0 ELSE ", "id", " END") + " FROM t WHERE id = 1"; },
         [](int) { return std::string("1"); }, 1, 15, 24},
        {"nested calls", [](int n) { return "SELECT " + nest(n, "coalesce(", "id", ", 0)") + " FROM t WHERE id = 1"; },
         [](int) { return std::string("1"); }, 1, 19, 19},
        {"nested scalar subqueries",
         [](int n) { return "SELECT " + nest(n, "(SELECT ", "max(uid) FROM u", ")") + " FROM t WHERE id = 1"; },
         [](int) { return std::string("13"); }, 1, 8, 9},
        {"nested IN subqueries",
         [](int n) {
             return "SELECT id FROM t WHERE id IN " +
                    nest(n, "(SELECT t_id FROM u WHERE t_id IN ", "(SELECT t_id FROM u)", ")") + " ORDER BY id";
         },
         [](int) { return std::string("1 | 3"); }, 1, 8, 12},
    };
    for (const DepthCase& c : cases) {
        int n = c.from;
        for (; n <= c.most + 1; ++n) {
            auto result = run(c.sql(n));
            if (!result) {
                EXPECT_EQ(to_string(result.error()), kDepthRefusal) << c.what << " at " << n;
                break;
            }
            EXPECT_EQ(render(*result), c.rows(n)) << c.what << " at " << n;
        }
        EXPECT_GE(n, c.least) << c.what;
        EXPECT_LE(n, c.most) << c.what;
        // Deeper still: the same refusal.
        auto deeper = run(c.sql(n + 5));
        ASSERT_FALSE(deeper) << c.what;
        EXPECT_EQ(to_string(deeper.error()), kDepthRefusal) << c.what;
    }
}

// Printing a chain flat keeps the nested form's answers: overflow at the
// step where it happens although the total would fit, a NULL swallowing
// what follows, a narrow column overflowing at its width.
TEST_F(SqlRoad, FlatChainsAnswerAsNestedOperatorsDo) {
    const Case cases[] = {
        {"SELECT 9223372036854775807 + id + -5 FROM t WHERE id = 1", "error: sqlite error: integer overflow", ""},
        {"SELECT 9223372036854775807 + -5 + id FROM t WHERE id = 1", "9223372036854775803", "Int64"},
        {"SELECT id + qty + price FROM t WHERE id = 3", "null", "Float64"},
        {"SELECT qty + NULL + 9223372036854775807 + 1 FROM t WHERE id = 1", "null", ""},
        {"SELECT 9223372036854775807 + id + NULL FROM t WHERE id = 1", "error: sqlite error: integer overflow", ""},
        {"SELECT qty * qty * qty * qty * qty * qty * qty * qty * qty * qty FROM t WHERE id = 1",
         "error: sqlite error: integer overflow", ""},
        {"SELECT qty * qty * qty * qty * qty * qty * qty * qty * qty FROM t WHERE id = 1", "1000000000", "Int32"},
        {"SELECT 100 - id - id - id, 100 / id / id / id, 100 % (id + 4) % id FROM t WHERE id = 2", "94,12,0",
         "Int64,Int64,Int64"},
        {"SELECT 100 - (id - (id - id)) FROM t WHERE id = 2", "98", "Int64"},
        {"SELECT (id + id) * id * (id - 1) FROM t WHERE id = 3", "36", "Int64"},
        {"SELECT id / 0 / NULL FROM t WHERE id = 1", "error: sqlite error: division by zero", ""},
        {"SELECT name || '-' || note || '-' || name FROM t JOIN u ON u.t_id = t.id WHERE uid = 12", "fig-dry-fig",
         "Utf8"},
        {"SELECT name || NULL || name FROM t WHERE id = 1", "null", "Utf8"},
        {"SELECT id = 1 OR price > 1 OR NULL, id = 2 AND qty = 3 AND NULL FROM t WHERE id = 3", "null,false",
         "Boolean,Boolean"},
        {"SELECT id > 1 AND id < 3 OR id = 5 AND qty = 1 FROM t ORDER BY id",
         "false | true | false | false | true | false", "Boolean"},
    };
    for (const Case& c : cases) {
        auto result = run(c.sql);
        if (!result) {
            EXPECT_EQ("error: " + to_string(result.error()), c.expected) << c.sql;
            continue;
        }
        EXPECT_EQ(render(*result), c.expected) << c.sql;
        if (*c.types != '\0') {
            EXPECT_EQ(types_of(*result), c.types) << c.sql;
        }
    }
}

}  // namespace
}  // namespace rerazuder::query
