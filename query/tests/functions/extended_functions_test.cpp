// The extended functions' row bodies over SqlValue, without SQLite: the
// numeric, mathematical, conditional and session families, the registry's
// rows and the dispatch of every kind.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "query/src/functions/conditional.h"
#include "query/src/functions/extended_dispatch.h"
#include "query/src/functions/extended_registry.h"
#include "query/src/functions/math.h"
#include "query/src/functions/numeric.h"
#include "query/src/functions/return_type.h"
#include "query/src/functions/session_info.h"
#include "query/tests/functions/call_fixture.h"

namespace rerazuder::query::functions {
namespace {

using testing::Call;
using testing::outcome;
using T = TypeCode;
using K = ExtendedFunctionKind;

// Calls the row bodies directly with hand-built types and arguments, then checks the registry
// against the lookups and declared types built on it. A Case passes through run, which turns its
// type codes into a TypeConstant, joins it with an ExecutionContext and prints the result with
// outcome; check does this for a whole table. The mathematical kinds mostly take another path,
// through math_row_value, and come back as an optional double with nothing for NULL. Session
// counters are the one state shared between calls, reached through a pointer in the
// ExecutionContext.
constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN is unequal to itself, so the tests look for it by its printed form or with isnan, never by
// comparing with this constant.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Its negation does not fit in int64, which makes it the edge case for abs; -kMax64 is the lowest
// value that can still be negated.
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

// Also carries Boolean and Date32 values, as the tables below show; what the integer means comes
// from the type code listed beside it.
SqlArg i(std::int64_t v) { return SqlArg::int64(v); }
// Float32 arguments travel as doubles too, so only the declared type tells them from Float64.
SqlArg f(double v) { return SqlArg::float64(v); }
SqlArg s(std::string_view v) { return SqlArg::text(v); }
SqlArg null() { return SqlArg::null(); }

// Types and arguments are separate lists matched by position, which lets a row declare one type
// and carry another, as the mis-carried rows do on purpose.
struct Case {
    // Used only in failure messages; it has no part in the call.
    const char* what;
    ScalarBody body;
    std::vector<TypeCode> types;
    std::vector<SqlArg> args;
    // The whole text from outcome, with its "ok: " or "error: " prefix, so a NULL, the text 'NULL'
    // and a failure cannot be confused.
    std::string expected;
};

// The default context has no counters attached, which is enough for bodies that depend on their
// arguments alone. The type constant is a local that lives until outcome has made its string, so
// nothing returned from here refers to it.
std::string run(const Case& c, const ExecutionContext& execution = {}) {
    std::vector<ArgumentType> entries;
    for (const TypeCode code : c.types) entries.push_back(ArgumentType{code, false});
    const TypeConstant constant = TypeConstant::of(entries);
    return outcome(c.body(CallContext{constant, execution}, c.args));
}

// Uses run's default context; a test that needs session counters has to call run itself.
void check(std::span<const Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(run(c), c.expected) << c.what;
}

// The bit pattern, so -0.0 and exact equality show.
std::string bits(const QueryResult<SqlValue>& r) {
    // Errors, NULL and other kinds fall back to the ordinary text, so float64() is read only from
    // a value that holds one and a mismatch still prints something readable.
    if (!r || r->kind() != SqlKind::Float64) return outcome(r);
    // Hexadecimal form writes positive zero as 0x0p+0 and negative zero as -0x0p+0, and it loses
    // no digits.
    return fmt::format("{:a}", r->float64());
}

TEST(NumericFunctions, AbsKeepsNumbersAndNeverOverflows) {
    // The limit belongs to the declared type, not the carried integer: -128 declared Int8 gives
    // NULL because 128 does not fit, just as the Int64 minimum does. Two kinds of unusable input
    // are kept apart. Text that is no number, a Boolean, a date or a decimal gives 0, whereas a
    // null, or a value carried in a form that its type does not allow, gives NULL.
    const Case cases[] = {
        {"int64 min", abs_body, {T::Int64}, {i(kMin64)}, "ok: NULL"},
        {"int64 max", abs_body, {T::Int64}, {i(-kMax64)}, "ok: 9223372036854775807"},
        {"int32 min", abs_body, {T::Int32}, {i(std::numeric_limits<std::int32_t>::min())}, "ok: NULL"},
        {"int32 min + 1", abs_body, {T::Int32}, {i(-2147483647)}, "ok: 2147483647"},
        {"int8 min", abs_body, {T::Int8}, {i(-128)}, "ok: NULL"},
        {"int16 min", abs_body, {T::Int16}, {i(-32768)}, "ok: NULL"},
        // An Int64 value beyond Int32 in an Int32 slot is no Int32 minimum.
        {"uint64", abs_body, {T::UInt64}, {i(5)}, "ok: 5"},
        {"float", abs_body, {T::Float64}, {f(-2.5)}, "ok: 2.5"},
        {"-inf", abs_body, {T::Float64}, {f(-kInf)}, "ok: inf"},
        {"text number", abs_body, {T::Utf8}, {s(" -7 ")}, "ok: 7"},
        {"text not a number", abs_body, {T::Utf8}, {s("abc")}, "ok: 0"},
        {"boolean", abs_body, {T::Boolean}, {i(1)}, "ok: 0"},
        {"date", abs_body, {T::Date32}, {i(-3)}, "ok: 0"},
        {"decimal", abs_body, {T::Decimal128}, {SqlArg::blob(std::string(16, '\x80'))}, "ok: 0"},
        {"null", abs_body, {T::Int64}, {null()}, "ok: NULL"},
        {"mis-carried", abs_body, {T::Int64}, {s("5")}, "ok: NULL"},
    };
    check(cases);
    // abs must clear the sign of -0.0 as well. A test such as x < 0 ? -x : x would miss it,
    // because -0.0 is not less than zero.
    EXPECT_EQ(bits(abs_body(CallContext{Call::constant_of({T::Float64}), {}}, std::vector{f(-0.0)})), "0x0p+0");
    const auto float_abs = abs_body(CallContext{Call::constant_of({T::Float64}), {}}, std::vector{f(-1.0)});
    // Whole doubles print without a decimal point, so "ok: 1" could be an integer; the kind needs
    // a check of its own.
    EXPECT_EQ(float_abs->kind(), SqlKind::Float64);
}

TEST(NumericFunctions, ModPowPiSign) {
    // The remainder is taken on doubles and follows the dividend's sign, so -7 % 3 is -1.
    // 9007199254740993 is 2^53 + 1, which a double rounds to 2^53, so its remainder by 2 is 0
    // although integers would give 1. A zero divisor of either sign gives NULL, but an infinite
    // dividend gives NaN as a value. pow keeps the C library's rule that anything to the power 0
    // is 1, NaN included. sign gives 0 for NaN, which is neither above nor below zero, and NULL
    // for a Boolean, where abs gives 0.
    const Case cases[] = {
        {"7 % 3", mod_body, {T::Int64, T::Int64}, {i(7), i(3)}, "ok: 1"},
        {"-7 % 3", mod_body, {T::Int64, T::Int64}, {i(-7), i(3)}, "ok: -1"},
        {"7.5 % 2", mod_body, {T::Float64, T::Int64}, {f(7.5), i(2)}, "ok: 1.5"},
        {"by zero", mod_body, {T::Int64, T::Int64}, {i(5), i(0)}, "ok: NULL"},
        {"by -0.0", mod_body, {T::Int64, T::Float64}, {i(5), f(-0.0)}, "ok: NULL"},
        {"one argument", mod_body, {T::Int64}, {i(5)}, "ok: NULL"},
        {"texts", mod_body, {T::Utf8, T::Utf8}, {s("10"), s("4")}, "ok: 2"},
        {"rounded dividend", mod_body, {T::Int64, T::Int64}, {i(9007199254740993), i(2)}, "ok: 0"},
        {"inf dividend", mod_body, {T::Float64, T::Int64}, {f(kInf), i(2)}, "ok: NaN"},
        {"inf divisor", mod_body, {T::Int64, T::Float64}, {i(3), f(kInf)}, "ok: 3"},
        {"2^3", pow_body, {T::Int64, T::Int64}, {i(2), i(3)}, "ok: 8"},
        {"nan^0", pow_body, {T::Float64, T::Int64}, {f(kNaN), i(0)}, "ok: 1"},
        {"0^-1", pow_body, {T::Int64, T::Int64}, {i(0), i(-1)}, "ok: inf"},
        {"missing power", pow_body, {T::Int64}, {i(2)}, "ok: NULL"},
        {"boolean base", pow_body, {T::Boolean, T::Int64}, {i(1), i(2)}, "ok: NULL"},
        {"pi", pi_body, {}, {}, "ok: 3.141592653589793"},
        {"sign +", sign_body, {T::Float64}, {f(0.1)}, "ok: 1"},
        {"sign -", sign_body, {T::Int64}, {i(kMin64)}, "ok: -1"},
        {"sign -0", sign_body, {T::Float64}, {f(-0.0)}, "ok: 0"},
        {"sign nan", sign_body, {T::Float64}, {f(kNaN)}, "ok: 0"},
        {"sign -inf", sign_body, {T::Float64}, {f(-kInf)}, "ok: -1"},
        {"sign boolean", sign_body, {T::Boolean}, {i(1)}, "ok: NULL"},
        {"sign text", sign_body, {T::Utf8}, {s("-3e2")}, "ok: -1"},
    };
    check(cases);
}

TEST(NumericFunctions, RoundsHalfAwayWithAWrappingDigitCount) {
    // A negative count is treated as 0 before the count is cut to its low 32 bits, and the order
    // shows. A count of -2 rounds 1234.5678 to 1235, but the int64 maximum passes the first step
    // and then wraps to -1, which rounds 15 to 20. A real count is truncated and held to the int64
    // range first, so 1e19 and infinity end at that same -1, and 2.9 counts as 2.
    const Case cases[] = {
        {"2.5", round_body, {T::Float64}, {f(2.5)}, "ok: 3"},
        {"-2.5", round_body, {T::Float64}, {f(-2.5)}, "ok: -3"},
        {"negative count", round_body, {T::Float64, T::Int64}, {f(1234.5678), i(-2)}, "ok: 1235"},
        {"1.005, 2", round_body, {T::Float64, T::Int64}, {f(1.005), i(2)}, "ok: 1"},
        {"2.675, 2", round_body, {T::Float64, T::Int64}, {f(2.675), i(2)}, "ok: 2.68"},
        {"count 2^32", round_body, {T::Float64, T::Int64}, {f(1.5), i(4294967296)}, "ok: 2"},
        {"count 2^32 + 2", round_body, {T::Float64, T::Int64}, {f(1.2345), i(4294967298)}, "ok: 1.23"},
        // Low 32 bits all set: -1, a factor of 0.1.
        {"count int64 max", round_body, {T::Float64, T::Int64}, {f(15.0), i(kMax64)}, "ok: 20"},
        {"count int64 min", round_body, {T::Float64, T::Int64}, {f(1.5), i(kMin64)}, "ok: 2"},
        {"count 309", round_body, {T::Float64, T::Int64}, {f(1.5), i(309)}, "ok: NaN"},
        {"count 308", round_body, {T::Float64, T::Int64}, {f(1.5), i(308)}, "ok: 1.5"},
        {"count 2.9", round_body, {T::Float64, T::Float64}, {f(1.2345), f(2.9)}, "ok: 1.23"},
        {"count -inf", round_body, {T::Float64, T::Float64}, {f(1.5), f(-kInf)}, "ok: 2"},
        {"count 1e19", round_body, {T::Float64, T::Float64}, {f(15.0), f(1e19)}, "ok: 20"},
        {"count nan", round_body, {T::Float64, T::Float64}, {f(1.5), f(kNaN)}, "ok: 2"},
        {"count inf", round_body, {T::Float64, T::Float64}, {f(14.0), f(kInf)}, "ok: 10"},
        {"count text", round_body, {T::Float64, T::Utf8}, {f(1.2345), s(" 1 ")}, "ok: 1.2"},
        {"count not a number", round_body, {T::Float64, T::Utf8}, {f(1.5), s("x")}, "ok: 2"},
        {"trimmed text", round_body, {T::Utf8}, {s(" 42 ")}, "ok: 42"},
        {"null", round_body, {T::Float64}, {null()}, "ok: NULL"},
        {"inf", round_body, {T::Float64}, {f(kInf)}, "ok: inf"},
        {"int64 max", round_body, {T::Int64}, {i(kMax64)}, "ok: 9223372036854776000"},
    };
    // The large counts show where the factor breaks: 10^308 times 1.5 is still finite and divides
    // back to 1.5, while 10^309 is infinite and infinity over infinity is NaN. The int64 maximum
    // prints as 9223372036854776000 because it becomes the double 2^63, shown in its shortest
    // digits.
    check(cases);
    // Unlike abs, rounding keeps the sign of a zero result, so -0.4 becomes -0.0.
    EXPECT_EQ(bits(round_body(CallContext{Call::constant_of({T::Float64}), {}}, std::vector{f(-0.4)})), "-0x0p+0");
}

// Returns the number itself instead of a printed form, so the tests can compare to the last bit.
// The arguments come before the types here, the reverse of the order in Case.
std::optional<double> math(K kind, std::vector<SqlArg> args, std::vector<TypeCode> types) {
    std::vector<ArgumentType> entries;
    for (const TypeCode code : types) entries.push_back(ArgumentType{code, false});
    const TypeConstant constant = TypeConstant::of(entries);
    return math_row_value(kind, RowArguments{args, constant});
}

// Shorthand for the common shape of one Float64 argument; texts, integers and two-argument calls
// go through math.
std::optional<double> math1(K kind, double x) { return math(kind, {f(x)}, {T::Float64}); }

TEST(MathFunctions, DomainsGiveNullAndPolesInfinity) {
    struct MathCase {
        K kind;
        std::vector<SqlArg> args;
        std::vector<TypeCode> types;
        // Empty stands for NULL, and infinity is an ordinary expected value. NaN cannot be written
        // here, since it would compare unequal even to a matching result.
        std::optional<double> expected;
    };
    // A NaN result becomes NULL, while an infinite one is kept. log shows both: with two arguments
    // the base comes first and the result is ln(x) / ln(base), so base 1 of 10 divides by zero and
    // gives infinity, but base 1 of 1 is 0/0 and gives NULL. One argument alone means base ten.
    // Surplus arguments are ignored, as in sin(1, 2, 3), but a missing second argument to atan2
    // gives NULL, and so do Booleans and texts that are not numbers.
    const MathCase cases[] = {
        {K::Ceil, {f(1.2)}, {T::Float64}, 2.0},
        {K::Ceil, {i(2)}, {T::Int64}, 2.0},
        {K::Floor, {f(-1.5)}, {T::Float64}, -2.0},
        {K::Sqrt, {s(" 16 ")}, {T::Utf8}, 4.0},
        {K::Sqrt, {f(-1)}, {T::Float64}, std::nullopt},
        {K::Sqrt, {f(kNaN)}, {T::Float64}, std::nullopt},
        {K::Ln, {f(0)}, {T::Float64}, -kInf},
        {K::Ln, {f(-1)}, {T::Float64}, std::nullopt},
        {K::Log10, {f(0)}, {T::Float64}, -kInf},
        {K::Exp, {i(1000)}, {T::Int64}, kInf},
        {K::Log, {i(100)}, {T::Int64}, 2.0},
        {K::Log, {i(2), i(8)}, {T::Int64, T::Int64}, std::log(8.0) / std::log(2.0)},
        {K::Log, {i(2), i(8), s("ignored")}, {T::Int64, T::Int64, T::Utf8}, std::log(8.0) / std::log(2.0)},
        {K::Log, {i(1), i(10)}, {T::Int64, T::Int64}, kInf},
        {K::Log, {i(1), i(1)}, {T::Int64, T::Int64}, std::nullopt},
        {K::Log, {i(2), null()}, {T::Int64, T::Int64}, std::nullopt},
        {K::Atan2, {i(1), i(0)}, {T::Int64, T::Int64}, 1.5707963267948966},
        {K::Atan2, {i(0), i(1)}, {T::Int64, T::Int64}, 0.0},
        {K::Atan2, {i(1)}, {T::Int64}, std::nullopt},
        {K::Atanh, {f(0.5)}, {T::Float64}, 0.5493061443340548},
        {K::Atanh, {i(1)}, {T::Int64}, kInf},
        {K::Atanh, {i(2)}, {T::Int64}, std::nullopt},
        {K::Acos, {i(2)}, {T::Int64}, std::nullopt},
        {K::Asin, {f(-1.5)}, {T::Float64}, std::nullopt},
        {K::Acosh, {f(0.5)}, {T::Float64}, std::nullopt},
        {K::Cos, {s("inf")}, {T::Utf8}, std::nullopt},
        {K::Sin, {s("abc")}, {T::Utf8}, std::nullopt},
        {K::Cos, {i(1)}, {T::Boolean}, std::nullopt},
        {K::Exp, {s("")}, {T::Utf8}, std::nullopt},
        {K::Sin, {i(1), i(2), i(3)}, {T::Int64, T::Int64, T::Int64}, std::sin(1.0)},
        {K::Radians, {i(180)}, {T::Int64}, 3.141592653589793},
        {K::Degrees, {f(3.141592653589793)}, {T::Float64}, 180.0},
        {K::Tanh, {f(kInf)}, {T::Float64}, 1.0},
        {K::Asinh, {f(-kInf)}, {T::Float64}, -kInf},
    };
    for (const MathCase& c : cases) {
        // Exact equality, with no tolerance. The expected values for log with a base are written
        // as the same quotient of logarithms because log2(8) could differ from it in the last bit.
        EXPECT_EQ(math(c.kind, c.args, c.types), c.expected) << extended_kind_name(c.kind);
    }
    // -0.0 passes the square root's test and the ceiling keeps its sign.
    EXPECT_TRUE(std::signbit(*math1(K::Sqrt, -0.0)));
    // signbit is needed because -0.0 == 0.0 holds, so the table's comparison could not tell them
    // apart.
    EXPECT_TRUE(std::signbit(*math1(K::Ceil, -0.5)));
    // atan2 is the one member whose NaN result stays.
    EXPECT_TRUE(std::isnan(*math(K::Atan2, {s("nan"), i(1)}, {T::Utf8, T::Int64})));
    // Abs is not one of the mathematical kinds, and asking for it here must give nothing rather
    // than a number.
    EXPECT_EQ(math1(K::Abs, 1.0), std::nullopt);
}

TEST(MathFunctions, TranscendentalsAreTheLibrarys) {
    // Volatile: the expected values come from the run-time library too, not
    // from the compiler's folding.
    volatile double at_runtime = 0.7;
    // The volatile is read once, so each expected value and each call below starts from the same
    // double.
    const double x = at_runtime;
    // One point inside the domain of each function is enough, as the claim is only that the same
    // library routine is called. acosh is defined from 1 upwards, hence its 1 + x.
    const std::pair<K, double> members[] = {
        {K::Acos, std::acos(x)},   {K::Asin, std::asin(x)},   {K::Atan, std::atan(x)},   {K::Cos, std::cos(x)},
        {K::Cosh, std::cosh(x)},   {K::Exp, std::exp(x)},     {K::Ln, std::log(x)},      {K::Log10, std::log10(x)},
        {K::Log2, std::log2(x)},   {K::Sin, std::sin(x)},     {K::Sinh, std::sinh(x)},   {K::Tan, std::tan(x)},
        {K::Tanh, std::tanh(x)},   {K::Asinh, std::asinh(x)}, {K::Acosh, std::acosh(1 + x)},
    };
    for (const auto& [kind, expected] : members) {
        // Has to repeat the table's expression for acosh exactly; any other way of reaching 1.7
        // might differ in the last bit and fail the comparison.
        const double at = kind == K::Acosh ? 1 + x : x;
        EXPECT_EQ(math1(kind, at), expected) << extended_kind_name(kind);
    }
    // The atanh formula stays within an ulp of the library's.
    const double ours = *math1(K::Atanh, 0.3);
    // The distance from the library's value to the next double above it is one ulp, so this allows
    // a single step of difference and no more.
    EXPECT_LE(std::fabs(ours - std::atanh(0.3)), std::nextafter(std::atanh(0.3), 1.0) - std::atanh(0.3));
}

TEST(ConditionalFunctions, ChooseAnArgumentUnchanged) {
    // The chosen argument comes back as it was given, and the rows pin how the choice is made. iif
    // takes a condition as true when it reads as a number other than zero: '2' is true, 'abc' is
    // not a number and so false, and 'nan' is true because NaN differs from zero. A false
    // condition with no third argument gives NULL. nullif compares text forms, so 1 equals both
    // '1' and 1.0, yet 'a' and 'A' differ. ifnull looks at two arguments only, and likelihood
    // returns its first whatever the second holds.
    const Case cases[] = {
        {"coalesce", coalesce_body, {T::Null, T::Int64, T::Int64}, {null(), i(2), i(3)}, "ok: 2"},
        {"coalesce all null", coalesce_body, {T::Null, T::Null}, {null(), null()}, "ok: NULL"},
        {"coalesce skips mis-carried", coalesce_body, {T::Int64, T::Utf8}, {s("x"), s("y")}, "ok: 'y'"},
        {"ifnull null", ifnull_body, {T::Null, T::Int64}, {null(), i(5)}, "ok: 5"},
        {"ifnull value", ifnull_body, {T::Int64, T::Int64}, {i(3), i(5)}, "ok: 3"},
        {"ifnull one", ifnull_body, {T::Null}, {null()}, "ok: NULL"},
        {"ifnull third ignored", ifnull_body, {T::Null, T::Null, T::Int64}, {null(), null(), i(7)}, "ok: NULL"},
        {"iif 1", iif_body, {T::Int64, T::Utf8, T::Utf8}, {i(1), s("a"), s("b")}, "ok: 'a'"},
        {"iif 0", iif_body, {T::Int64, T::Utf8, T::Utf8}, {i(0), s("a"), s("b")}, "ok: 'b'"},
        {"iif null", iif_body, {T::Null, T::Utf8, T::Utf8}, {null(), s("a"), s("b")}, "ok: 'b'"},
        {"iif '2'", iif_body, {T::Utf8, T::Utf8, T::Utf8}, {s("2"), s("a"), s("b")}, "ok: 'a'"},
        {"iif 'abc'", iif_body, {T::Utf8, T::Utf8, T::Utf8}, {s("abc"), s("a"), s("b")}, "ok: 'b'"},
        {"iif 'nan'", iif_body, {T::Utf8, T::Utf8, T::Utf8}, {s("nan"), s("a"), s("b")}, "ok: 'a'"},
        {"iif -0.0", iif_body, {T::Float64, T::Utf8, T::Utf8}, {f(-0.0), s("a"), s("b")}, "ok: 'b'"},
        {"iif true", iif_body, {T::Boolean, T::Utf8}, {i(1), s("a")}, "ok: 'a'"},
        {"iif false, no else", iif_body, {T::Boolean, T::Utf8}, {i(0), s("a")}, "ok: NULL"},
        {"nullif equal", nullif_body, {T::Int64, T::Int64}, {i(1), i(1)}, "ok: NULL"},
        {"nullif text form", nullif_body, {T::Int64, T::Utf8}, {i(1), s("1")}, "ok: NULL"},
        {"nullif real form", nullif_body, {T::Int64, T::Float64}, {i(1), f(1.0)}, "ok: NULL"},
        {"nullif case", nullif_body, {T::Utf8, T::Utf8}, {s("a"), s("A")}, "ok: 'a'"},
        {"nullif null first", nullif_body, {T::Null, T::Int64}, {null(), i(1)}, "ok: NULL"},
        {"nullif null second", nullif_body, {T::Int64, T::Null}, {i(1), null()}, "ok: 1"},
        {"nullif one", nullif_body, {T::Int64}, {i(5)}, "ok: 5"},
        // A Float32 prints its own shortest digits.
        {"nullif float32", nullif_body, {T::Float32, T::Utf8}, {f(static_cast<double>(0.1F)), s("0.1")}, "ok: NULL"},
        {"nullif float64 of a float32", nullif_body, {T::Float64, T::Utf8}, {f(static_cast<double>(0.1F)), s("0.1")},
         "ok: 0.10000000149011612"},
        // Neither has a text form: both are the empty text.
        {"nullif decimal, uuid", nullif_body, {T::Decimal128, T::FixedSizeBinary},
         {SqlArg::blob(std::string(16, '\x80')), SqlArg::blob(std::string(16, '\x01'))}, "ok: NULL"},
        {"likelihood", likelihood_body, {T::Int64, T::Float64}, {i(7), f(2.5)}, "ok: 7"},
        {"likelihood text", likelihood_body, {T::Int64, T::Utf8}, {i(7), s("x")}, "ok: 7"},
        {"likely null", likelihood_body, {T::Null}, {null()}, "ok: NULL"},
        {"unlikely", likelihood_body, {T::Utf8, T::Int64}, {s("a"), i(1)}, "ok: 'a'"},
    };
    // In coalesce, a text carried under an Int64 type counts as missing, so the search goes on to
    // 'y' instead of stopping at a value that does not fit its type.
    check(cases);
}

TEST(ConditionalFunctions, ScalarMaxAndMinCompareNumbersThenText) {
    // Two values that both read as numbers are compared as numbers, so '10' beats 9 although its
    // first byte is lower; otherwise their texts are compared byte by byte, and 'x' beats 5. The
    // current best is replaced only by a strictly better value. Comparisons with NaN are false, so
    // NaN neither replaces nor is replaced, and the result depends on the argument order: min(1,
    // 'nan') is 1 but min('nan', 1) is 'nan'. A single NULL makes the whole result NULL.
    const Case cases[] = {
        {"max", scalar_max_body, {T::Int64, T::Int64, T::Int64}, {i(1), i(3), i(2)}, "ok: 3"},
        {"min", scalar_min_body, {T::Int64, T::Int64, T::Int64}, {i(1), i(3), i(2)}, "ok: 1"},
        {"null stops", scalar_max_body, {T::Int64, T::Null, T::Int64}, {i(1), null(), i(3)}, "ok: NULL"},
        {"tie keeps the first", scalar_max_body, {T::Int64, T::Float64}, {i(2), f(2.0)}, "ok: 2"},
        {"numeric text", scalar_max_body, {T::Utf8, T::Int64}, {s("10"), i(9)}, "ok: '10'"},
        {"bytes", scalar_max_body, {T::Utf8, T::Utf8}, {s("b"), s("abc")}, "ok: 'b'"},
        {"prefix", scalar_max_body, {T::Utf8, T::Utf8}, {s("a"), s("ab")}, "ok: 'ab'"},
        {"number against word", scalar_max_body, {T::Int64, T::Utf8}, {i(5), s("x")}, "ok: 'x'"},
        {"boolean as text", scalar_max_body, {T::Boolean, T::Int64}, {i(1), i(0)}, "ok: 1"},
        {"nan never replaces", scalar_min_body, {T::Int64, T::Utf8}, {i(1), s("nan")}, "ok: 1"},
        {"nan never replaced", scalar_min_body, {T::Utf8, T::Int64}, {s("nan"), i(1)}, "ok: 'nan'"},
        {"int64 extremes", scalar_min_body, {T::Int64, T::Int64}, {i(kMax64), i(kMin64)}, "ok: -9223372036854775808"},
    };
    check(cases);
}

TEST(SessionFunctions, CountersCapabilitiesAndBuildTexts) {
    ExtendedSqlState state;
    state.last_changes = 2;
    state.total_changes = 9;
    state.last_insert_rowid = 41;
    ExecutionContext execution;
    // Only the address is stored, so state has to outlive the calls, and a later change to it is
    // seen without building a new context.
    execution.counters = &state;
    // The expected field is left empty because run never reads it; the comparison is made here,
    // where the context can be passed in.
    EXPECT_EQ(run({"changes", changes_body, {}, {}, ""}, execution), "ok: 2");
    EXPECT_EQ(run({"total", total_changes_body, {}, {}, ""}, execution), "ok: 9");
    EXPECT_EQ(run({"rowid", last_insert_rowid_body, {}, {}, ""}, execution), "ok: 41");
    // Read afresh at each call.
    state.last_changes = 0;
    // A body that remembered its first answer would still say 2.
    EXPECT_EQ(run({"changes", changes_body, {}, {}, ""}, execution), "ok: 0");
    // Without counters attached the answer is 0, not NULL and not an error.
    EXPECT_EQ(run({"no session", changes_body, {}, {}, ""}), "ok: 0");
    EXPECT_EQ(debug_text(state), "ExtendedSqlState { last_changes: 0, total_changes: 9, last_insert_rowid: 41 }");

    // Indexes run from 0 to 5 and anything outside gives NULL. A real index is truncated, so 4.9
    // selects entry 4, but text must be a whole number once trimmed: ' 2 ' works and '2.0' gives
    // NULL. The lookup by name ignores case and otherwise wants the exact name, so surrounding
    // blanks, the prefix 'WA' and an added 'ENABLE_' each give 0. load_extension is the one row
    // that must end in an error.
    const Case cases[] = {
        {"get 0", compileoption_get_body, {T::Int64}, {i(0)}, "ok: 'SQLITE_3'"},
        {"get 1", compileoption_get_body, {T::Int64}, {i(1)}, "ok: 'EXTENDED_SQL_FUNCTIONS'"},
        {"get 5", compileoption_get_body, {T::Int64}, {i(5)}, "ok: 'WAL'"},
        {"get 6", compileoption_get_body, {T::Int64}, {i(6)}, "ok: NULL"},
        {"get -1", compileoption_get_body, {T::Int64}, {i(-1)}, "ok: NULL"},
        {"get null", compileoption_get_body, {T::Null}, {null()}, "ok: NULL"},
        {"get ' 2 '", compileoption_get_body, {T::Utf8}, {s(" 2 ")}, "ok: 'JSON_TABLE_FUNCTIONS'"},
        {"get 4.9", compileoption_get_body, {T::Float64}, {f(4.9)}, "ok: 'MVCC'"},
        {"get true", compileoption_get_body, {T::Boolean}, {i(1)}, "ok: NULL"},
        {"get '2.0'", compileoption_get_body, {T::Utf8}, {s("2.0")}, "ok: NULL"},
        {"used wal", compileoption_used_body, {T::Utf8}, {s("wal")}, "ok: 1"},
        {"used Mvcc", compileoption_used_body, {T::Utf8}, {s("Mvcc")}, "ok: 1"},
        {"used engine word", compileoption_used_body, {T::Utf8}, {s("sqlite_3")}, "ok: 1"},
        {"used ' WAL'", compileoption_used_body, {T::Utf8}, {s(" WAL")}, "ok: 0"},
        {"used 'WAL '", compileoption_used_body, {T::Utf8}, {s("WAL ")}, "ok: 0"},
        {"used WA", compileoption_used_body, {T::Utf8}, {s("WA")}, "ok: 0"},
        {"used ENABLE_WAL", compileoption_used_body, {T::Utf8}, {s("ENABLE_WAL")}, "ok: 0"},
        {"used null", compileoption_used_body, {T::Null}, {null()}, "ok: NULL"},
        {"used 1", compileoption_used_body, {T::Int64}, {i(1)}, "ok: 0"},
        {"offset", offset_body, {T::Int64}, {i(1)}, "ok: NULL"},
        {"source id", source_id_body, {}, {}, "ok: 'reridozoz-adadu 0.64.14 extended-sql-profile'"},
        {"version", version_body, {}, {}, "ok: '0.64.14'"},
        {"load_extension", load_extension_body, {T::Utf8, T::Utf8}, {s("x"), s("y")},
         "error: load_extension is disabled in RerazudER SQL sessions"},
    };
    check(cases);
}

TEST(ExtendedRegistry, RowsKindsAliasesAndNames) {
    const auto registry = extended_registry();
    // Stops the test on a wrong count, since the loop and the lookups after it rely on a complete
    // table.
    ASSERT_EQ(registry.size(), kExtendedFunctionCount);
    std::vector<std::string_view> aliases;
    for (std::size_t k = 0; k < registry.size(); ++k) {
        const ExtendedEntry& entry = registry[k];
        // The registry must stand in the order of the enumeration, so a new kind has to take the
        // same place in both.
        EXPECT_EQ(static_cast<std::size_t>(entry.kind), k);
        // like() is callable beside the LIKE operator's rz$like.
        EXPECT_EQ(entry.internal_name,
                  entry.kind == K::Like ? std::string("rz$like_call") : "rz$" + std::string(entry.name));
        if (!entry.alias.empty()) aliases.push_back(entry.alias);
    }
    // Compared as a list, so the order counts as well: an alias added to a row must also be
    // entered here at that row's position.
    EXPECT_EQ(aliases, (std::vector<std::string_view>{"jsonb", "jsonb_extract", "jsonb_array", "jsonb_object",
                                                      "jsonb_patch", "jsonb_array_insert", "jsonb_set",
                                                      "jsonb_insert", "jsonb_replace", "jsonb_remove", "format",
                                                      "power", "substring", "if", "ceiling"}));
    EXPECT_EQ(extended_kind_name(K::LastInsertRowid), "LastInsertRowid");
    EXPECT_EQ(extended_entry(K::Tanh).name, "tanh");
    // The date and time functions belong here because their result can depend on the clock, the
    // counters because other statements change them, and the random ones by nature. A new kind
    // with such a dependence has to be added.
    const std::set<K> volatile_kinds{K::Date,  K::Time,       K::DateTime, K::JulianDay,       K::UnixEpoch,
                                     K::Strftime, K::TimeDiff, K::Changes, K::TotalChanges,   K::LastInsertRowid,
                                     K::Random, K::RandomBlob, K::LoadExtension};
    for (const ExtendedEntry& entry : registry) {
        // Works in both directions: a listed kind not marked volatile fails, and so does a
        // volatile one missing from the list.
        EXPECT_EQ(entry.volatility == Volatility::Volatile, volatile_kinds.contains(entry.kind)) << entry.name;
    }

    // The list PRAGMA function_list reads: every name and alias but the two
    // rewrite targets, and the table functions; its own order.
    const auto names = extended_function_names();
    // The set comparison further down would hide a name listed twice; the exact length, together
    // with it, rules that out.
    ASSERT_EQ(names.size(), 116u);
    // Entered by hand because the loop below adds only scalar names and aliases from the registry.
    std::set<std::string_view> expected{"json_each", "json_tree", "jsonb_each", "jsonb_tree", "series"};
    for (const ExtendedEntry& entry : registry) {
        // These two are reached by rewriting a call, so their internal-looking names must not be
        // shown to users.
        if (entry.kind == K::ScalarMax || entry.kind == K::ScalarMin) continue;
        expected.insert(entry.name);
        if (!entry.alias.empty()) expected.insert(entry.alias);
    }
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()), expected);
    // Turning the list into a set discards its order, so a few positions are pinned separately.
    // The neighbours abs, changes and instr show that it is not sorted alphabetically throughout.
    EXPECT_EQ(names[38], "abs");
    EXPECT_EQ(names[39], "changes");
    EXPECT_EQ(names[40], "instr");
    EXPECT_EQ(names[90], "total_changes");
}

