#include "query/src/functions/aggregates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/include/errors.h"
#include "query/tests/functions/call_fixture.h"

namespace rerazuder::query::functions {
namespace {

using testing::outcome;

// Feeds rows to a fresh state and finishes it; the first failure ends it.
QueryResult<SqlValue> aggregate(AggregateFactory factory, const TypeConstant& types,
                                const std::vector<std::vector<SqlArg>>& rows, const ExecutionContext& execution = {}) {
    const auto state = factory();
    const CallContext call{types, execution};
    for (const auto& row : rows) {
        if (auto stepped = state->step(call, row); !stepped) return fail(std::move(stepped.error()));
    }
    return state->finish(call);
}

TEST(SingleAggregate, OneRowAtMost) {
    const TypeConstant types = testing::Call::constant_of({TypeCode::Int64});
    EXPECT_EQ(outcome(aggregate(make_single_state, types, {})), "ok: NULL");
    EXPECT_EQ(outcome(aggregate(make_single_state, types, {{SqlArg::int64(7)}})), "ok: 7");
    EXPECT_EQ(outcome(aggregate(make_single_state, types, {{SqlArg::null()}})), "ok: NULL");
    EXPECT_EQ(outcome(aggregate(make_single_state, types, {{SqlArg::int64(7)}, {SqlArg::int64(8)}})),
              "error: scalar subquery returned more than one row");
    EXPECT_EQ(outcome(aggregate(make_single_state, types, {{SqlArg::null()}, {SqlArg::null()}})),
              "error: scalar subquery returned more than one row");
}

struct AggRow {
    SqlArg value;
    std::vector<SqlArg> keys{};
};

QueryResult<SqlValue> string_agg(const std::vector<SortKeySpec>& spec, TypeCode value_type,
                                 const std::vector<AggRow>& rows, std::string_view separator = ",",
                                 const ExecutionContext& execution = {}) {
    const std::string spec_bytes = encode_sort_spec(spec);
    std::vector<ArgumentType> types{{TypeCode::Binary, true}, {value_type, false}, {TypeCode::Utf8, true}};
    for (std::size_t k = 0; k < spec.size(); ++k) types.push_back({TypeCode::Int64, false});
    std::vector<std::vector<SqlArg>> args;
    for (const AggRow& row : rows) {
        std::vector<SqlArg> a{SqlArg::blob(spec_bytes), row.value, SqlArg::text(separator)};
        a.insert(a.end(), row.keys.begin(), row.keys.end());
        args.push_back(std::move(a));
    }
    return aggregate(make_string_agg_state, TypeConstant::of(types), args, execution);
}

TEST(StringAggregate, InputOrderSkipsNullsAndEmptyIsNull) {
    const auto t = SqlArg::text;
    EXPECT_EQ(outcome(string_agg({}, TypeCode::Utf8, {{t("a")}, {SqlArg::null()}, {t("b")}, {t("c")}})),
              "ok: 'a,b,c'");
    EXPECT_EQ(outcome(string_agg({}, TypeCode::Utf8, {})), "ok: NULL");
    EXPECT_EQ(outcome(string_agg({}, TypeCode::Utf8, {{SqlArg::null()}})), "ok: NULL");
    EXPECT_EQ(outcome(string_agg({}, TypeCode::Utf8, {{t("a")}, {t("b")}}, " | ")), "ok: 'a | b'");
    // Values of other types join by our text rule.
    EXPECT_EQ(outcome(string_agg({}, TypeCode::Float64, {{SqlArg::float64(0.5)}, {SqlArg::float64(2.0)}})),
              "ok: '0.5,2'");
    EXPECT_EQ(outcome(string_agg({}, TypeCode::Boolean, {{SqlArg::int64(1)}, {SqlArg::int64(0)}})),
              "ok: 'true,false'");
}

TEST(StringAggregate, ReadsAConstantThatLeavesOutTheSortSpec) {
    // value Float64, separator Utf8: two bytes for three arguments.
    const TypeConstant short_constant = testing::Call::constant_of({TypeCode::Float64, TypeCode::Utf8});
    const std::string spec = encode_sort_spec({});
    EXPECT_EQ(outcome(aggregate(make_string_agg_state, short_constant,
                                {{SqlArg::blob(spec), SqlArg::float64(0.5), SqlArg::text(";")},
                                 {SqlArg::blob(spec), SqlArg::float64(2.0), SqlArg::text(";")}})),
              "ok: '0.5;2'");
}

TEST(StringAggregate, SortedAtTheEndByTheNullRule) {
    const auto t = SqlArg::text;
    const auto i = [](std::int64_t v) { return SqlArg::int64(v); };
    const std::vector<AggRow> rows = {
        {t("b"), {i(2)}}, {t("n"), {SqlArg::null()}}, {t("a"), {i(1)}}, {t("c"), {i(3)}}, {t("a2"), {i(1)}}};
    // ASC puts NULL last, DESC first, unless written; ties keep input order.
    EXPECT_EQ(outcome(string_agg({SortKeySpec::by_default(false)}, TypeCode::Utf8, rows)), "ok: 'a,a2,b,c,n'");
    EXPECT_EQ(outcome(string_agg({SortKeySpec::by_default(true)}, TypeCode::Utf8, rows)), "ok: 'n,c,b,a,a2'");
    EXPECT_EQ(outcome(string_agg({{false, true}}, TypeCode::Utf8, rows)), "ok: 'n,a,a2,b,c'");
    EXPECT_EQ(outcome(string_agg({{true, false}}, TypeCode::Utf8, rows)), "ok: 'c,b,a,a2,n'");
    // A second key breaks the first one's ties.
    const std::vector<AggRow> two = {{t("x"), {i(1), i(2)}}, {t("y"), {i(1), i(1)}}, {t("z"), {i(0), i(9)}}};
    EXPECT_EQ(outcome(string_agg({{false, false}, {false, false}}, TypeCode::Utf8, two)), "ok: 'z,y,x'");
    EXPECT_EQ(outcome(string_agg({{false, false}, {true, true}}, TypeCode::Utf8, two)), "ok: 'z,x,y'");
}

TEST(StringAggregate, HeldBytesCountAgainstTheLimit) {
    ExecutionContext small;
    small.value_byte_limit = 100;
    const std::string big(60, 'x');
    const auto result = string_agg({}, TypeCode::Utf8, {{SqlArg::text(big)}, {SqlArg::text(big)}}, ",", small);
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().is(QueryError::Kind::Core));
    EXPECT_EQ(result.error().core_error().kind(), core::ErrorKind::ResourceLimitExceeded);
    EXPECT_TRUE(string_agg({}, TypeCode::Utf8, {{SqlArg::text(big)}}, ",", small));
}

TEST(SortSpec, RoundTripsAndRefusesUnknownBits) {
    const std::vector<SortKeySpec> keys = {{false, false}, {true, true}, {false, true}, {true, false}};
    const auto decoded = decode_sort_spec(encode_sort_spec(keys));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, keys);
    EXPECT_EQ(decode_sort_spec("\x04").error().text(), "malformed sort specification");
}

}  // namespace
}  // namespace rerazuder::query::functions
