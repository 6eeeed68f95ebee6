#include <cmath>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/schema/check_eval.h"
#include "core/src/schema/schema_json_text.h"
#include "core/src/schema/schema_json_write.h"

namespace rerazuder::core {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const float kNaNf = std::numeric_limits<float>::quiet_NaN();

Value text(std::string_view s) { return Value::bytes(std::vector<uint8_t>(s.begin(), s.end())); }
CheckExpr lit(Value v) { return CheckExpr::lit(std::move(v)); }
CheckExpr int_lit(int64_t v) { return lit(Value::int64(v)); }
CheckExpr float_lit(double v) { return lit(Value::float64(v)); }
CheckExpr col(uint16_t c) { return CheckExpr::col(c); }
CheckExpr op(CheckExprKind kind, CheckExpr left, CheckExpr right) {
    return CheckExpr::binary(kind, std::move(left), std::move(right));
}
// A predicate of each truth value, for the connectives.
CheckExpr truth(CheckTruth t) {
    switch (t) {
        case CheckTruth::True: return CheckExpr::always_true();
        case CheckTruth::False: return lit(Value::boolean(false));
        case CheckTruth::Unknown: break;
    }
    return col(99);
}
Value generated(std::vector<float> v) {
    GeneratedEmbeddingValue g;
    g.vector = std::move(v);
    return Value::generated_embedding(std::move(g));
}
Value uuid() { return Value::uuid(Uuid{1, 2, 3}); }

const char* truth_name(CheckTruth t) {
    return t == CheckTruth::True ? "True" : t == CheckTruth::False ? "False" : "Unknown";
}

struct TruthCase {
    const char* what;
    CheckExpr expr;
    CheckRow row;
    CheckTruth expected;
};

void expect_cases(const std::vector<TruthCase>& cases) {
    for (const TruthCase& c : cases) {
        EXPECT_EQ(truth_name(evaluate_check(c.expr, c.row)), truth_name(c.expected))
            << c.what << ": " << c.expr.debug();
    }
}

using K = CheckExprKind;
constexpr CheckTruth T = CheckTruth::True;
constexpr CheckTruth F = CheckTruth::False;
constexpr CheckTruth U = CheckTruth::Unknown;

TEST(CheckEval, ColumnsNullTestsAndLiterals) {
    const CheckRow null_1 = {{1, Value::null()}};
    expect_cases({
        {"true on an empty row", CheckExpr::always_true(), {}, T},
        {"IsNull of an absent column", CheckExpr::is_null(1), {}, T},
        {"IsNull of a NULL", CheckExpr::is_null(1), null_1, T},
        {"IsNull of a value", CheckExpr::is_null(1), {{1, Value::int64(0)}}, F},
        {"IsNotNull of an absent column", CheckExpr::is_not_null(1), {}, F},
        {"IsNotNull of a NULL", CheckExpr::is_not_null(1), null_1, F},
        {"Col absent", col(1), {}, U},
        {"Col NULL", col(1), null_1, U},
        {"Col holding 0", col(1), {{1, Value::int64(0)}}, F},
        {"Col holding text", col(1), {{1, text("x")}}, T},
        {"Int64 0", int_lit(0), {}, F},
        {"Int64 -3", int_lit(-3), {}, T},
        {"Bool false", lit(Value::boolean(false)), {}, F},
        {"empty bytes", lit(Value::bytes({})), {}, F},
        {"Float64 NaN", float_lit(kNaN), {}, T},
        {"Float64 -0.0", float_lit(-0.0), {}, F},
        {"Float64 0.25", float_lit(0.25), {}, T},
        {"Decimal 0", lit(Value::decimal(0)), {}, F},
        {"Decimal 5", lit(Value::decimal(5)), {}, T},
        {"empty embedding", lit(Value::embedding({})), {}, F},
        {"embedding", lit(Value::embedding({0.0f})), {}, T},
        {"empty generated embedding", lit(generated({})), {}, F},
        {"generated embedding", lit(generated({1.0f})), {}, T},
        {"Json", lit(Value::json("true")), {}, U},
        {"Uuid", lit(uuid()), {}, U},
        {"Interval", lit(Value::interval({1, 2, 3})), {}, U},
        {"Null literal", lit(Value::null()), {}, U},
        {"a - a over an integer", op(K::Sub, col(1), col(1)), {{1, Value::int64(7)}}, F},
        {"a + 1 over an integer", op(K::Add, col(1), int_lit(1)), {{1, Value::int64(7)}}, T},
        {"arithmetic over an absent column", op(K::Add, col(1), int_lit(1)), {}, U},
    });
}

TEST(CheckEval, ThreeValuedConnectives) {
    std::vector<TruthCase> cases;
    const CheckTruth all[] = {T, F, U};
    for (CheckTruth l : all) {
        for (CheckTruth r : all) {
            const CheckTruth both = l == F || r == F ? F : (l == U || r == U ? U : T);
            const CheckTruth either = l == T || r == T ? T : (l == U || r == U ? U : F);
            cases.push_back({"And", op(K::And, truth(l), truth(r)), {}, both});
            cases.push_back({"Or", op(K::Or, truth(l), truth(r)), {}, either});
        }
        cases.push_back({"Not", CheckExpr::negate(truth(l)), {}, l == T ? F : (l == F ? T : U)});
    }
    expect_cases(cases);
}

TEST(CheckEval, Comparisons) {
    const CheckRow five = {{1, Value::int64(5)}};
    expect_cases({
        {"Gt over an absent column", op(K::Gt, col(1), int_lit(0)), {}, U},
        {"Gt over a NULL", op(K::Gt, col(1), int_lit(0)), {{1, Value::null()}}, U},
        {"Gt 5 > 0", op(K::Gt, col(1), int_lit(0)), five, T},
        {"Gt 5 > 9", op(K::Gt, col(1), int_lit(9)), five, F},
        {"Eq 5 = 5", op(K::Eq, col(1), int_lit(5)), five, T},
        {"Ne 5 <> 5", op(K::Ne, col(1), int_lit(5)), five, F},
        {"Ne 5 <> 4", op(K::Ne, col(1), int_lit(4)), five, T},
        {"Lt 5 < 5", op(K::Lt, col(1), int_lit(5)), five, F},
        {"Le 5 <= 5", op(K::Le, col(1), int_lit(5)), five, T},
        {"Ge 5 >= 6", op(K::Ge, col(1), int_lit(6)), five, F},
        {"Ge 5 >= 5", op(K::Ge, col(1), int_lit(5)), five, T},
        {"Int64 1 = Float64 1.0", op(K::Eq, int_lit(1), float_lit(1.0)), {}, T},
        {"Float64 1.5 > Int64 1", op(K::Gt, float_lit(1.5), int_lit(1)), {}, T},
        {"2^53 + 1 meets 2^53 as the nearest double", op(K::Eq, int_lit((int64_t{1} << 53) + 1), float_lit(9007199254740992.0)), {}, T},
        {"-0.0 = 0.0", op(K::Eq, float_lit(-0.0), float_lit(0.0)), {}, T},
        {"NaN = NaN", op(K::Eq, float_lit(kNaN), float_lit(kNaN)), {}, U},
        {"NaN <> 1", op(K::Ne, float_lit(kNaN), int_lit(1)), {}, U},
        {"overflowed sum compared", op(K::Eq, op(K::Add, int_lit(kMax), int_lit(1)), int_lit(0)), {}, U},
        {"false < true", op(K::Lt, lit(Value::boolean(false)), lit(Value::boolean(true))), {}, T},
        {"Bool true = Int64 1", op(K::Eq, lit(Value::boolean(true)), int_lit(1)), {}, U},
        {"equal Decimals", op(K::Eq, lit(Value::decimal(3)), lit(Value::decimal(3))), {}, U},
        {"equal Uuids", op(K::Eq, lit(uuid()), lit(uuid())), {}, U},
        {"equal Json", op(K::Eq, lit(Value::json("1")), lit(Value::json("1"))), {}, U},
        {"equal Intervals", op(K::Eq, lit(Value::interval({})), lit(Value::interval({}))), {}, U},
        {"text against Json", op(K::Eq, lit(text("1")), lit(Value::json("1"))), {}, U},
        {"a < ab", op(K::Lt, lit(text("a")), lit(text("ab"))), {}, T},
        {"b > ab", op(K::Gt, lit(text("b")), lit(text("ab"))), {}, T},
        {"bytes compare unsigned", op(K::Lt, lit(Value::bytes({0x7f})), lit(Value::bytes({0x80}))), {}, T},
        {"empty text = empty text", op(K::Eq, lit(text("")), lit(text(""))), {}, T},
        {"vectors by first unequal element", op(K::Lt, lit(Value::embedding({1, 2})), lit(Value::embedding({1, 3}))), {}, T},
        {"shorter vector first", op(K::Lt, lit(Value::embedding({1})), lit(Value::embedding({1, 0}))), {}, T},
        {"embedding = generated embedding", op(K::Eq, lit(Value::embedding({1, 2})), lit(generated({1, 2}))), {}, T},
        {"NaN element reached", op(K::Eq, lit(Value::embedding({1, kNaNf})), lit(Value::embedding({1, kNaNf}))), {}, U},
        {"decided before the NaN", op(K::Lt, lit(Value::embedding({0, kNaNf})), lit(Value::embedding({1, kNaNf}))), {}, T},
        {"false predicate as operand is NULL", op(K::Eq, CheckExpr::is_null(2), int_lit(0)), {{2, Value::int64(1)}}, U},
        {"true predicate as operand is 1", op(K::Eq, CheckExpr::is_null(2), int_lit(1)), {}, T},
        {"true predicate over a NULL column", op(K::Eq, CheckExpr::is_null(2), int_lit(1)), {{2, Value::null()}}, T},
        {"unknown predicate as operand is NULL", op(K::Eq, CheckExpr::negate(col(3)), int_lit(1)), {}, U},
    });
}

std::string shown(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Null: return "Null";
        case ValueKind::Int64: return "Int64 " + std::to_string(v.as_int64());
        case ValueKind::Float64: return "Float64 " + std::to_string(v.as_float64());
        default: return "other";
    }
}

