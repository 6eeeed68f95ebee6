#include "query/src/functions/checked_arithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "query/tests/functions/call_fixture.h"

namespace rerazuder::query::functions {
namespace {

using testing::outcome;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr TypeCode I64 = TypeCode::Int64;
constexpr TypeCode I32 = TypeCode::Int32;
constexpr TypeCode I8 = TypeCode::Int8;
constexpr TypeCode F64 = TypeCode::Float64;
constexpr TypeCode F32 = TypeCode::Float32;

struct Case {
    ArithmeticOp op;
    TypeCode a_type;
    SqlArg a;
    TypeCode b_type;
    SqlArg b;
    std::string expected;
};

TEST(CheckedArithmetic, IntegerEdgesFailInsteadOfTurningReal) {
    using Op = ArithmeticOp;
    const auto i = [](std::int64_t v) { return SqlArg::int64(v); };
    const std::vector<Case> cases = {
        {Op::Add, I64, i(2), I64, i(3), "ok: 5"},
        {Op::Add, I64, i(kMax), I64, i(1), "error: integer overflow"},
        {Op::Add, I64, i(kMax), I64, i(0), "ok: 9223372036854775807"},
        {Op::Add, I64, i(kMin), I64, i(-1), "error: integer overflow"},
        {Op::Subtract, I64, i(kMin), I64, i(1), "error: integer overflow"},
        {Op::Subtract, I64, i(kMin + 1), I64, i(1), "ok: -9223372036854775808"},
        {Op::Subtract, I64, i(0), I64, i(kMin), "error: integer overflow"},
        {Op::Multiply, I64, i(kMax), I64, i(2), "error: integer overflow"},
        {Op::Multiply, I64, i(kMin), I64, i(-1), "error: integer overflow"},
        {Op::Multiply, I64, i(-3037000499), I64, i(3037000499), "ok: -9223372030926249001"},
        // Narrow operands overflow at their own width.
        {Op::Add, I32, i(2147483647), I32, i(1), "error: integer overflow"},
        {Op::Add, I32, i(2147483647), I64, i(1), "ok: 2147483648"},
        {Op::Multiply, I8, i(64), I8, i(2), "error: integer overflow"},
        {Op::Subtract, I8, i(-128), I8, i(0), "ok: -128"},
        {Op::Add, TypeCode::UInt32, i(4294967295), TypeCode::UInt32, i(1), "ok: 4294967296"},
        // Division truncates toward zero; a zero divisor fails.
        {Op::Divide, I64, i(7), I64, i(2), "ok: 3"},
        {Op::Divide, I64, i(-7), I64, i(2), "ok: -3"},
        {Op::Divide, I64, i(7), I64, i(-2), "ok: -3"},
        {Op::Divide, I64, i(5), I64, i(0), "error: division by zero"},
        {Op::Divide, I64, i(kMin), I64, i(-1), "error: integer overflow"},
        {Op::Divide, I8, i(-128), I8, i(-1), "error: integer overflow"},
        {Op::Modulo, I64, i(7), I64, i(3), "ok: 1"},
        {Op::Modulo, I64, i(-7), I64, i(3), "ok: -1"},
        {Op::Modulo, I64, i(7), I64, i(-3), "ok: 1"},
        {Op::Modulo, I64, i(5), I64, i(0), "error: division by zero"},
        {Op::Modulo, I64, i(kMin), I64, i(-1), "ok: 0"},
        // NULL operands give NULL, even beside a zero divisor.
        {Op::Divide, I64, SqlArg::null(), I64, i(0), "ok: NULL"},
        {Op::Add, I64, i(1), TypeCode::Null, SqlArg::null(), "ok: NULL"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(arithmetic(c.op, c.a_type, c.a, c.b_type, c.b)), c.expected)
            << static_cast<int>(c.op) << " " << debug_text(SqlValue::of(c.a)) << " " << debug_text(SqlValue::of(c.b));
    }
}

TEST(CheckedArithmetic, FloatsFollowIeee) {
    using Op = ArithmeticOp;
    const auto f = [](double v) { return SqlArg::float64(v); };
    const auto i = [](std::int64_t v) { return SqlArg::int64(v); };
    EXPECT_EQ(outcome(arithmetic(Op::Divide, F64, f(1.0), F64, f(0.0))), "ok: inf");
    EXPECT_EQ(outcome(arithmetic(Op::Divide, F64, f(-1.0), I64, i(0))), "ok: -inf");
    auto nan = arithmetic(Op::Divide, F64, f(0.0), F64, f(0.0));
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(nan->float64()));
    EXPECT_EQ(outcome(arithmetic(Op::Modulo, F64, f(7.5), F64, f(2.0))), "ok: 1.5");
    EXPECT_EQ(outcome(arithmetic(Op::Add, I64, i(kMax), F64, f(1.0))), "ok: 9223372036854776000");
    EXPECT_EQ(outcome(arithmetic(Op::Add, F64, f(0.1), F64, f(0.2))), "ok: 0.30000000000000004");
    // Float32 with Float32 stays a 32-bit value.
    auto narrow = arithmetic(Op::Add, F32, f(static_cast<double>(0.1f)), F32, f(static_cast<double>(0.2f)));
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->float64(), static_cast<double>(0.1f + 0.2f));
}

