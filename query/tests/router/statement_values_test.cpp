// The router's small pure decisions: the routing-keyword gate, the class of
// a lone ROLLBACK, names, literal values and their fit to column types.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/include/values.h"
#include "core/include/database/catalog_access.h"
#include "query/src/parser/parser.h"
#include "query/src/router/name_resolution.h"
#include "query/src/router/parsed_statement.h"
#include "query/src/router/session_isolation.h"
#include "query/src/router/sql_values.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {
namespace {

using core::TypeId;
using core::TypeKind;
using core::Value;

Value text(const std::string& s) { return Value::bytes(std::vector<std::uint8_t>(s.begin(), s.end())); }

// The value's debug form, or "error: " + the error's text.
std::string shown(const QueryResult<Value>& value) {
    return value ? core::value_debug(*value) : "error: " + to_string(value.error());
}

TEST(RoutingKeywordGate, OnlyTheFirstWordDecides) {
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"  \n\t ", false},
        {"-- only a comment", false},
        {"(SELECT 1)", false},
        {"SELECT 1", false},
        {"WITH x AS (SELECT 1) SELECT * FROM x", false},
        {"SET x = 1", false},
        {"END", false},
        {"inserts INTO t", false},
        {"ins", false},
        {"upsert", false},
        {"InSeRt INTO t VALUES (1)", true},
        {"-- first\nUPDATE t SET a = 1", true},
        {"/* block */ delete FROM t", true},
        {"\"insert\" INTO t", true},
        {"savepoint a", true},
        {"INSERT INTO t VALUES ('unterminated", false},
        // Words ended by what may follow a keyword, and words that only
        // begin like one.
        {"select(1)", false},
        {"\r\n\fSELECT\v1", false},
        {"SELECT", false},
        {"selectinsert", false},
        {"insert_x INTO t", false},
        {"insert2", false},
        {"update$ x", false},
        {"insert\xC3\xA9 INTO t", false},
        {"DELETE(", true},
        {"\tREPLACE INTO t VALUES (1)", true},
        {"vacuum", true},
        {"commit;", true},
        {"TRUNCATE\nt", true},
        {"\v\fBEGIN", true},
        {"Select 'unterminated", false},
    };
    for (const auto& [text, routed] : cases) EXPECT_EQ(classify_statement_keyword(text), routed) << text;
}

TEST(RoutingKeywordGate, AGatedTextIsNeverParsed) {
    const std::uint64_t before = sql::parse_sql_calls();
    ParsedStatement statement("SELECT FROM WHERE (");
    EXPECT_EQ(statement.routed_kind(), StatementKind::Unparsed);
    EXPECT_EQ(transaction_class(statement), TransactionClass::Other);
    EXPECT_EQ(sql::parse_sql_calls(), before);
}

TEST(TransactionClassOfAText, OnlyALoneRollbackCounts) {
    const std::pair<const char*, TransactionClass> cases[] = {
        {"ROLLBACK", TransactionClass::Rollback},
        {"rollback work;", TransactionClass::Rollback},
        {"ROLLBACK TO SAVEPOINT s1", TransactionClass::RollbackToSavepoint},
        {"ROLLBACK TO s1", TransactionClass::RollbackToSavepoint},
        {"ROLLBACK; ROLLBACK", TransactionClass::Other},
        {"ROLLBACK TO", TransactionClass::Other},
        {"COMMIT", TransactionClass::Other},
    };
    for (const auto& [text, expected] : cases) {
        ParsedStatement statement(text);
        EXPECT_EQ(transaction_class(statement), expected) << text;
        // The value keeps its parse: asking again costs nothing.
        const std::uint64_t before = sql::parse_sql_calls();
        (void)statement.kind();
        EXPECT_EQ(sql::parse_sql_calls(), before) << text;
    }
}

TEST(Names, IdentifiersSavepointsAndObjectNames) {
    const std::pair<const char*, const char*> identifiers[] = {
        {"  \"users\" ;; ", "users"},
        {"\"\"", ""},
        {"`t`", "t"},
        {";", "error: schema error: missing identifier"},
    };
    for (const auto& [input, expected] : identifiers) {
        auto read = expect_identifier(input);
        EXPECT_EQ(read ? std::string(*read) : "error: " + to_string(read.error()), expected) << input;
    }
    EXPECT_EQ(savepoint_name(sql::Ident{"Alpha", 0}), "alpha");
    EXPECT_EQ(savepoint_name(sql::Ident{"Alpha", '"'}), "Alpha");
    auto statements = sql::parse_sql("INSERT INTO a.b VALUES (1)");
    ASSERT_TRUE(statements);
    auto name = object_name_to_table_name(statements->front().as<sql::Insert>()->table);
    ASSERT_FALSE(name);
    EXPECT_EQ(to_string(name.error()), "schema error: only unqualified object names are supported: a.b");
    statements = sql::parse_sql("INSERT INTO \"My Table\" VALUES (1)");
    ASSERT_TRUE(statements);
    EXPECT_EQ(object_name_to_table_name(statements->front().as<sql::Insert>()->table).value(), "My Table");
}