TEST(CheckEval, CheckedArithmetic) {
    using O = CheckArithOp;
    const Value null;
    const auto i = [](int64_t v) { return Value::int64(v); };
    const auto f = [](double v) { return Value::float64(v); };
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Value left;
        Value right;
        O op;
        Value expected;
    };
    const Case cases[] = {
        {i(2), i(3), O::Add, i(5)},
        {i(kMax), i(1), O::Add, null},
        {i(kMin), i(-1), O::Add, null},
        {i(kMin), i(1), O::Sub, null},
        {i(3), i(5), O::Sub, i(-2)},
        {i(kMax), i(2), O::Mul, null},
        {i(kMin), i(-1), O::Mul, null},
        {i(-4), i(5), O::Mul, i(-20)},
        {i(7), i(0), O::Div, null},
        {i(7), i(0), O::Mod, null},
        {i(kMin), i(-1), O::Div, null},
        {i(kMin), i(-1), O::Mod, null},
        {i(-7), i(2), O::Div, i(-3)},
        {i(-7), i(2), O::Mod, i(-1)},
        {i(7), i(-2), O::Mod, i(1)},
        {f(7.5), i(2), O::Mod, f(1.5)},
        {f(-7.5), f(2.0), O::Mod, f(-1.5)},
        {i(1), f(4.0), O::Div, f(0.25)},
        {i(1), f(0.25), O::Sub, f(0.75)},
        {f(0.25), i(1), O::Sub, f(-0.75)},
        {f(1.0), f(-0.0), O::Div, null},
        {f(1.0), f(0.0), O::Mod, null},
        {i(0), f(0.0), O::Div, null},
        {f(1e308), i(10), O::Mul, null},
        {f(inf), f(1.0), O::Add, null},
        {f(1.0), f(kNaN), O::Div, null},
        {f(kNaN), f(1.0), O::Add, null},
        {Value::boolean(true), i(1), O::Add, null},
        {null, i(1), O::Add, null},
        {text("a"), text("b"), O::Add, null},
        {Value::decimal(1), Value::decimal(2), O::Add, null},
        {Value::embedding({1}), Value::embedding({1}), O::Add, null},
    };
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        const Value& expected = c.expected;
        const Value got = apply_check_arith(c.left, c.right, c.op);
        EXPECT_EQ(shown(got), shown(expected)) << "case " << n;
        if (got.kind() == ValueKind::Float64) {
            EXPECT_EQ(got.as_float64(), expected.as_float64()) << "case " << n;
        }
    }
}

