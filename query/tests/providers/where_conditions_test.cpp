#include "query/src/providers/where_conditions.h"

#include <gtest/gtest.h>

#include <string>

#include "query/src/parser/parser.h"
#include "query/tests/providers/condition_text.h"
#include "query/tests/providers/provider_fixture.h"

namespace rerazuder::query::providers {
namespace {

using test::column;
using test::describe;
using test::type;

// id Int64 primary key (1), a Int64 (2), b Int64 (3), price Float64 (4),
// name Bytes (5), d Date32 (6).
core::Schema table_schema(std::vector<core::IndexDef> indexes = {}) {
    core::Schema schema;
    schema.columns = {column(1, "id", type(core::TypeKind::Int64), true), column(2, "a", type(core::TypeKind::Int64)),
                      column(3, "b", type(core::TypeKind::Int64)), column(4, "price", type(core::TypeKind::Float64)),
                      column(5, "name", type(core::TypeKind::Bytes)), column(6, "d", type(core::TypeKind::Date32))};
    schema.indexes = std::move(indexes);
    return schema;
}

core::IndexDef bitmap(std::uint16_t column_id) {
    core::IndexDef index;
    index.name = "bm" + std::to_string(column_id);
    index.column_id = column_id;
    index.kind = core::IndexKind::Bitmap;
    return index;
}

std::string translated(const std::string& where, const core::Schema& schema) {
    auto expr = sql::parse_expression(where);
    EXPECT_TRUE(expr.has_value()) << where;
    if (!expr) return "unparsed";
    return describe(where_to_conditions(*expr, schema));
}

struct Case {
    const char* where;
    const char* expected;
};

TEST(WhereConditionsTest, TranslatesEachShapeOrRefusesTheWholeClause) {
    const core::Schema plain = table_schema();
    const Case cases[] = {
        {"id = 5", "Pk(0000000000000005)"},
        {"5 = id", "Pk(0000000000000005)"},
        {"5 < a", "Range(2,6..MAX)"},
        {"a >= 5", "Range(2,5..MAX)"},
        {"a <= 5", "Range(2,MIN..5)"},
        {"t.a < 5", "Range(2,MIN..4)"},
        {"d > 10", "Range(6,11..MAX)"},
        // A strict comparison against the largest value selects nothing.
        {"a > 9223372036854775807", "Range(2,MAX..MIN)"},
        {"a >= 9223372036854775807", "Range(2,MAX..MAX)"},
        {"price >= 1.5", "RangeF64(4,[1.5..inf])"},
        {"price < 1.5", "RangeF64(4,[-inf..1.5))"},
        {"price > 1.5", "RangeF64(4,(1.5..inf])"},
        {"price >= 1", "none"},
        {"a > 1.5", "none"},
        {"a BETWEEN 1 AND 10 AND b IS NULL", "IsNull(3) Range(2,1..10)"},
        {"price BETWEEN 1.0 AND 2.5", "RangeF64(4,[1..2.5])"},
        {"b IS NOT NULL", "IsNotNull(3)"},
        {"a NOT BETWEEN 1 AND 2", "none"},
        {"a IN (1, 2)", "none"},
        {"a = 1 OR a = 2", "none"},
        {"a = 1", "none"},
        {"a = 1 AND name LIKE 'x%'", "none"},
        {"(id = 1) AND b IS NULL", "none"},
        {"ID = 1", "none"},
        {"id = '5'", "Pk(35)"},
        {"id = TRUE", "Pk(01)"},
        {"a > -5", "none"},
        {"a <> 5", "none"},
        {"a = b", "none"},
        {"1 = 1", "none"},
        {"NOT a = 1", "none"},
        {"nope = 1", "none"},
        {"a > 99999999999999999999", "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(translated(c.where, plain), c.expected) << c.where;
}

TEST(WhereConditionsTest, BitmapIndexesAnswerEqualitiesListsAndOrChains) {
    const core::Schema indexed = table_schema({bitmap(1), bitmap(2)});
    const Case cases[] = {
        {"id = 5", "BitmapEq(1,0000000000000005)"},
        {"a IN (1, 2, 2)", "BitmapIn(2,[0000000000000001,0000000000000002,0000000000000002])"},
        {"a NOT IN (1)", "none"},
        {"a IN (1, b)", "none"},
        {"b IN (1)", "none"},
        {"a = 1 OR a = 2 OR 3 = a", "BitmapIn(2,[0000000000000003,0000000000000002,0000000000000001])"},
        {"a = 1 OR id = 2", "none"},
        {"a = 1 OR a > 2", "none"},
        {"a = 1 AND b IS NULL", "IsNull(3) BitmapEq(2,0000000000000001)"},
    };
    for (const Case& c : cases) EXPECT_EQ(translated(c.where, indexed), c.expected) << c.where;
}

TEST(WhereConditionsTest, LiteralsAreReadAsWritten) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"5", "Int64 5"},         {"+7", "none"},      {"1.5", "Float64 1.5"},  {"1e3", "Float64 1000"},
        {"'abc'", "Bytes abc"},   {"TRUE", "Bool true"},  {"NULL", "none"},        {"-5", "none"},
        {"x", "none"},            {"CAST(5 AS INT)", "none"},
    };
    for (const auto& c : cases) {
        auto expr = sql::parse_expression(c.text);
        ASSERT_TRUE(expr.has_value()) << c.text;
        auto value = literal_to_value(*expr);
        std::string got = "none";
        if (value) {
            switch (value->kind()) {
                case core::ValueKind::Int64:
                    got = "Int64 " + std::to_string(value->as_int64());
                    break;
                case core::ValueKind::Float64:
                    got = fmt::format("Float64 {}", value->as_float64());
                    break;
                case core::ValueKind::Bytes:
                    got = "Bytes " + test::as_text(value->as_bytes());
                    break;
                case core::ValueKind::Bool:
                    got = value->as_bool() ? "Bool true" : "Bool false";
                    break;
                default:
                    got = "other";
            }
        }
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

}  // namespace
}  // namespace rerazuder::query::providers
