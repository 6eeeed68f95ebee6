#include "query/src/functions/casts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "query/src/functions/value_text.h"
#include "query/src/functions/value_text.h"
#include "query/tests/functions/call_fixture.h"

namespace rerazuder::query::functions {
namespace {

using testing::outcome;
using T = TypeCode;

constexpr CastType of(TypeCode code) { return CastType{code}; }
constexpr CastType decimal(std::uint8_t p, std::int8_t s) { return CastType{T::Decimal128, p, s}; }

SqlArg i(std::int64_t v) { return SqlArg::int64(v); }
SqlArg f(double v) { return SqlArg::float64(v); }
SqlArg t(std::string_view v) { return SqlArg::text(v); }

// A Decimal128 as it crosses SQLite, from its unscaled value.
std::string decimal_bytes(__int128 unscaled) {
    std::string out(16, '\0');
    const auto flipped = static_cast<unsigned __int128>(unscaled) ^ (static_cast<unsigned __int128>(1) << 127);
    for (int k = 0; k < 16; ++k) out[static_cast<std::size_t>(15 - k)] = static_cast<char>(flipped >> (8 * k));
    return out;
}

std::string cast(CastType source, CastType target, SqlArg value) {
    return outcome(cast_value(CastSpec{source, target}, value));
}

struct Case {
    CastType source;
    CastType target;
    SqlArg value;
    std::string expected;
};

void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(cast(c.source, c.target, c.value), c.expected)
            << cast_type_name(c.source) << " -> " << cast_type_name(c.target) << " of "
            << debug_text(SqlValue::of(c.value));
    }
}

TEST(Cast, ToIntegers) {
    run({
        {of(T::Utf8), of(T::Int64), t(" 42 "), "ok: 42"},
        {of(T::Utf8), of(T::Int64), t("-9223372036854775808"), "ok: -9223372036854775808"},
        {of(T::Utf8), of(T::Int64), t("9223372036854775808"), "error: value 9223372036854775808 is out of range for Int64"},
        {of(T::Utf8), of(T::Int64), t("4.5"), "error: cannot cast '4.5' to Int64"},
        {of(T::Utf8), of(T::Int64), t("12abc"), "error: cannot cast '12abc' to Int64"},
        {of(T::Utf8), of(T::Int64), t(""), "error: cannot cast '' to Int64"},
        {of(T::Utf8), of(T::Int8), t("127"), "ok: 127"},
        {of(T::Utf8), of(T::Int8), t("128"), "error: value 128 is out of range for Int8"},
        {of(T::Int64), of(T::Int32), i(2147483647), "ok: 2147483647"},
        {of(T::Int64), of(T::Int32), i(-2147483649), "error: value -2147483649 is out of range for Int32"},
        {of(T::Int64), of(T::Int16), i(-32768), "ok: -32768"},
        {of(T::Int64), of(T::UInt8), i(-1), "error: value -1 is out of range for UInt8"},
        {of(T::Int64), of(T::UInt32), i(4294967295), "ok: 4294967295"},
        {of(T::Int64), of(T::UInt64), i(9223372036854775807), "ok: 9223372036854775807"},
        {of(T::Int64), of(T::UInt64), i(-1), "error: value -1 is out of range for UInt64"},
        {of(T::Utf8), of(T::UInt64), t("18446744073709551615"), "error: value 18446744073709551615 is out of range for UInt64"},
        {of(T::Boolean), of(T::Int32), i(1), "ok: 1"},
        // Floats truncate toward zero; NaN and out of range fail.
        {of(T::Float64), of(T::Int64), f(2.9), "ok: 2"},
        {of(T::Float64), of(T::Int64), f(-2.9), "ok: -2"},
        {of(T::Float64), of(T::Int64), f(std::nan("")), "error: cannot cast NaN to Int64"},
        {of(T::Float64), of(T::Int64), f(1e19), "error: value 10000000000000000000 is out of range for Int64"},
        // The message shows the float by our text rule: shortest digits.
        {of(T::Float64), of(T::Int64), f(9223372036854775808.0), "error: value 9223372036854776000 is out of range for Int64"},
        {of(T::Float64), of(T::Int64), f(-9223372036854775808.0), "ok: -9223372036854775808"},
        {of(T::Float64), of(T::Int64), f(INFINITY), "error: value inf is out of range for Int64"},
        {of(T::Float64), of(T::Int8), f(127.99), "ok: 127"},
        {of(T::Float64), of(T::Int8), f(-128.5), "ok: -128"},
        {of(T::Float64), of(T::Int8), f(128.0), "error: value 128 is out of range for Int8"},
        {of(T::Float32), of(T::Int8), f(static_cast<double>(300.5f)), "error: value 300.5 is out of range for Int8"},
        {decimal(10, 2), of(T::Int64), SqlArg::blob(decimal_bytes(-1299)), "ok: -12"},
        {decimal(10, 2), of(T::Int8), SqlArg::blob(decimal_bytes(12900)), "error: value 129.00 is out of range for Int8"},
        {of(T::Date32), of(T::Int32), i(19723), "ok: 19723"},
        {of(T::Timestamp), of(T::Int64), i(-5), "ok: -5"},
        {of(T::Utf8), of(T::Int64), SqlArg::null(), "ok: NULL"},
    });
}

