// printf's row body as case tables over SqlValue: flags, widths and
// precisions, every conversion, the extremes of the integer conversions,
// exact float digits, and the byte bound checked before anything is built.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "query/src/functions/printf.h"
#include "query/tests/functions/call_fixture.h"

namespace rerazuder::query::functions {
namespace {

using testing::Call;
using testing::outcome;
using T = TypeCode;

// printf(format, args...) with each argument's type following its value.
struct Arg {
    T type;
    SqlArg value;
};
Arg i(std::int64_t v) { return {T::Int64, SqlArg::int64(v)}; }
Arg f(double v) { return {T::Float64, SqlArg::float64(v)}; }
Arg s(std::string_view v) { return {T::Utf8, SqlArg::text(v)}; }
Arg null() { return {T::Null, SqlArg::null()}; }
// A Boolean is carried as the integer 0 or 1, and only the type code sets it apart from i(1). The
// cases rely on that: %d prints 1 for i(1) but 0 for boolean(true).
Arg boolean(bool v) { return {T::Boolean, SqlArg::int64(v ? 1 : 0)}; }

// The format is argument 0, typed as text. Types and values grow in step, so that the type at an
// index describes the value at the same index.
QueryResult<SqlValue> run(const Call& call, std::string_view format, std::vector<Arg> args) {
    std::vector<ArgumentType> types{ArgumentType{T::Utf8, false}};
    std::vector<SqlArg> values{SqlArg::text(format)};
    for (const Arg& a : args) {
        types.push_back(ArgumentType{a.type, false});
        values.push_back(a.value);
    }
    const TypeConstant constant = TypeConstant::of(types);
    return printf_body(CallContext{constant, call.execution}, values);
}

// A NULL result and the printed text NULL look alike here, which is why the NULL format is tested
// through outcome instead.
std::string printed(std::string_view format, std::vector<Arg> args) {
    const auto got = run(Call{}, format, std::move(args));
    if (!got) return "error: " + to_string(got.error());
    if (got->is_null()) return "NULL";
    // The copy goes by length, so a zero byte from %c survives into the comparison.
    return std::string(got->bytes());
}

// Arguments are taken in order: a missing one counts as 0, a surplus one is ignored. %n uses one
// up without printing it, while an unknown conversion such as %hd is copied out and uses none, so
// the %ld after it still gets the 5. Width counts characters, not bytes: the two-byte \xC3\xA9
// under %5s gets four spaces.
TEST(Printf, Conversions) {
    // The smallest int64 has no positive counterpart, so its digits cannot be had by simply
    // negating it.
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::string_view format;
        std::vector<Arg> args;
        // A std::string rather than a pointer, since one case builds its expected text by
        // concatenation.
        std::string expected;
    };
    // Zero padding goes after the sign or prefix, and the width includes them: -42 under %05d is
    // -0042, 255 under %#010x is 0x and eight digits. Float digits come from the exact double:
    // 2.675 is stored slightly below that, giving 2.67, while true ties go to the even digit, so
    // 0.125 gives 0.12, 2.5 gives 2 and 3.5 gives 4. %d cuts 3.7 to 3 and holds -1e300 at the
    // smallest int64. %c drops the bits above 32, so 4294967296 + 65 is A.
    const Case cases[] = {
        {"%d|%5d|%-5d|%05d", {i(42), i(42), i(42), i(-42)}, "42|   42|42   |-0042"},
        {"%+d % d %+x", {i(42), i(42), i(255)}, "+42  42 ff"},
        {"%.5d|%.0d|", {i(42), i(0)}, "00042||"},
        {"%#o %#x %#X %#x", {i(8), i(255), i(255), i(0)}, "010 0xff 0XFF 0"},
        {"%08x|%#010x", {i(255), i(255)}, "000000ff|0x000000ff"},
        {"%u|%o|%x", {i(-5), i(-1), i(-1)}, "-5|1777777777777777777777|ffffffffffffffff"},
        {"%d|%i", {i(min), i(std::numeric_limits<std::int64_t>::max())}, "-9223372036854775808|9223372036854775807"},
        {"%x|%o", {i(min), i(min)}, "8000000000000000|1000000000000000000000"},
        {"%d|%d|%d|%d|%d", {f(3.7), s("42"), s("3.7"), boolean(true), f(-1e300)}, "3|42|0|0|-9223372036854775808"},
        {"%d %d", {i(1)}, "1 0"},
        {"%d", {i(1), i(2)}, "1"},
        {"%f|%.2f|%.2f|%.0f|%.0f", {f(3.14159), f(2.675), f(0.125), f(2.5), f(3.5)}, "3.141590|2.67|0.12|2|4"},
        {"%08.3f|%+.1f|%f|%f", {f(-3.14159), i(0), s("2.5"), null()}, "-003.142|+0.0|2.500000|0.000000"},
        {"%f", {f(1e20)}, "100000000000000000000.000000"},
        {"%f|%f|%e|% f", {f(std::numeric_limits<double>::infinity()), f(-std::numeric_limits<double>::infinity()),
                          f(std::numeric_limits<double>::quiet_NaN()), f(-0.0)},
         "inf|-inf|NaN|-0.000000"},
        {"%e|%.2e|%e|%E", {f(1234.5), f(0.000123), f(0), f(1e-300)}, "1.234500e3|1.23e-4|0.000000e0|1.000000E-300"},
        {"%g|%.0g|%#g|%g|%G", {i(100), i(100), i(100), f(0.00001), i(1234567)}, "100|100|100.|1.000000e-5|1.234567E6"},
        {"%g|%g|%g", {f(0.5), f(123.456), f(0.0001234)}, "0.5|123.456|0.000123"},
        {"%s|%5s|%-5s|%.2s", {s("abc"), s("abc"), s("abc"), s("abc")}, "abc|  abc|abc  |ab"},
        {"%5s|%05s", {s("\xC3\xA9"), s("ab")}, "    \xC3\xA9|000ab"},
        {"%q|%Q|%Q|%q%s|%.3Q", {s("it's"), s("it's"), null(), null(), null(), s("abcdef")}, "it''s|'it''s'|NULL||'abc'"},
        {"%s|%s|%Q", {f(3.7), boolean(true), i(65)}, "3.7|1|'65'"},
        {"%c|%c|%.3c|%c", {s("hello"), i(65), s("x"), i(4294967296 + 65)}, "hello"[0] + std::string("|A|xxx|A")},
        {"%n%d|%5n|", {i(1), i(2)}, "2|     |"},
        {"100%", {}, "100%"},
        {"%5", {}, "%5"},
        {"%-", {}, "%-"},
        {"%hd|%ld %zd|%k|%5k|%*d", {i(5), i(6)}, "%hd|5 6|%k|   %k|%*d"},
        {"%ld %zd", {i(5), i(6)}, "5 6"},
    };
    for (const Case& c : cases) EXPECT_EQ(printed(c.format, c.args), c.expected) << c.format;
}

TEST(Printf, CharacterConversionOfWhatIsNoScalarValue) {
    // Surrogates and code points past U+10FFFF give U+FFFD; NULL and
    // Booleans U+0000.
    const std::string nul(1, '\0');
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(printed("%c", {i(0xD800)}), replacement);
    EXPECT_EQ(printed("%c", {i(0x110000)}), replacement);
    // Read as unsigned, -1 lies far past U+10FFFF.
    EXPECT_EQ(printed("%c", {i(-1)}), replacement);
    EXPECT_EQ(printed("%c", {null()}), nul);
    // The stored integer is 1, yet the result is U+0000 and not U+0001: the type decides, not the
    // value.
    EXPECT_EQ(printed("%c", {boolean(true)}), nul);
    EXPECT_EQ(printed("%c", {i(0x1F600)}), "\xF0\x9F\x98\x80");
}

TEST(Printf, NullFormatAndNonTextFormat) {
    const Call call;
    // The run helper types the format as text every time, so a format typed NULL needs its own
    // type constant.
    const TypeConstant null_format = Call::constant_of({T::Null, T::Int64});
    const std::vector<SqlArg> args{SqlArg::null(), SqlArg::int64(1)};
    EXPECT_EQ(outcome(printf_body(CallContext{null_format, call.execution}, args)), "ok: NULL");
    // An integer format is turned into its text first; 123 has no percent sign and so comes out
    // unchanged, as text.
    EXPECT_EQ(outcome(call.scalar(printf_body, {T::Int64}, {SqlArg::int64(123)})),
              "ok: " + debug_text(SqlValue::text("123")));
}

TEST(Printf, GrowthPastTheByteLimitFailsBeforeAllocating) {
    const std::string limit = "limit 67108864";
    auto message = [&](std::string_view requested) {
        return std::string("error: rerazuder error: execution resource limit exceeded for SQL function result bytes: "
                           "requested ") +
               std::string(requested) + ", " + limit;
    };
    EXPECT_EQ(printed("%2000000000d", {i(1)}), message("2000000000"));
    // The requested size is two bytes more than the precision, whereas the width above is reported
    // as it stands.
    EXPECT_EQ(printed("%.2000000000d", {i(1)}), message("2000000002"));
    EXPECT_EQ(printed("%.100000000c", {s("x")}), message("100000000"));
    // Each half alone is 50000000 bytes and under the limit. The sum is refused, so the bound
    // covers the whole result and not one conversion at a time.
    EXPECT_EQ(printed("%.50000000c%.50000000c", {s("x"), s("x")}), message("100000000"));
    // A width too long for 64 bits stops at 18446744073709551615, the largest unsigned value,
    // instead of wrapping to a small one that would pass the bound.
    EXPECT_EQ(printed("%99999999999999999999999d", {i(1)}), message("18446744073709551615"));
    // A float precision past 65535 is 65535 digits after the point.
    EXPECT_EQ(printed("%.2000000000f", {f(1.0)}), "1." + std::string(65535, '0'));
    // The cut to 65535 digits holds for %e too, and the exponent still follows the digits.
    EXPECT_EQ(printed("%.70000e", {f(1.0)}), "1." + std::string(65535, '0') + "e0");
}

}  // namespace
}  // namespace rerazuder::query::functions
