#include "core/src/routines/trigger_evaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace rerazuder::core {
namespace {

TriggerValue lit(Value v) { return TriggerValue::literal_of(std::move(v)); }
Value i64(int64_t v) { return Value::int64(v); }

std::string outcome(const Result<bool>& result) {
    if (!result) return "error: " + result.error().text();
    return *result ? "true" : "false";
}

TEST(TriggerEvaluation, WhenExpressions) {
    const TriggerRow old_row = {{1, i64(5)}};
    const TriggerOperands delete_change{&old_row, nullptr, nullptr};
    const TriggerExpr failing = TriggerExpr::of(lit(i64(1)));
    struct Case {
        const char* name;
        TriggerExpr expr;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"NULL value", TriggerExpr::of(lit(Value::null())), "false"},
        {"Int64 value", failing, "error: trigger WHEN value must be boolean, got Int64(1)"},
        {"two NULLs equal", TriggerExpr::compare(TriggerExprKind::Eq, lit(Value::null()), lit(Value::null())), "true"},
        {"NULL lt 1", TriggerExpr::compare(TriggerExprKind::Lt, lit(Value::null()), lit(i64(1))), "false"},
        {"NULL gte 1", TriggerExpr::compare(TriggerExprKind::Gte, lit(Value::null()), lit(i64(1))), "false"},
        {"1 lte 1.0", TriggerExpr::compare(TriggerExprKind::Lte, lit(i64(1)), lit(Value::float64(1.0))), "true"},
        {"1 eq 1.0", TriggerExpr::compare(TriggerExprKind::Eq, lit(i64(1)), lit(Value::float64(1.0))), "false"},
        {"-0.0 lt 0.0", TriggerExpr::compare(TriggerExprKind::Lt, lit(Value::float64(-0.0)), lit(Value::float64(0.0))),
         "true"},
        {"bytes prefix first",
         TriggerExpr::compare(TriggerExprKind::Lt, lit(Value::bytes({1})), lit(Value::bytes({1, 0}))), "true"},
        {"NEW in a delete", TriggerExpr::is_null(TriggerValue::new_column(1)), "error: NEW column is not available"},
        {"OLD is not null", TriggerExpr::is_not_null(TriggerValue::old_column(1)), "true"},
        {"and stops at false",
         TriggerExpr::junction(TriggerExprKind::And, TriggerExpr::of(lit(Value::boolean(false))), failing), "false"},
        {"or stops at true",
         TriggerExpr::junction(TriggerExprKind::Or, TriggerExpr::of(lit(Value::boolean(true))), failing), "true"},
        {"not of an error", TriggerExpr::negate(failing), "error: trigger WHEN value must be boolean, got Int64(1)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(evaluate_trigger_expr(c.expr, delete_change)), c.expected) << c.name;
    }
}

TEST(TriggerEvaluation, RowConditionsReadAbsentColumnsAsNull) {
    ColumnDef key;
    key.id = 1;
    key.flags.bits = ColumnFlags::kPrimaryKey;
    ColumnDef other;
    other.id = 2;
    const std::vector<ColumnDef> keyed = {key, other};
    const std::vector<ColumnDef> unkeyed = {other};
    const TriggerRow row = {{1, i64(7)}, {2, Value::decimal(3)}};
    const TriggerOperands none;
    struct Case {
        const char* name;
        TriggerCondition condition;
        const std::vector<ColumnDef>* columns;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"absent column is null", TriggerCondition::is_null(9), &keyed, "true"},
        {"absent column is not not-null", TriggerCondition::is_not_null(9), &keyed, "false"},
        {"decimal equals its own value",
         TriggerCondition::compare(TriggerConditionKind::Eq, 2, lit(Value::decimal(3))), &keyed, "true"},
        {"decimal differs from another value",
         TriggerCondition::compare(TriggerConditionKind::Eq, 2, lit(Value::decimal(4))), &keyed, "false"},
        {"pk by the first key column", TriggerCondition::pk(lit(i64(7))), &keyed, "true"},
        {"pk without a key", TriggerCondition::pk(lit(i64(7))), &unkeyed,
         "error: trigger condition Pk references a table without a primary key"},
        {"selected column is the candidate",
         TriggerCondition::compare(TriggerConditionKind::Eq, 1, TriggerValue::selected_column(1)), &keyed, "true"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(evaluate_trigger_condition(c.condition, row, *c.columns, none)), c.expected) << c.name;
    }
    // Every condition of a list is evaluated, also after a false one.
    auto all = evaluate_trigger_conditions(
        {TriggerCondition::is_null(1), TriggerCondition::pk(lit(i64(7)))}, row, unkeyed, none);
    ASSERT_FALSE(all.has_value());
    EXPECT_EQ(all.error().text(), "trigger condition Pk references a table without a primary key");
}

TEST(TriggerEvaluation, SameValueAndValueText) {
    const Uuid uuid = {0xab, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xff};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(same_value(Value::null(), Value::null()));
    EXPECT_TRUE(same_value(Value::float64(nan), Value::float64(nan)));
    EXPECT_FALSE(same_value(Value::float64(0.0), Value::float64(-0.0)));
    EXPECT_FALSE(same_value(i64(1), Value::float64(1.0)));
    Uuid other_uuid = uuid;
    other_uuid[15] = 0;
    EXPECT_TRUE(same_value(Value::uuid(uuid), Value::uuid(uuid)));
    EXPECT_FALSE(same_value(Value::uuid(uuid), Value::uuid(other_uuid)));
    EXPECT_TRUE(same_value(Value::interval({1, 2, 3}), Value::interval({1, 2, 3})));
    EXPECT_FALSE(same_value(Value::interval({1, 2, 3}), Value::interval({1, 2, 4})));
    EXPECT_TRUE(same_value(Value::json("{}"), Value::json("{}")));
    EXPECT_FALSE(same_value(Value::json("{}"), Value::json("[]")));
    EXPECT_TRUE(same_value(Value::decimal(1), Value::decimal(1)));
    EXPECT_FALSE(same_value(Value::decimal(1), Value::decimal(2)));
    EXPECT_FALSE(same_value(Value::decimal(1), Value::int64(1)));
    GeneratedEmbeddingValue generated;
    generated.vector = {1.5f, -2.0f};
    EXPECT_TRUE(same_value(Value::embedding({1.5f, -2.0f}), Value::generated_embedding(generated)));

    struct Case {
        Value value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {Value::null(), "NULL"},
        {Value::boolean(true), "true"},
        {i64(-12), "-12"},
        {Value::float64(1.5), "1.5"},
        {Value::float64(1.0), "1"},
        {Value::float64(1e21), "1000000000000000000000"},
        {Value::float64(-std::numeric_limits<double>::infinity()), "-inf"},
        {Value::float64(nan), "NaN"},
        {Value::decimal(-(Int128(1) << 100)), "-1267650600228229401496703205376"},
        {Value::bytes({'h', 'i', 0xff}), "hi\xEF\xBF\xBD"},
        {Value::embedding({1.5f, 2.0f}), "[1.5, 2]"},
        {Value::interval({1, 2, 3}), "1m 2d 3ns"},
        {Value::uuid(uuid), "ab0102030405060708090a0b0c0d0eff"},
    };
    for (const Case& c : cases) EXPECT_EQ(trigger_value_text(c.value), c.text);
}

}  // namespace
}  // namespace rerazuder::core