TEST(CheckEval, OperandValues) {
    const CheckRow row = {{1, text("abc")}, {2, Value::null()}};
    EXPECT_EQ(evaluate_check_value(col(1), row), text("abc"));
    EXPECT_TRUE(evaluate_check_value(col(2), row).is_null());
    EXPECT_TRUE(evaluate_check_value(col(3), row).is_null());
    EXPECT_EQ(evaluate_check_value(lit(generated({1, 2})), row), generated({1, 2}));
    EXPECT_EQ(evaluate_check_value(CheckExpr::is_not_null(1), row), Value::int64(1));
    EXPECT_TRUE(evaluate_check_value(CheckExpr::is_not_null(2), row).is_null());
    EXPECT_EQ(evaluate_check_value(op(K::Div, int_lit(-7), int_lit(2)), row), Value::int64(-3));
}

TEST(CheckEval, RegexMatches) {
    const auto regex = [](std::string pattern, bool negated, bool case_insensitive) {
        return CheckExpr::regex(1, std::move(pattern), negated, case_insensitive);
    };
    const auto on = [](Value v) { return CheckRow{{1, std::move(v)}}; };
    expect_cases({
        {"unanchored search", regex("b", false, false), on(text("abc")), T},
        {"no match", regex("z", false, false), on(text("abc")), F},
        {"negated match", regex("b", true, false), on(text("abc")), F},
        {"negated miss", regex("z", true, false), on(text("abc")), T},
        {"case folded", regex("^ABC$", false, true), on(text("abc")), T},
        {"case kept", regex("^ABC$", false, false), on(text("abc")), F},
        {"case folded beyond ASCII", regex("^STRASSE É$", false, true), on(text("strasse é")), T},
        {"on Json", regex(".*", false, false), on(Value::json("\"abc\"")), U},
        {"on Int64", regex(".*", false, false), on(Value::int64(1)), U},
        {"on NULL", regex(".*", false, false), on(Value::null()), U},
        {"on an absent column", regex(".*", true, false), {}, U},
        {"bytes not UTF-8 read as empty", regex("^$", false, false), on(Value::bytes({0x61, 0xff})), T},
        {"bytes not UTF-8 hide their valid prefix", regex("a", false, false), on(Value::bytes({0x61, 0xff})), F},
        {"pattern that does not compile, on text", regex("(", false, false), on(text("abc")), F},
        {"pattern that does not compile, on empty text", regex("(", false, false), on(text("")), T},
        {"pattern that does not compile, negated", regex("(", true, false), on(text("abc")), T},
    });
}