TEST(ExtendedRegistry, EveryBuiltKindIsOneCallableRow) {
    // The kinds of this family set; the others join as their bodies land.
    std::size_t built = 0;
    for (const ExtendedEntry& entry : extended_registry()) {
        const ScalarBody body = extended_body(entry.kind);
        const FunctionRow* row = find_function(entry.name);
        // A kind with no body must not be found by name either; otherwise a query could resolve to
        // a function that cannot run.
        if (body == nullptr) {
            EXPECT_EQ(row, nullptr) << entry.name << " has a row but no body";
            continue;
        }
        ++built;
        // Asserted before the row is read through the pointer in the lines below.
        ASSERT_NE(row, nullptr) << entry.name;
        EXPECT_EQ(row->extended, entry.kind) << entry.name;
        // The same function pointer, so the callable row and the dispatch cannot drift apart into
        // two implementations.
        EXPECT_EQ(row->scalar, body) << entry.name;
        EXPECT_EQ(row->volatility, entry.volatility) << entry.name;
        // Compares addresses: the public name, the internal name and the alias must all lead to
        // one row, not to equal copies.
        EXPECT_EQ(find_internal(entry.internal_name), row) << entry.name;
        if (!entry.alias.empty()) {
            EXPECT_EQ(find_function(entry.alias), row) << entry.alias;
        }
    }
    // A lower bound lets new bodies join without touching the test, yet still fails if the
    // dispatch returns nothing, in which case the loop alone would find little to object to.
    EXPECT_GE(built, 49u);
    // Covers two things at once, the alias and lookup without regard to letter case.
    EXPECT_EQ(find_function("POWER"), find_function("pow"));
    EXPECT_EQ(find_function("If"), find_function("iif"));
    EXPECT_EQ(find_function("ceiling"), find_function("ceil"));
    // SQLite's built-ins of other names stay unreachable.
    for (const char* name : {"sqlite_version", "sqlite_source_id", "sqlite_compileoption_used", "trunc",
                             "json_group_array", "fts3_tokenizer", "total_changes64"}) {
        // These must be refused by name, so that a query gets no function whose behaviour differs
        // from the rows tested here.
        EXPECT_EQ(find_function(name), nullptr) << name;
    }
    // The modulo operator and mod() are two functions.
    EXPECT_NE(find_internal("rz$modulo"), find_internal("rz$mod"));
}

