#include <pthread.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "query/src/parser/parser.h"
#include "query/src/parser/printer.h"
#include "query/src/runtime/stack_budget.h"

namespace rerazuder::query::sql {
namespace {

std::string error_of(std::string_view sql) {
    auto parsed = parse_sql(sql);
    return parsed ? "parsed" : parsed.error().to_string();
}

TEST(SqlParseErrorTest, MessagesNameWhatWasExpectedAndWhere) {
    struct Case {
        const char* sql;
        const char* error;
    };
    const Case cases[] = {
        {"SELECT FROM t", "expected an expression, found FROM at line 1, column 8"},
        {"SELECT a FROM", "expected an identifier, found end of input at line 1, column 14"},
        {"SELECT (1", "expected ), found end of input at line 1, column 10"},
        {"SELECT 1 2", "expected end of statement, found 2 at line 1, column 10"},
        {"SELECT 1;\nFOO", "expected a statement, found FOO at line 2, column 1"},
        {"INSERT INTO t VALUES (1", "expected ), found end of input at line 1, column 24"},
        {"CREATE TABLE t", "expected a column list or AS query, found end of input at line 1, column 15"},
        {"CREATE WIDGET w", "expected an object type after CREATE, found WIDGET at line 1, column 8"},
        {"SELECT a IS 5", "expected NULL, TRUE, FALSE, UNKNOWN or DISTINCT FROM after IS, found 5 at line 1, column 13"},
        {"SELECT CASE END", "expected an expression, found END at line 1, column 13"},
        {"DROP THING x", "expected an object type after DROP, found THING at line 1, column 6"},
        {"SELECT 'open", "unterminated string literal at line 1, column 8"},
        {"SELECT /* open", "unterminated block comment at line 1, column 8"},
        {"SELECT \"open", "unterminated quoted identifier, expected \" at line 1, column 8"},
        {"CREATE TRIGGER t AFTER INSERT ON x BEGIN SELECT 1", "expected ; or END in the trigger body, found end of input at line 1, column 50"},
        {"SELECT x[1", "expected ], found end of input at line 1, column 11"},
        {"DELETE t AS x FROM t", "expected table names before FROM at line 1, column 8"},
        {"DELETE f(1) FROM t", "expected table names before FROM at line 1, column 8"},
        {"REFRESH MATERIALIZED VIEW", "expected an identifier, found end of input at line 1, column 26"},
        {"REFRESH VIEW v", "expected MATERIALIZED, found VIEW at line 1, column 9"},
        {"CREATE TABLE t (a INT GENERATED ALWAYS AS b)", "expected (, found b at line 1, column 43"},
        {"CREATE TABLE t (a INT GENERATED SOMETIMES AS (1))", "expected BY, found SOMETIMES at line 1, column 33"},
        {"CREATE TABLE t (a INT COMMENT c)", "expected a string literal, found c at line 1, column 31"},
        {"SET SESSION CHARACTERISTICS TRANSACTION READ ONLY", "expected AS, found TRANSACTION at line 1, column 29"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(c.sql), c.error) << c.sql;
    }
}

TEST(SqlParseErrorTest, DeepNestingIsAnErrorNotACrash) {
    const std::string parens = std::string(5000, '(') + "1" + std::string(5000, ')');
    EXPECT_NE(error_of("SELECT " + parens).find("nested too deeply"), std::string::npos);

    std::string subqueries = "SELECT 1";
    for (int i = 0; i < 300; ++i) {
        subqueries = "SELECT * FROM (" + subqueries + ") AS t";
    }
    EXPECT_NE(error_of(subqueries).find("nested too deeply"), std::string::npos);

    std::string minus_signs;
    for (int i = 0; i < 3000; ++i) {
        minus_signs += "- ";
    }
    EXPECT_NE(error_of("SELECT " + minus_signs + "1").find("nested too deeply"), std::string::npos);
    std::string explains;
    for (int i = 0; i < 500; ++i) {
        explains += "EXPLAIN ";
    }
    EXPECT_NE(error_of(explains + "SELECT 1").find("nested too deeply"), std::string::npos);
    std::string arrays = "SELECT CAST(a AS INT";
    for (int i = 0; i < 2000; ++i) {
        arrays += "[]";
    }
    EXPECT_NE(error_of(arrays + ")").find("nested too deeply"), std::string::npos);
}

// Runs `body` on a thread with a stack of `bytes`, by default a statement's.
void on_statement_stack(const std::function<void()>& body, std::size_t bytes = kSqlThreadStackBytes) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
}

// On a statement's stack the nesting limit, not the stack, stops each
// construct, in every build, and the message names that limit.
TEST(SqlParseErrorTest, TheNestingLimitHoldsOnAStatementsStack) {
    struct Construct {
        const char* open;
        const char* close;
    };
    const Construct constructs[] = {
        {"(", ")"}, {"abs(", ")"}, {"CAST(", " AS INT)"}, {"(SELECT ", ")"}, {"- ", ""}, {"NOT ", ""},
    };
    on_statement_stack([&] {
        for (const Construct& c : constructs) {
            SCOPED_TRACE(c.open);
            std::string open = "SELECT ";
            std::string close;
            std::string refusal;
            for (std::size_t levels = 1; levels <= 2 * kMaxNestingDepth && refusal.empty(); ++levels) {
                open += c.open;
                close += c.close;
                const std::string error = error_of(open + "1" + close);
                if (error != "parsed") refusal = error;
            }
            EXPECT_NE(refusal.find("nested too deeply (limit 100 levels)"), std::string::npos) << refusal;
        }
    });
    // On a thread too small for that, the parse stops before the stack's
    // end and says so.
    on_statement_stack(
        [] {
            const std::string deep = "SELECT " + std::string(kMaxNestingDepth - 2, '(') + "1" +
                                     std::string(kMaxNestingDepth - 2, ')');
            EXPECT_NE(error_of(deep).find("nested too deeply (the stack ran out at "), std::string::npos)
                << error_of(deep);
        },
        kParseStackReserveBytes + kParseStackReserveBytes / 4);
}

TEST(SqlParseErrorTest, LongOperatorChainsHaveABoundedTreeDepth) {
    // Within the limit a long chain parses and prints; far beyond it the
    // parse fails rather than building a tree too deep to walk.
    std::string moderate = "SELECT 1";
    for (int i = 0; i < 500; ++i) {
        moderate += " + 1";
    }
    auto parsed = parse_sql(moderate);
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_EQ(to_sql(parsed->front()), moderate);

    std::string huge = "SELECT 1";
    for (int i = 0; i < 100000; ++i) {
        huge += " OR 1";
    }
    EXPECT_NE(error_of(huge).find("nested too deeply"), std::string::npos);
}

TEST(SqlParseErrorTest, WideInputsParseInOnePass) {
    // A long flat list and a long batch: no nesting, so no limit applies.
    std::string values = "INSERT INTO t VALUES (0)";
    for (int i = 1; i < 20000; ++i) {
        values += ", (" + std::to_string(i) + ")";
    }
    auto parsed = parse_sql(values);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->front().as<Insert>()->source->get().body->as<Values>()->rows.size(), 20000u);

    std::string batch;
    for (int i = 0; i < 5000; ++i) {
        batch += "SELECT " + std::to_string(i) + ";";
    }
    auto statements = parse_sql(batch);
    ASSERT_TRUE(statements);
    EXPECT_EQ(statements->size(), 5000u);
}

TEST(SqlParseErrorTest, EachStatementParsesOnItsOwn) {
    const auto results = parse_sql_each("SELECT 1; SELECT FROM; SELECT (2;  SELECT 3");
    ASSERT_EQ(results.size(), 4u);
    EXPECT_TRUE(results[0]);
    EXPECT_FALSE(results[1]);
    EXPECT_FALSE(results[2]);
    ASSERT_TRUE(results[3]);
    EXPECT_EQ(to_sql(*results[3]), "SELECT 3");
}

}  // namespace
}  // namespace rerazuder::query::sql
