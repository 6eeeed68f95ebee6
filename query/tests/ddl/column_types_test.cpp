/*
 * Feeds type spellings through the parser and then through sql_type_to_type_id, and compares
 * either the mapped type's debug text or the refusal's text. Because both outcomes become one
 * string, accepted and refused spellings share a single table. A spelling close to a supported
 * one, such as FLOAT4 beside FLOAT8, has to be refused rather than mapped.
 */
#include "query/src/ddl/column_types.h"

#include <gtest/gtest.h>

#include "query/src/ddl/column_options.h"
#include "query/tests/ddl/ddl_test_support.h"

namespace rerazuder::query::ddl {
namespace {

// The type of the one column of CREATE TABLE t (c {type}): its debug text,
// or the refusal.
std::string column_type(const std::string& type) {
    const sql::CreateTable create = test::create_table("CREATE TABLE t (c " + type + ")");
    // Neither front() nor the dereference below is valid without a column that has a type.
    if (create.columns.size() != 1 || !create.columns.front().data_type) return "no column";
    auto mapped = sql_type_to_type_id(*create.columns.front().data_type);
    return mapped ? mapped->debug() : to_string(mapped.error());
}

TEST(SqlColumnTypes, TypeWordsKeepTheirMeaningAsWritten) {
    // DECIMAL(10, 4) and bare NUMERIC both give precision 38 and scale 2, and lengths such as 255
    // are dropped. ENUM keeps its labels in order but not the number in 'large' = 2. Refusals show
    // the type in lower case.
    const std::pair<const char*, const char*> cases[] = {
        {"INT", "Int64"},
        {"BIGINT(20)", "Int64"},
        {"int8", "Int64"},
        {"SMALLINT", "Int64"},
        {"DOUBLE PRECISION", "Float64"},
        {"real", "Float64"},
        {"FLOAT8", "Float64"},
        {"VARCHAR(255)", "Bytes"},
        {"CHARACTER VARYING(20)", "Bytes"},
        {"TEXT", "Bytes"},
        {"BYTEA", "Bytes"},
        {"boolean", "Bool"},
        {"DATE", "Date32"},
        {"TIME", "Time64"},
        {"DATETIME", "TimestampNanos"},
        {"TIMESTAMP", "TimestampNanos"},
        {"INTERVAL", "Interval"},
        {"UUID", "Uuid"},
        {"JSONB", "Json"},
        {"LIST", "Array { element_type: 0 }"},
        {"ARRAY", "Array { element_type: 0 }"},
        {"DECIMAL(10, 4)", "Decimal128 { precision: 38, scale: 2 }"},
        {"NUMERIC", "Decimal128 { precision: 38, scale: 2 }"},
        {"ENUM('a')", "Enum { variants: [\"a\"] }"},
        {"ENUM('small', 'large' = 2)", "Enum { variants: [\"small\", \"large\"] }"},
        // No word is taken for a near one.
        {"FLOAT4", "schema error: unsupported column type: float4"},
        {"CHAR(10)", "schema error: unsupported column type: char"},
        {"TIMESTAMP WITH TIME ZONE", "schema error: unsupported column type: timestamp with time zone"},
        {"INT UNSIGNED", "schema error: unsupported column type: int unsigned"},
        {"INT[]", "schema error: unsupported column type: int[]"},
        {"ARRAY<INT>", "schema error: unsupported column type: array<int>"},
        {"INT32", "schema error: unsupported column type: int32"},
        {"my_type", "schema error: unsupported column type: my_type"},
    };
    for (const auto& [type, expected] : cases) EXPECT_EQ(column_type(type), expected) << type;
}

}  // namespace
}  // namespace rerazuder::query::ddl