TEST(Cast, ToFloats) {
    run({
        {of(T::Utf8), of(T::Float64), t("1e3"), "ok: 1000"},
        {of(T::Utf8), of(T::Float64), t(" -0.25 "), "ok: -0.25"},
        {of(T::Utf8), of(T::Float64), t("inf"), "ok: inf"},
        {of(T::Utf8), of(T::Float64), t("1,5"), "error: cannot cast '1,5' to Float64"},
        {of(T::Int64), of(T::Float64), i(9007199254740993), "ok: 9007199254740992"},
        {of(T::Boolean), of(T::Float64), i(1), "ok: 1"},
        {decimal(10, 2), of(T::Float64), SqlArg::blob(decimal_bytes(-1250)), "ok: -12.5"},
        // Narrowing to Float32 rounds, and refuses what no float holds.
        {of(T::Float64), of(T::Float32), f(0.1), "ok: 0.10000000149011612"},
        {of(T::Float64), of(T::Float32), f(1e39), "error: value 1000000000000000000000000000000000000000 is out of range for Float32"},
        {of(T::Float64), of(T::Float32), f(INFINITY), "ok: inf"},
        {of(T::Utf8), of(T::Float32), t("1e39"), "error: value 1e39 is out of range for Float32"},
    });
    auto nan = cast_value({of(T::Utf8), of(T::Float64)}, t("NaN"));
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(nan->float64()));
}

TEST(Cast, ToDecimal) {
    const auto blob = [](__int128 unscaled) { return "ok: x'" + lower_hex(decimal_bytes(unscaled)) + "'"; };
    run({
        {of(T::Utf8), decimal(10, 2), t("12.345"), blob(1235)},
        {of(T::Utf8), decimal(10, 2), t("-12.345"), blob(-1235)},
        {of(T::Utf8), decimal(10, 2), t("12.344"), blob(1234)},
        {of(T::Utf8), decimal(10, 2), t("1.5e2"), blob(15000)},
        {of(T::Utf8), decimal(4, 2), t("99.99"), blob(9999)},
        {of(T::Utf8), decimal(4, 2), t("99.995"), "error: value 99.995 is out of range for Decimal128(4, 2)"},
        {of(T::Utf8), decimal(4, 2), t("abc"), "error: cannot cast 'abc' to Decimal128(4, 2)"},
        {of(T::Int64), decimal(5, 2), i(999), blob(99900)},
        {of(T::Int64), decimal(5, 2), i(1000), "error: value 1000 is out of range for Decimal128(5, 2)"},
        {of(T::Float64), decimal(10, 2), f(0.1), blob(10)},
        {of(T::Float64), decimal(10, 2), f(std::nan("")), "error: cannot cast NaN to Decimal128(10, 2)"},
        {of(T::Float64), decimal(10, 2), f(INFINITY), "error: value inf is out of range for Decimal128(10, 2)"},
        {decimal(10, 3), decimal(10, 1), SqlArg::blob(decimal_bytes(-12345)), blob(-123)},
        {decimal(10, 1), decimal(10, 3), SqlArg::blob(decimal_bytes(5)), blob(500)},
        {of(T::Utf8), kDefaultDecimal, t("1"), blob(10000000000)},
    });
}