TEST(CheckedArithmetic, NegationAndResultTypes) {
    EXPECT_EQ(outcome(negate(I64, SqlArg::int64(kMin))), "error: integer overflow");
    EXPECT_EQ(outcome(negate(I64, SqlArg::int64(kMax))), "ok: -9223372036854775807");
    EXPECT_EQ(outcome(negate(I8, SqlArg::int64(-128))), "error: integer overflow");
    EXPECT_EQ(outcome(negate(F64, SqlArg::float64(0.0))), "ok: -0");
    EXPECT_EQ(outcome(negate(I64, SqlArg::null())), "ok: NULL");

    EXPECT_EQ(arithmetic_result(TypeCode::Int8, TypeCode::Int32), TypeCode::Int32);
    EXPECT_EQ(arithmetic_result(TypeCode::UInt8, TypeCode::Int8), TypeCode::Int64);
    EXPECT_EQ(arithmetic_result(TypeCode::Int32, TypeCode::Float32), TypeCode::Float64);
    EXPECT_EQ(arithmetic_result(TypeCode::Float32, TypeCode::Float32), TypeCode::Float32);
    EXPECT_EQ(arithmetic_result(TypeCode::Null, TypeCode::Int16), TypeCode::Int16);
}

TEST(CheckedArithmetic, BodiesReadOperandTypesFromTheConstant) {
    const testing::Call call;
    EXPECT_EQ(outcome(call.scalar(add_body, {I32, I32}, {SqlArg::int64(2147483647), SqlArg::int64(1)})),
              "error: integer overflow");
    EXPECT_EQ(outcome(call.scalar(add_body, {I64, I64}, {SqlArg::int64(2147483647), SqlArg::int64(1)})),
              "ok: 2147483648");
    EXPECT_EQ(outcome(call.scalar(divide_body, {I64, I64}, {SqlArg::int64(5), SqlArg::int64(0)})),
              "error: division by zero");
    EXPECT_EQ(outcome(call.scalar(negate_body, {I64}, {SqlArg::int64(kMin)})), "error: integer overflow");
}

// A left-deep chain of one operator reaches the body as one call; its result
// is the nested calls' one: each step typed and checked as that call would
// be, the first failing step wins, a NULL swallows what follows it.
TEST(CheckedArithmetic, ACallOfManyOperandsFoldsFromTheLeft) {
    struct Chain {
        const char* what;
        ScalarBody body;
        std::vector<TypeCode> types;
        std::vector<SqlArg> args;
        std::string expected;
    };
    const auto i = [](std::int64_t v) { return SqlArg::int64(v); };
    const SqlArg null = SqlArg::null();
    const std::vector<Chain> chains = {
        {"overflow midway although the total fits", add_body, {I64, I64, I64}, {i(kMax), i(1), i(-1)},
         "error: integer overflow"},
        {"the same terms in a fitting order", add_body, {I64, I64, I64}, {i(kMax), i(-1), i(1)},
         "ok: 9223372036854775807"},
        {"a NULL first swallows a later overflow", add_body, {I64, TypeCode::Null, I64, I64},
         {i(kMax), null, i(kMax), i(1)}, "ok: NULL"},
        {"an overflow before the NULL", add_body, {I64, I64, TypeCode::Null}, {i(kMax), i(1), null},
         "error: integer overflow"},
        {"narrow operands overflow at their width", add_body, {I32, I32, I64}, {i(2147483647), i(1), i(1)},
         "error: integer overflow"},
        {"a wide operand first widens the rest", add_body, {I32, I64, I32}, {i(2147483647), i(1), i(1)},
         "ok: 2147483649"},
        {"Int8 product", multiply_body, {I8, I8, I8}, {i(4), i(4), i(8)}, "error: integer overflow"},
        {"subtraction from the left", subtract_body, {I64, I64, I64, I64}, {i(10), i(3), i(2), i(1)}, "ok: 4"},
        {"division from the left", divide_body, {I64, I64, I64}, {i(100), i(5), i(3)}, "ok: 6"},
        {"a zero divisor before a NULL", divide_body, {I64, I64, TypeCode::Null}, {i(7), i(0), null},
         "error: division by zero"},
        {"remainder from the left", modulo_body, {I64, I64, I64}, {i(17), i(5), i(0)}, "error: division by zero"},
        {"an integer chain meeting a float", add_body, {I64, F64, I64}, {i(kMax), SqlArg::float64(1.0), i(1)},
         "ok: 9223372036854776000"},
    };
    const testing::Call call;
    for (const Chain& c : chains) {
        std::vector<ArgumentType> entries;
        for (const TypeCode code : c.types) entries.push_back(ArgumentType{code, false});
        const TypeConstant constant = TypeConstant::of(entries);
        EXPECT_EQ(outcome(c.body(CallContext{constant, call.execution}, c.args)), c.expected) << c.what;
    }
    // Float32 operands are rounded to 32 bits at every step.
    const auto f = [](float v) { return SqlArg::float64(static_cast<double>(v)); };
    auto narrow = call.scalar(add_body, {F32, F32, F32}, {f(0.1f), f(0.2f), f(0.3f)});
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->float64(), static_cast<double>((0.1f + 0.2f) + 0.3f));
}

}  // namespace
}  // namespace rerazuder::query::functions