TEST(ExtendedRegistry, DeclaredTypes) {
    using arrow::ArrowType;
    struct TypeCase {
        const char* name;
        std::vector<ArrowType> args;
        ArrowType expected;
    };
    // Result types follow from argument types alone, before any value is known. abs keeps a
    // numeric type, gives Float64 for text and Boolean, and leaves Null as Null. coalesce and the
    // scalar maximum take the first type that is not Null, so Null, Int64, Utf8 declares Int64,
    // with Utf8 for coalesce when there is none. ifnull does not widen: Int32 with Float64 stays
    // Int32. iif takes the type of its second argument, or Utf8 if that is missing. ceil and round
    // declare Float64 even for an Int64 argument.
    const TypeCase cases[] = {
        {"abs", {ArrowType::int32()}, ArrowType::int32()},
        {"abs", {ArrowType::utf8()}, ArrowType::float64()},
        {"abs", {ArrowType::boolean()}, ArrowType::float64()},
        {"abs", {ArrowType::null()}, ArrowType::null()},
        {"abs", {ArrowType::float32()}, ArrowType::float32()},
        {"coalesce", {ArrowType::null(), ArrowType::int64(), ArrowType::utf8()}, ArrowType::int64()},
        {"coalesce", {ArrowType::null()}, ArrowType::utf8()},
        {"__rerazuder_scalar_max", {ArrowType::null(), ArrowType::float64()}, ArrowType::float64()},
        {"iif", {ArrowType::boolean()}, ArrowType::utf8()},
        {"iif", {ArrowType::boolean(), ArrowType::int32(), ArrowType::utf8()}, ArrowType::int32()},
        {"ifnull", {ArrowType::null(), ArrowType::float64()}, ArrowType::float64()},
        {"ifnull", {ArrowType::int32(), ArrowType::float64()}, ArrowType::int32()},
        {"ifnull", {ArrowType::null()}, ArrowType::utf8()},
        {"nullif", {ArrowType::int32(), ArrowType::utf8()}, ArrowType::int32()},
        {"likely", {ArrowType::boolean()}, ArrowType::boolean()},
        {"sign", {ArrowType::float64()}, ArrowType::int64()},
        {"ceil", {ArrowType::int64()}, ArrowType::float64()},
        {"round", {ArrowType::int64()}, ArrowType::float64()},
        {"rerazuder_version", {}, ArrowType::utf8()},
        {"changes", {}, ArrowType::int64()},
    };
    for (const TypeCase& c : cases) {
        const FunctionRow* row = find_function(c.name);
        // Ends the test at an unknown name, since the next line reads through the pointer.
        ASSERT_NE(row, nullptr) << c.name;
        // Types are compared by their printed names, so a failure shows both in readable form.
        EXPECT_EQ(declared_return_type(*row, c.args).to_string(), c.expected.to_string()) << c.name;
    }
}

}  // namespace
}  // namespace rerazuder::query::functions