TEST(CheckEval, RegexCompilesOnceForConcurrentFirstEvaluations) {
    const CheckExpr regex = CheckExpr::regex(1, "^a+$", false, false);
    const CheckRow row = {{1, text("aaa")}};
    constexpr int kThreads = 6;
    std::latch start(kThreads);
    std::vector<const RegexPattern*> used(kThreads);
    std::vector<CheckTruth> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            results[t] = evaluate_check(regex, row);
            used[t] = &cached_check_regex(regex);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t], CheckTruth::True);
        EXPECT_EQ(used[t], regex.cached.get());
    }
}

TEST(CheckEval, CacheFillsOnlyWhenTextIsMatchedAndIsNeverPersisted) {
    CheckConstraint check{1, "re", CheckExpr::regex(1, "^a", false, false)};
    EXPECT_EQ(evaluate_check(check.expr, {{1, Value::int64(3)}}), CheckTruth::Unknown);
    EXPECT_EQ(check.expr.cached.get(), nullptr);
    EXPECT_EQ(evaluate_check(check.expr, {{1, text("ab")}}), CheckTruth::True);
    ASSERT_NE(check.expr.cached.get(), nullptr);
    EXPECT_NE(check.expr.debug().find(R"(cached: Some(Regex("^a")))"), std::string::npos) << check.expr.debug();

    auto read = read_record_text(to_compact_json(check), &read_check_constraint);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, check);
    EXPECT_EQ(read->expr.cached.get(), nullptr);
    EXPECT_NE(read->expr.debug().find("cached: None"), std::string::npos);
    const CheckConstraint copy = check;
    EXPECT_EQ(copy.expr.cached.get(), nullptr);
}

TEST(CheckEval, FirstFalseCheckFailsTheRow) {
    const std::vector<CheckConstraint> checks = {
        {1, "ck_unknown", op(K::Gt, col(1), int_lit(0))},
        {2, "ck_positive", op(K::Gt, col(2), int_lit(0))},
        {3, "ck_not_null", CheckExpr::is_not_null(3)},
    };
    EXPECT_TRUE(enforce_check_constraints(checks, {{2, Value::int64(1)}, {3, Value::int64(1)}}).has_value());
    auto refused = enforce_check_constraints(checks, {{2, Value::int64(0)}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidArgument);
    EXPECT_EQ(refused.error().text(), "CHECK constraint 'ck_positive' failed");
    EXPECT_EQ(enforce_check_constraints(checks, {{2, Value::int64(1)}}).error().text(),
              "CHECK constraint 'ck_not_null' failed");
}

}  // namespace
}  // namespace rerazuder::core
