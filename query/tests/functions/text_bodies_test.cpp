// abs, concat and hex_upper's row bodies as case tables over `SqlValue`.

#include <gtest/gtest.h>

#include <limits>

#include "query/src/functions/numeric.h"
#include "query/src/functions/text_bodies.h"
#include "query/tests/functions/call_fixture.h"

namespace rerazuder::query::functions {
namespace {

using testing::Call;
using testing::outcome;
using T = TypeCode;

TEST(TextBodies, AbsConcatAndHexUpper) {
    const Call call;
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        QueryResult<SqlValue> got;
        std::string expected;
    };
    Case cases[] = {
        {call.scalar(abs_body, {T::Int64}, {SqlArg::int64(-7)}), "ok: " + debug_text(SqlValue::int64(7))},
        {call.scalar(abs_body, {T::Int64}, {SqlArg::int64(min)}), "ok: " + debug_text(SqlValue::null())},
        {call.scalar(abs_body, {T::Int64}, {SqlArg::int64(min + 1)}),
         "ok: " + debug_text(SqlValue::int64(std::numeric_limits<std::int64_t>::max()))},
        {call.scalar(abs_body, {T::Float64}, {SqlArg::float64(-2.5)}), "ok: " + debug_text(SqlValue::float64(2.5))},
        {call.scalar(abs_body, {T::Null}, {SqlArg::null()}), "ok: " + debug_text(SqlValue::null())},
        {call.scalar(abs_body, {T::Utf8}, {SqlArg::text("-12")}), "ok: " + debug_text(SqlValue::float64(12.0))},
        {call.scalar(abs_body, {T::Utf8}, {SqlArg::text("x")}), "ok: " + debug_text(SqlValue::float64(0.0))},
        {call.scalar(concat_body, {}, {}), "ok: " + debug_text(SqlValue::text(""))},
        {call.scalar(concat_body, {T::Null, T::Null}, {SqlArg::null(), SqlArg::null()}),
         "ok: " + debug_text(SqlValue::text(""))},
        {call.scalar(concat_body, {T::Utf8, T::Null, T::Int64}, {SqlArg::text("a"), SqlArg::null(), SqlArg::int64(1)}),
         "ok: " + debug_text(SqlValue::text("a1"))},
        {call.scalar(hex_upper_body, {T::Utf8}, {SqlArg::text("ab\xff")}), "ok: " + debug_text(SqlValue::text("6162FF"))},
        {call.scalar(hex_upper_body, {T::Binary}, {SqlArg::blob(std::string_view("\x00\x0a", 2))}),
         "ok: " + debug_text(SqlValue::text("000A"))},
        {call.scalar(hex_upper_body, {T::Int64}, {SqlArg::int64(10)}), "ok: " + debug_text(SqlValue::text("3130"))},
        {call.scalar(hex_upper_body, {T::Null}, {SqlArg::null()}), "ok: " + debug_text(SqlValue::text(""))},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(outcome(cases[i].got), cases[i].expected) << i;
}

TEST(TextBodies, ConcatStopsAtTheValueByteLimit) {
    Call call;
    call.execution.value_byte_limit = 4;
    auto joined = call.scalar(concat_body, {T::Utf8, T::Utf8}, {SqlArg::text("abc"), SqlArg::text("de")});
    ASSERT_FALSE(joined);
    EXPECT_EQ(to_string(joined.error()),
              "rerazuder error: execution resource limit exceeded for SQL function result bytes: requested 5, limit 4");
}

}  // namespace
}  // namespace rerazuder::query::functions
