// The four argument readers over the argument types, as case tables.

#include "query/src/functions/argument_readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace rerazuder::query::functions {
namespace {

struct Call {
    std::vector<SqlArg> values;
    TypeConstant types;
    Call(std::vector<SqlArg> v, std::vector<TypeCode> codes) : values(std::move(v)) {
        std::vector<ArgumentType> entries;
        for (TypeCode code : codes) entries.push_back({code, false});
        types = TypeConstant::of(entries);
    }
    RowArguments row() const { return RowArguments{values, types}; }
};

Call one(SqlArg value, TypeCode code) { return Call({value}, {code}); }

TEST(ArgumentReaders, Integers) {
    struct Case {
        SqlArg value;
        TypeCode code;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {SqlArg::float64(1e30), TypeCode::Float64, std::numeric_limits<std::int64_t>::max()},
        {SqlArg::float64(-1e30), TypeCode::Float64, std::numeric_limits<std::int64_t>::min()},
        {SqlArg::float64(std::nan("")), TypeCode::Float64, 0},
        {SqlArg::float64(-2.7), TypeCode::Float64, -2},
        {SqlArg::text("42"), TypeCode::Utf8, 42},
        {SqlArg::text("+42"), TypeCode::Utf8, 42},
        {SqlArg::text(" 42"), TypeCode::Utf8, 42},
        {SqlArg::text("4.2"), TypeCode::Utf8, std::nullopt},
        {SqlArg::text("+"), TypeCode::Utf8, std::nullopt},
        {SqlArg::text(""), TypeCode::Utf8, std::nullopt},
        {SqlArg::text("99999999999999999999"), TypeCode::Utf8, std::nullopt},
        {SqlArg::int64(7), TypeCode::UInt32, 7},
        {SqlArg::int64(1), TypeCode::Boolean, std::nullopt},
        {SqlArg::int64(3), TypeCode::Date32, std::nullopt},
        {SqlArg::blob("ab"), TypeCode::Binary, std::nullopt},
        {SqlArg::null(), TypeCode::Int64, std::nullopt},
        // Not carried as its type says: the value cannot be read.
        {SqlArg::text("5"), TypeCode::Int64, std::nullopt},
    };
    for (const Case& c : cases) {
        const Call call = one(c.value, c.code);
        EXPECT_EQ(arg_as_i64(call.row(), 0), c.expected) << type_code_name(c.code);
    }
}

TEST(ArgumentReaders, FloatsTextAndTruth) {
    EXPECT_EQ(arg_as_f64(one(SqlArg::text("1e3"), TypeCode::Utf8).row(), 0), 1000.0);
    EXPECT_TRUE(std::isnan(*arg_as_f64(one(SqlArg::text("NaN"), TypeCode::Utf8).row(), 0)));
    EXPECT_EQ(arg_as_f64(one(SqlArg::text("abc"), TypeCode::Utf8).row(), 0), std::nullopt);
    EXPECT_EQ(arg_as_f64(one(SqlArg::int64(3), TypeCode::Int16).row(), 0), 3.0);
    EXPECT_EQ(arg_as_f64(one(SqlArg::int64(1), TypeCode::Boolean).row(), 0), std::nullopt);

    EXPECT_EQ(arg_as_text(one(SqlArg::blob(std::string(16, '\0')), TypeCode::Decimal128).row(), 0), "");
    EXPECT_EQ(arg_as_text(one(SqlArg::null(), TypeCode::Decimal128).row(), 0), std::nullopt);
    EXPECT_EQ(arg_as_text(one(SqlArg::int64(1), TypeCode::Boolean).row(), 0), "1");
    EXPECT_EQ(arg_as_text(one(SqlArg::float64(0.5), TypeCode::Float64).row(), 0), "0.5");
    EXPECT_EQ(arg_as_text(one(SqlArg::int64(0), TypeCode::Date32).row(), 0), "1970-01-01");
    EXPECT_EQ(arg_as_text(one(SqlArg::int64(1'500'000'000), TypeCode::Timestamp).row(), 0), "1970-01-01 00:00:01");
    EXPECT_EQ(arg_as_text(one(SqlArg::blob("a\xff"), TypeCode::Binary).row(), 0), "a\xEF\xBF\xBD");

    struct Truth {
        SqlArg value;
        TypeCode code;
        bool expected;
    };
    const Truth truths[] = {
        {SqlArg::float64(0.0), TypeCode::Float64, false},
        {SqlArg::float64(std::nan("")), TypeCode::Float64, true},
        {SqlArg::float64(-0.0), TypeCode::Float64, false},
        {SqlArg::text("0.5"), TypeCode::Utf8, true},
        {SqlArg::text("true"), TypeCode::Utf8, false},
        {SqlArg::int64(1), TypeCode::Boolean, true},
        {SqlArg::int64(0), TypeCode::Boolean, false},
        {SqlArg::blob("x"), TypeCode::Binary, false},
        {SqlArg::null(), TypeCode::Int64, false},
    };
    for (const Truth& t : truths) EXPECT_EQ(arg_as_bool(one(t.value, t.code).row(), 0), t.expected);
}

// Text reads as a number once trimmed of Unicode white space, and only whole.
TEST(ArgumentReaders, TrimmedTextReadsAsANumber) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> integer;
        std::optional<double> real;
    };
    const Case cases[] = {
        {" 42 ", 42, 42.0},
        {"\xC2\xA0" "7\xE3\x80\x80", 7, 7.0},
        {"+7", 7, 7.0},
        {"42abc", std::nullopt, std::nullopt},
        {"1 2", std::nullopt, std::nullopt},
        {"   ", std::nullopt, std::nullopt},
        {"--5", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, 1000.0},
        {"1.0", std::nullopt, 1.0},
        {"9223372036854775807", 9223372036854775807, 9223372036854775807.0},
        {"9223372036854775808", std::nullopt, 9223372036854775808.0},
        {"1e999", std::nullopt, std::numeric_limits<double>::infinity()},
        {"-inf", std::nullopt, -std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        const Call call = one(SqlArg::text(c.text), TypeCode::Utf8);
        EXPECT_EQ(arg_as_i64(call.row(), 0), c.integer) << c.text;
        EXPECT_EQ(arg_as_f64(call.row(), 0), c.real) << c.text;
    }
}

TEST(ArgumentReaders, BytesAreABinarysOwnOrTheTextForm) {
    EXPECT_EQ(scalar_to_bytes(SqlArg::blob("a\xff" "b"), TypeCode::Binary), "a\xff" "b");
    EXPECT_EQ(scalar_to_text(SqlArg::blob("a\xff" "b"), TypeCode::Binary), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(scalar_to_bytes(SqlArg::float64(0.5), TypeCode::Float64), "0.5");
    EXPECT_EQ(scalar_to_bytes(SqlArg::float64(static_cast<double>(0.1F)), TypeCode::Float32), "0.1");
    EXPECT_EQ(scalar_to_bytes(SqlArg::blob(std::string(16, '\x01')), TypeCode::FixedSizeBinary), "");
    EXPECT_EQ(scalar_to_bytes(SqlArg::null(), TypeCode::Binary), "");
    EXPECT_EQ(scalar_to_bytes(SqlArg::int64(-128), TypeCode::Int8), "-128");
}

TEST(ArgumentReaders, AnArgumentBeyondTheCallGivesNoValue) {
    const Call call({SqlArg::int64(1), SqlArg::int64(2)}, {TypeCode::Int64, TypeCode::Int64});
    EXPECT_EQ(arg_as_i64(call.row(), 3), std::nullopt);
    EXPECT_EQ(arg_as_f64(call.row(), 2), std::nullopt);
    EXPECT_EQ(arg_as_text(call.row(), 2), std::nullopt);
    EXPECT_FALSE(arg_as_bool(call.row(), 2));
    EXPECT_EQ(arg_as_i64(call.row(), 1), 2);
}

}  // namespace
}  // namespace rerazuder::query::functions
