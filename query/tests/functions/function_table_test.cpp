#include "query/src/functions/function_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "query/src/functions/return_type.h"
#include "query/src/functions/special_values.h"
#include "query/tests/functions/call_fixture.h"

namespace rerazuder::query::functions {
namespace {

using testing::outcome;

TEST(FunctionTable, RowsAreConsistent) {
    std::set<std::string_view> internal;
    for (const FunctionRow& row : function_rows()) {
        SCOPED_TRACE(std::string(row.name));
        if (row.registers) {
            EXPECT_TRUE(internal.insert(row.internal_name).second) << "internal name registered twice";
        } else {
            EXPECT_EQ(find_internal(row.internal_name)->registers, true);
        }
        EXPECT_NE(row.arity_refusal.find("{}"), std::string_view::npos);
        EXPECT_LE(row.arity.min, row.arity.max);
        if (row.kind == FunctionKind::Scored) {
            // Planned by the binder as relations of their own; nothing registers.
            EXPECT_EQ(row.scalar, nullptr);
            EXPECT_EQ(row.aggregate, nullptr);
            continue;
        }
        if (row.kind == FunctionKind::Table) {
            // Evaluated by the binder, read through their eponymous modules.
            EXPECT_TRUE(row.internal_name.starts_with("rz$"));
            EXPECT_EQ(row.scalar, nullptr);
            EXPECT_EQ(row.aggregate, nullptr);
            continue;
        }
        if (row.executor == Executor::Ours) {
            EXPECT_TRUE(row.internal_name.starts_with("rz$"));
            const bool aggregate = row.kind == FunctionKind::Aggregate;
            EXPECT_EQ(row.aggregate != nullptr, aggregate);
            EXPECT_EQ(row.scalar != nullptr, !aggregate);
        } else {
            EXPECT_EQ(row.internal_name, row.name);
            EXPECT_EQ(row.scalar, nullptr);
            EXPECT_EQ(row.aggregate, nullptr);
        }
        if (row.return_rule == ReturnRule::Fixed) {
            EXPECT_NE(row.fixed_type, TypeCode::Null);
        }
    }
}

TEST(FunctionTable, LookupByNameIgnoresAsciiCaseAndReachesAliases) {
    const FunctionRow* string_agg = find_function("STRING_AGG");
    ASSERT_NE(string_agg, nullptr);
    EXPECT_EQ(string_agg->internal_name, "rz$string_agg");
    EXPECT_EQ(find_function("Group_Concat")->internal_name, "rz$string_agg");
    EXPECT_EQ(find_internal("rz$string_agg"), string_agg);
    EXPECT_EQ(find_function("now"), find_function("current_timestamp"));
    EXPECT_EQ(find_function("count")->executor, Executor::Sqlite);
    EXPECT_EQ(find_function("ann_search")->kind, FunctionKind::Marker);
    EXPECT_EQ(find_function("current_date")->volatility, Volatility::Volatile);
    // Operators and CAST are reached by the translator only.
    EXPECT_EQ(find_function("+"), nullptr);
    EXPECT_EQ(find_function("cast"), nullptr);
    // like() by name is the callable row, never the operator's rz$like.
    ASSERT_NE(find_function("like"), nullptr);
    EXPECT_EQ(find_function("like")->internal_name, "rz$like_call");
    EXPECT_EQ(find_internal("rz$like")->callable_by_name, false);
    EXPECT_EQ(find_function("no_such_function"), nullptr);
    EXPECT_NE(find_internal("rz$add"), nullptr);
    EXPECT_EQ(find_internal("rz$add")->return_rule, ReturnRule::Arithmetic);
    EXPECT_EQ(find_internal("RZ$ADD"), nullptr);
}

TEST(FunctionTable, ArityRulesAndRefusals) {
    const FunctionRow& group_concat = *find_function("group_concat");
    EXPECT_FALSE(group_concat.arity.admits(0));
    EXPECT_TRUE(group_concat.arity.admits(1));
    EXPECT_TRUE(group_concat.arity.admits(2));
    EXPECT_FALSE(group_concat.arity.admits(3));
    EXPECT_EQ(arity_refusal_text(group_concat, "GROUP_CONCAT"), "GROUP_CONCAT expects 1 or 2 arguments");
    EXPECT_FALSE(find_function("string_agg")->arity.admits(1));
    const FunctionRow& glob = *find_function("glob");
    EXPECT_TRUE(glob.arity.admits(126));
    EXPECT_FALSE(glob.arity.admits(0));
    EXPECT_EQ(arity_refusal_text(*find_function("now"), "now"), "now expects no arguments");
}

TEST(FunctionTable, DeclaredReturnTypes) {
    using arrow::ArrowType;
    const auto type = [](std::string_view name, std::vector<ArrowType> args) {
        const FunctionRow* row = find_function(name);
        if (row == nullptr) row = find_internal(name);
        return declared_return_type(*row, args).to_string();
    };
    EXPECT_EQ(type("count", {}), "Int64");
    EXPECT_EQ(type("sum", {ArrowType::int32()}), "Int64");
    EXPECT_EQ(type("sum", {ArrowType::float32()}), "Float64");
    EXPECT_EQ(type("max", {ArrowType::decimal128(10, 2)}), "Decimal128(10, 2)");
    EXPECT_EQ(type("lag", {ArrowType::utf8(), ArrowType::int64()}), "Utf8");
    EXPECT_EQ(type("current_timestamp", {}), "Timestamp(Nanosecond, None)");
    EXPECT_EQ(type("current_date", {}), "Date32");
    EXPECT_EQ(type("ann_search", {}), "Boolean");
    EXPECT_EQ(type("rz$add", {ArrowType::int8(), ArrowType::int32()}), "Int32");
    EXPECT_EQ(type("rz$mul", {ArrowType::uint8(), ArrowType::int8()}), "Int64");
    EXPECT_EQ(type("rz$div", {ArrowType::float32(), ArrowType::float32()}), "Float32");
    EXPECT_EQ(type("rz$sub", {ArrowType::int64(), ArrowType::float32()}), "Float64");
    EXPECT_EQ(type("rz$neg", {ArrowType::int16()}), "Int16");
    EXPECT_EQ(declared_return_type(*find_internal("rz$cast"), std::vector<ArrowType>{ArrowType::utf8()},
                                   ArrowType::decimal128(5, 1))
                  .to_string(),
              "Decimal128(5, 1)");
}

TEST(TypeConstant, RoundTripsAndRefusesUnknownCodes) {
    const std::vector<ArgumentType> arguments = {
        {TypeCode::Int64, false}, {TypeCode::Utf8, true}, {TypeCode::Decimal128, false}, {TypeCode::Other, true}};
    const std::string bytes = encode_type_constant(arguments);
    EXPECT_EQ(bytes, std::string("\x05\x8e\x0d\x9a"));
    auto decoded = TypeConstant::decode(bytes);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 4u);
    EXPECT_EQ(decoded->code(1), TypeCode::Utf8);
    EXPECT_TRUE(decoded->literal(1));
    EXPECT_FALSE(decoded->literal(2));
    EXPECT_EQ(decoded->code(9), TypeCode::Null);
    EXPECT_FALSE(decoded->literal(9));
    EXPECT_EQ(TypeConstant::decode("\x1b").error().text(), "malformed function type constant");
    // Every Arrow type the SQL layer has maps to a code and back.
    for (const arrow::ArrowType& type :
         {arrow::ArrowType::boolean(), arrow::ArrowType::int8(), arrow::ArrowType::uint64(),
          arrow::ArrowType::float32(), arrow::ArrowType::utf8(), arrow::ArrowType::binary(),
          arrow::ArrowType::fixed_size_binary(16), arrow::ArrowType::date32(), arrow::ArrowType::timestamp_ns(),
          arrow::ArrowType::time64_ns(), arrow::ArrowType::decimal128(38, 10), arrow::ArrowType::null()}) {
        EXPECT_EQ(arrow_type_of(type_code_of(type)), type) << type.to_string();
    }
    EXPECT_EQ(type_code_of(arrow::ArrowType::fixed_size_list_float32(3)), TypeCode::FixedSizeList);
    EXPECT_EQ(TypeConstant::decode("\x9b").error().text(), "malformed function type constant");
}

TEST(SpecialValues, CurrentTimeIsTheExecutionsOneReading) {
    testing::Call call;
    // 2024-02-29 13:14:15.000000042 UTC
    call.execution.statement_time_ns = 1'709'212'455'000'000'042;
    EXPECT_EQ(outcome(call.scalar(current_timestamp_body, {}, {})), "ok: 1709212455000000042");
    EXPECT_EQ(outcome(call.scalar(current_date_body, {}, {})), "ok: 19782");
    EXPECT_EQ(outcome(call.scalar(current_time_body, {}, {})), "ok: '13:14:15.000000042'");
    // Before the epoch the date and the time of day still count forward.
    call.execution.statement_time_ns = -1;
    EXPECT_EQ(outcome(call.scalar(current_date_body, {}, {})), "ok: -1");
    EXPECT_EQ(outcome(call.scalar(current_time_body, {}, {})), "ok: '23:59:59.999999999'");
}

TEST(SpecialValues, MarkersLeftInTheTextFail) {
    const testing::Call call;
    EXPECT_EQ(outcome(call.scalar(ann_search_body, {TypeCode::Utf8}, {SqlArg::text("v")})),
              "error: ann_search requires RerazudER index pushdown");
    EXPECT_EQ(outcome(call.scalar(sparse_match_body, {}, {})),
              "error: sparse_match requires RerazudER index pushdown");
}

}  // namespace
}  // namespace rerazuder::query::functions