TEST(Cast, ToBooleanTakesTrueAndFalse) {
    run({
        {of(T::Utf8), of(T::Boolean), t("true"), "ok: 1"},
        {of(T::Utf8), of(T::Boolean), t(" FALSE "), "ok: 0"},
        {of(T::Utf8), of(T::Boolean), t("yes"), "error: cannot cast 'yes' to Boolean"},
        {of(T::Utf8), of(T::Boolean), t("1"), "error: cannot cast '1' to Boolean"},
        {of(T::Int64), of(T::Boolean), i(-3), "ok: 1"},
        {of(T::Int64), of(T::Boolean), i(0), "ok: 0"},
        {of(T::Float64), of(T::Boolean), f(0.5), "ok: 1"},
        {of(T::Float64), of(T::Boolean), f(std::nan("")), "error: cannot cast NaN to Boolean"},
    });
}

TEST(Cast, ToTextPrintsByOurRule) {
    run({
        {of(T::Boolean), of(T::Utf8), i(1), "ok: 'true'"},
        {of(T::Boolean), of(T::Utf8), i(0), "ok: 'false'"},
        {of(T::Int64), of(T::Utf8), i(-9223372036854775807 - 1), "ok: '-9223372036854775808'"},
        {of(T::Float64), of(T::Utf8), f(1e20), "ok: '100000000000000000000'"},
        {of(T::Float64), of(T::Utf8), f(0.1 + 0.2), "ok: '0.30000000000000004'"},
        {of(T::Float64), of(T::Utf8), f(-0.0), "ok: '-0'"},
        {of(T::Float32), of(T::Utf8), f(static_cast<double>(0.1f)), "ok: '0.1'"},
        {decimal(10, 2), of(T::Utf8), SqlArg::blob(decimal_bytes(-5)), "ok: '-0.05'"},
        {decimal(10, 0), of(T::Utf8), SqlArg::blob(decimal_bytes(12)), "ok: '12'"},
        {of(T::Date32), of(T::Utf8), i(-1), "ok: '1969-12-31'"},
        {of(T::Timestamp), of(T::Utf8), i(1'704'103'200'500'000'000), "ok: '2024-01-01 10:00:00'"},
        {of(T::Binary), of(T::Utf8), SqlArg::blob("a\xFF" "b"), "ok: 'a\xEF\xBF\xBD" "b'"},
        {of(T::FixedSizeBinary), of(T::Utf8), SqlArg::blob(std::string_view("\x00\x01\xab", 3)), "ok: '0001ab'"},
        {of(T::Utf8), of(T::Utf8), t("same"), "ok: 'same'"},
    });
}

TEST(Cast, ToBinaryDateAndTimestamp) {
    run({
        {of(T::Utf8), of(T::Binary), t("ab"), "ok: x'6162'"},
        {of(T::Utf8), of(T::Date32), t("2024-02-29"), "ok: 19782"},
        {of(T::Utf8), of(T::Date32), t("1969-12-31"), "ok: -1"},
        {of(T::Utf8), of(T::Date32), t("2023-02-29"), "error: cannot cast '2023-02-29' to Date32"},
        {of(T::Utf8), of(T::Date32), t("2024-1-5"), "error: cannot cast '2024-1-5' to Date32"},
        {of(T::Timestamp), of(T::Date32), i(-1), "ok: -1"},
        {of(T::Utf8), of(T::Timestamp), t("1970-01-01 00:00:01.5"), "ok: 1500000000"},
        {of(T::Utf8), of(T::Timestamp), t("1970-01-02T00:00"), "ok: 86400000000000"},
        {of(T::Utf8), of(T::Timestamp), t("1970-01-01"), "ok: 0"},
        {of(T::Utf8), of(T::Timestamp), t("1969-12-31 23:59:59.999999999Z"), "ok: -1"},
        {of(T::Utf8), of(T::Timestamp), t("1970-01-01 24:00:00"), "error: cannot cast '1970-01-01 24:00:00' to Timestamp(Nanosecond, None)"},
        {of(T::Utf8), of(T::Timestamp), t("2300-01-01"), "error: cannot cast '2300-01-01' to Timestamp(Nanosecond, None)"},
        {of(T::Date32), of(T::Timestamp), i(1), "ok: 86400000000000"},
        {of(T::Date32), of(T::Timestamp), i(200000), "error: value 2517-08-01 is out of range for Timestamp(Nanosecond, None)"},
    });
}