TEST(InsertValues, ConstantsOnlyEachReadForItsColumn) {
    struct Case {
        const char* expression;
        TypeId type;
        const char* expected;
    };
    const Case cases[] = {
        {"42.5", TypeId(TypeKind::Float32), "Float64(42.5)"},
        {"4.2", TypeId(TypeKind::Int32), "error: schema error: value Float64(4.2) cannot be stored in Int32"},
        {"300", TypeId(TypeKind::Int8), "Int64(300)"},
        {"-9223372036854775807", TypeId(TypeKind::Int64), "Int64(-9223372036854775807)"},
        {"- -3", TypeId(TypeKind::Int64), "Int64(3)"},
        {"-NULL", TypeId(TypeKind::Int64), "error: schema error: unary minus requires a numeric literal"},
        {"-'5'", TypeId(TypeKind::Int64), "error: schema error: value Bytes([53]) cannot be stored in Int64"},
        {"NULL", TypeId::enumeration({"red"}), "Null"},
        {"TRUE", TypeId(TypeKind::Bool), "Bool(true)"},
        {"'hi'", TypeId(TypeKind::Bytes), "Bytes([104, 105])"},
        {"X'4142'", TypeId(TypeKind::Bytes), "Bytes([52, 49, 52, 50])"},
        {"7", TypeId(TypeKind::UInt8), "error: schema error: value Int64(7) cannot be stored in UInt8"},
        {"7", TypeId::decimal128(10, 2),
         "error: schema error: value Int64(7) cannot be stored in Decimal128 { precision: 10, scale: 2 }"},
        {"'red'", TypeId::enumeration({"red", "green"}), "Bytes([114, 101, 100])"},
        {"'Red'", TypeId::enumeration({"red", "green"}),
         "error: schema error: 'Red' is not a valid ENUM variant (allowed: [\"red\", \"green\"])"},
        {"(5)", TypeId(TypeKind::Int64), "error: schema error: INSERT values must be literals, got (5)"},
        {"+5", TypeId(TypeKind::Int64), "error: schema error: INSERT values must be literals, got +5"},
        {"CAST(5 AS INT)", TypeId(TypeKind::Int64),
         "error: schema error: INSERT values must be literals, got CAST(5 AS INT)"},
        {"x + 1", TypeId(TypeKind::Int64), "error: schema error: INSERT values must be literals, got x + 1"},
    };
    for (const Case& c : cases) {
        auto expression = sql::parse_expression(c.expression);
        ASSERT_TRUE(expression) << c.expression;
        EXPECT_EQ(shown(evaluate_insert_value(*expression, c.type)), c.expected) << c.expression;
    }
}

TEST(InsertValues, NumbersBeyondInt64AndSignedZero) {
    auto big = sql::parse_expression("9223372036854775808");
    ASSERT_TRUE(big);
    const std::string refused = shown(evaluate_insert_value(*big, TypeId(TypeKind::Int64)));
    EXPECT_TRUE(refused.starts_with("error: schema error: invalid integer literal 9223372036854775808: ")) << refused;
    auto as_float = evaluate_insert_value(*big, TypeId(TypeKind::Float64));
    ASSERT_TRUE(as_float);
    EXPECT_EQ(as_float->as_float64(), 9223372036854775808.0);
    // An integer into a float column becomes the nearest double.
    auto whole = sql::parse_expression("42");
    ASSERT_TRUE(whole);
    auto widened = evaluate_insert_value(*whole, TypeId(TypeKind::Float32));
    ASSERT_TRUE(widened);
    ASSERT_EQ(widened->kind(), core::ValueKind::Float64);
    EXPECT_EQ(widened->as_float64(), 42.0);
    auto zero = sql::parse_expression("-0.0");
    ASSERT_TRUE(zero);
    auto negative_zero = evaluate_insert_value(*zero, TypeId(TypeKind::Float64));
    ASSERT_TRUE(negative_zero);
    EXPECT_TRUE(std::signbit(negative_zero->as_float64()));
}

TEST(ColumnCoercion, EmbeddingTextIsAJsonArrayOfNumbers) {
    auto vector = coerce_value_to_column(text("[1, 2.5, -3]"), TypeId::embedding(3));
    ASSERT_TRUE(vector) << to_string(vector.error());
    EXPECT_EQ(vector->as_embedding(), (std::vector<float>{1.0f, 2.5f, -3.0f}));
    const std::string refused = shown(coerce_value_to_column(text("[1, 2"), TypeId::embedding(3)));
    EXPECT_TRUE(refused.starts_with("error: schema error: invalid embedding JSON: ")) << refused;
    EXPECT_EQ(shown(coerce_value_to_column(Value::null(), TypeId::embedding(3))), "Null");
    EXPECT_EQ(shown(coerce_value_to_column(Value::boolean(true), TypeId(TypeKind::Int64))),
              "error: schema error: value Bool(true) cannot be stored in Int64");
}

TEST(PreparedStatementNames, PrepareAddsAndDeallocateRemovesLowerCaseNames) {
    SqlSession session;
    const char* texts[] = {"PREPARE Q1 AS SELECT 1", "  prepare q2(int) AS SELECT $1", "PREPARE \"Q3\" AS SELECT 1",
                           "PREPARE\tq4 AS SELECT 1", "DEALLOCATE Q1", "DEALLOCATE PREPARE q2", "SELECT 1"};
    for (const char* text : texts) track_prepared_statement_name(session, text);
    EXPECT_EQ(session.prepared_statement_names, (std::set<std::string>{"q2", "q3"}));
}

TEST(IsolationLevels, TheTransactionsLevelWinsOverTheSessionDefault) {
    SqlSession session;
    EXPECT_EQ(commit_isolation_and_read_tables(session).code, kIsolationRepeatableRead);
    set_isolation_level(session, kIsolationSerializable, true);
    EXPECT_EQ(commit_isolation_and_read_tables(session).code, kIsolationSerializable);
    set_isolation_level(session, kIsolationReadCommitted, false);
    session.transaction.read_set = {"b", "a"};
    const CommitIsolation isolation = commit_isolation_and_read_tables(session);
    EXPECT_EQ(isolation.code, kIsolationReadCommitted);
    EXPECT_EQ(isolation.read_tables, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace rerazuder::query
