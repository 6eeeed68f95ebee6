// The typing rules: literal numbers, bind-time conversions, the common type
// of mixed operands and CAST targets.

#include <gtest/gtest.h>

#include "query/src/binder/type_rules.h"
#include "query/src/parser/parser.h"

namespace rerazuder::query::test {
namespace {

using binder::common_type;
using binder::convert_literal;
using plan::DataType;
using plan::Value;

TEST(TypeRules, NumberLiterals) {
    auto min = binder::number_literal("9223372036854775808", true);
    EXPECT_EQ(min.type, DataType::int64());
    EXPECT_EQ(std::get<std::int64_t>(std::get<plan::Literal>(min.node).value.v), INT64_MIN);
    EXPECT_EQ(binder::number_literal("9223372036854775808", false).type, DataType::float64());
    EXPECT_EQ(binder::number_literal("1e3", false).type, DataType::float64());
    EXPECT_EQ(binder::number_literal("10", false).type, DataType::int64());
}

TEST(TypeRules, LiteralConversions) {
    struct Case {
        Value value;
        DataType from;
        DataType to;
        std::optional<Value> expected;
    };
    auto decimal = [](const char* text, int p, int s) {
        return *binder::decimal_value(text, static_cast<std::uint8_t>(p), static_cast<std::int8_t>(s));
    };
    const Case cases[] = {
        {Value{std::string("5")}, DataType::utf8(), DataType::int64(), Value{std::int64_t{5}}},
        {Value{std::string("5.0")}, DataType::utf8(), DataType::int64(), std::nullopt},
        {Value{std::string("abc")}, DataType::utf8(), DataType::float64(), std::nullopt},
        {Value{std::string("TRUE")}, DataType::utf8(), DataType::boolean(), Value{std::int64_t{1}}},
        {Value{std::string("2024-02-29")}, DataType::utf8(), DataType::date32(), Value{std::int64_t{19782}}},
        {Value{std::string("2023-02-29")}, DataType::utf8(), DataType::date32(), std::nullopt},
        {Value{std::string("1970-01-01 00:00:01.5")}, DataType::utf8(), DataType::timestamp_ns(),
         Value{std::int64_t{1'500'000'000}}},
        {Value{std::int64_t{1}}, DataType::int64(), DataType::float64(), Value{1.0}},
        {Value{std::int64_t{(1LL << 53) + 1}}, DataType::int64(), DataType::float64(), std::nullopt},
        {Value{std::int64_t{300}}, DataType::int64(), DataType::int8(), std::nullopt},
        {Value{std::int64_t{-1}}, DataType::int64(), DataType::uint32(), std::nullopt},
        {Value{2.0}, DataType::float64(), DataType::int32(), Value{std::int64_t{2}}},
        {Value{1.5}, DataType::float64(), DataType::int32(), std::nullopt},
        {Value{1.5}, DataType::float64(), DataType::decimal128(10, 2), decimal("1.50", 10, 2)},
        {Value{std::string("12.345")}, DataType::utf8(), DataType::decimal128(10, 2), std::nullopt},
        {Value{std::string("-12.30")}, DataType::utf8(), DataType::decimal128(10, 2), decimal("-12.3", 10, 2)},
        {Value{std::int64_t{10}}, DataType::int64(), DataType::decimal128(2, 1), std::nullopt},
        {Value{std::int64_t{9}}, DataType::int64(), DataType::decimal128(2, 1), decimal("9.0", 2, 1)},
        {decimal("1.5", 10, 1), DataType::decimal128(10, 1), DataType::decimal128(12, 3), decimal("1.500", 12, 3)},
        {Value{}, DataType::null(), DataType::utf8(), Value{}},
        {Value{std::string("00112233-4455-6677-8899-aabbccddeeff")}, DataType::utf8(), DataType::fixed_size_binary(16),
         Value{plan::Blob{std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16)}}},
        {Value{std::string("0011-2233")}, DataType::utf8(), DataType::fixed_size_binary(16), std::nullopt},
        {Value{plan::Blob{std::string(16, 'x')}}, DataType::binary(), DataType::fixed_size_binary(16),
         Value{plan::Blob{std::string(16, 'x')}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to.to_string());
        EXPECT_EQ(convert_literal(c.value, c.from, c.to), c.expected);
    }
    // Byte order is numeric order.
    EXPECT_LT(std::get<plan::Blob>(decimal("-2", 10, 0).v).bytes, std::get<plan::Blob>(decimal("-1", 10, 0).v).bytes);
    EXPECT_LT(std::get<plan::Blob>(decimal("-1", 10, 0).v).bytes, std::get<plan::Blob>(decimal("0", 10, 0).v).bytes);
    EXPECT_LT(std::get<plan::Blob>(decimal("0", 10, 0).v).bytes, std::get<plan::Blob>(decimal("7", 10, 0).v).bytes);
}

TEST(TypeRules, CommonTypes) {
    EXPECT_EQ(common_type(DataType::uint32(), DataType::int8()), DataType::int64());
    EXPECT_EQ(common_type(DataType::int16(), DataType::int32()), DataType::int32());
    EXPECT_EQ(common_type(DataType::int32(), DataType::float32()), DataType::float64());
    EXPECT_EQ(common_type(DataType::decimal128(10, 2), DataType::decimal128(5, 4)), DataType::decimal128(12, 4));
    EXPECT_EQ(common_type(DataType::utf8(), DataType::int32()), DataType::int32());
    EXPECT_EQ(common_type(DataType::null(), DataType::date32()), DataType::date32());
    EXPECT_EQ(common_type(DataType::boolean(), DataType::int64()), std::nullopt);
    EXPECT_EQ(common_type(DataType::date32(), DataType::timestamp_ns()), std::nullopt);
    EXPECT_EQ(common_type(DataType::binary(), DataType::utf8()), std::nullopt);
    EXPECT_EQ(binder::arithmetic_type(DataType::float32(), DataType::float32()), DataType::float32());
    EXPECT_EQ(binder::arithmetic_type(DataType::uint8(), DataType::uint8()), DataType::int16());
    EXPECT_EQ(binder::arithmetic_type(DataType::decimal128(10, 2), DataType::int64()), std::nullopt);
}

TEST(TypeRules, CastTargets) {
    struct Case {
        const char* type;
        std::optional<DataType> expected;
    };
    const Case cases[] = {
        {"BOOL", DataType::boolean()},
        {"TINYINT", DataType::int8()},
        {"INT2", DataType::int16()},
        {"INTEGER", DataType::int32()},
        {"INT UNSIGNED", DataType::uint32()},
        {"BIGINT UNSIGNED", DataType::uint64()},
        {"INT8", DataType::int64()},
        {"FLOAT4", DataType::float32()},
        {"DOUBLE PRECISION", DataType::float64()},
        {"FLOAT", DataType::float64()},
        {"NUMERIC", DataType::decimal128(38, 10)},
        {"DECIMAL(7)", DataType::decimal128(7, 0)},
        {"DECIMAL(7, 3)", DataType::decimal128(7, 3)},
        {"VARCHAR(10)", DataType::utf8()},
        {"CHARACTER VARYING", DataType::utf8()},
        {"STRING", DataType::utf8()},
        {"BYTEA", DataType::binary()},
        {"VARBINARY", DataType::binary()},
        {"DATE", DataType::date32()},
        {"TIMESTAMP", DataType::timestamp_ns()},
        {"TIMESTAMP WITH TIME ZONE", std::nullopt},
        {"DECIMAL(3, 5)", std::nullopt},
        {"UUID", std::nullopt},
        {"INT[]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto parsed = sql::parse_expression(std::string("CAST(x AS ") + c.type + ")");
        ASSERT_TRUE(parsed);
        auto target = binder::cast_target(parsed->as<sql::Cast>()->type);
        if (c.expected) {
            ASSERT_TRUE(target) << to_string(target.error());
            EXPECT_EQ(*target, *c.expected);
        } else {
            ASSERT_FALSE(target);
            EXPECT_EQ(target.error().text().rfind("unsupported CAST target ", 0), 0u) << target.error().text();
        }
    }
}

}  // namespace
}  // namespace rerazuder::query::test