TEST(TryCast, EveryTargetsFailureBecomesNull) {
    const std::vector<std::pair<CastSpec, SqlArg>> failures = {
        {{of(T::Utf8), of(T::Boolean)}, t("maybe")},
        {{of(T::Utf8), of(T::Int8)}, t("-129")},
        {{of(T::Utf8), of(T::Int16)}, t("1.5")},
        {{of(T::Int64), of(T::Int32)}, i(3'000'000'000)},
        {{of(T::Utf8), of(T::UInt16)}, t("-1")},
        {{of(T::Float64), of(T::UInt64)}, f(-1.0)},
        {{of(T::Float64), of(T::Float32)}, f(1e300)},
        {{of(T::Utf8), of(T::Float64)}, t("1e")},
        {{of(T::Utf8), decimal(3, 1)}, t("100")},
        {{of(T::Utf8), of(T::Date32)}, t("2024-13-01")},
        {{of(T::Utf8), of(T::Timestamp)}, t("noon")},
    };
    for (const auto& [spec, value] : failures) {
        EXPECT_TRUE(cast_value(spec, value).has_value() == false) << cast_type_name(spec.target);
        EXPECT_EQ(outcome(try_cast_value(spec, value)), "ok: NULL") << cast_type_name(spec.target);
    }
}

TEST(TryCast, GivesNullForValueFailuresOnly) {
    const CastSpec text_to_int{of(T::Utf8), of(T::Int64)};
    EXPECT_EQ(outcome(try_cast_value(text_to_int, t("x"))), "ok: NULL");
    EXPECT_EQ(outcome(try_cast_value(text_to_int, t("99999999999999999999"))), "ok: NULL");
    EXPECT_EQ(outcome(try_cast_value(text_to_int, t("7"))), "ok: 7");
    EXPECT_EQ(outcome(try_cast_value({of(T::Float64), of(T::Int32)}, f(std::nan("")))), "ok: NULL");
    // A value that does not cross as its declared type is our fault, not the value's.
    EXPECT_EQ(outcome(try_cast_value({of(T::Decimal128), of(T::Int32)}, t("1"))),
              "error: cast of Decimal128(0, 0) received a value of storage class TEXT");
}

TEST(CastSpec, RoundTripsAndTheBodiesReadIt) {
    const CastSpec spec{decimal(12, 3), decimal(38, 10)};
    const auto decoded = decode_cast_spec(encode_cast_spec(spec));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, spec);
    EXPECT_EQ(decode_cast_spec(0x1b).error().text(), "malformed cast specification");
    EXPECT_EQ(decode_cast_spec(std::int64_t{1} << 50).error().text(), "malformed cast specification");

    const testing::Call call;
    const std::int64_t to_int8 = encode_cast_spec({of(T::Utf8), of(T::Int8)});
    EXPECT_EQ(outcome(call.scalar(cast_body, {T::Utf8, T::Int64}, {t("300"), i(to_int8)})),
              "error: value 300 is out of range for Int8");
    EXPECT_EQ(outcome(call.scalar(try_cast_body, {T::Utf8, T::Int64}, {t("300"), i(to_int8)})), "ok: NULL");
    EXPECT_EQ(outcome(call.scalar(cast_body, {T::Utf8, T::Int64}, {t("30"), i(to_int8)})), "ok: 30");
}

TEST(CastSupport, PairsTheBinderLetsThrough) {
    EXPECT_TRUE(cast_supported(T::Utf8, T::Int32));
    EXPECT_TRUE(cast_supported(T::Null, T::Date32));
    EXPECT_TRUE(cast_supported(T::Timestamp, T::Utf8));
    EXPECT_FALSE(cast_supported(T::Binary, T::Int64));
    EXPECT_FALSE(cast_supported(T::Boolean, T::Decimal128));
    EXPECT_FALSE(cast_supported(T::Int64, T::Date32));
    EXPECT_FALSE(cast_supported(T::FixedSizeList, T::Utf8));
    EXPECT_EQ(cast_refusal(of(T::Binary), decimal(10, 2)), "cannot cast Binary to Decimal128(10, 2)");
}

}  // namespace
}  // namespace rerazuder::query::functions
