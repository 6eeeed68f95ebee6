// JSON search values as engine cells, candidate-score objects, and the
// engine form of a hybrid search's hard conditions.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/include/conditions.h"
#include "query/src/records/hybrid_request.h"
#include "query/src/records/json_values.h"
#include "query/src/scored/hybrid_conditions.h"
#include "query/src/scored/search_values.h"
#include "query/tests/providers/provider_fixture.h"

namespace rerazuder::query::scored {
namespace {

using core::TypeId;
using core::TypeKind;
using providers::test::column;
using providers::test::type;

// "ok: <debug form of the value>" or "error: <text>".
std::string converted(std::string_view json, const TypeId& to) {
    auto value = parse_json_value(json);
    EXPECT_TRUE(value.has_value()) << json;
    // Faulty test data gets its own text, so it cannot pass for a conversion error.
    if (!value) return "bad json";
    auto cell = json_value_to_cell(*value, to);
    if (!cell) return "error: " + cell.error();
    return "ok: " + core::value_debug(*cell);
}

// The target type decides which JSON kinds are accepted but not the range: 300 for UInt8 and -1
// for UInt64 come through as Int64. An integer must fit signed 64 bits, so 9223372036854775808 is
// refused even for UInt64, and 1.0 does not count as an integer. Null is settled before the type,
// which is why it works for Uuid while a string for Uuid is unsupported.
TEST(SearchValues, JsonValuesBecomeTheColumnsCells) {
    struct Case {
        const char* json;
        TypeId type;
        const char* expected;
    };
    // Embedding elements are checked as 32-bit floats: 1e39 is a valid double but above the float
    // maximum of about 3.4e38, so it is refused as not finite. Quoted numbers and booleans are not
    // converted, and a Json value is written back without its blanks.
    const Case cases[] = {
        {"null", type(TypeKind::Uuid), "ok: Null"},
        {"5", type(TypeKind::UInt8), "ok: Int64(5)"},
        {"300", type(TypeKind::UInt8), "ok: Int64(300)"},
        {"-1", type(TypeKind::UInt64), "ok: Int64(-1)"},
        {"9223372036854775807", type(TypeKind::Int64), "ok: Int64(9223372036854775807)"},
        {"9223372036854775808", type(TypeKind::UInt64), "error: expected integer value"},
        {"1.0", type(TypeKind::Int32), "error: expected integer value"},
        {"1", type(TypeKind::Float32), "ok: Float64(1)"},
        {"\"1\"", type(TypeKind::Float64), "error: expected finite number"},
        {"\"true\"", type(TypeKind::Bool), "error: expected boolean value"},
        {"true", type(TypeKind::Bool), "ok: Bool(true)"},
        {"\"ab\"", type(TypeKind::Bytes), "ok: Bytes([97, 98])"},
        {"7", type(TypeKind::Bytes), "error: expected string value"},
        {"{\"a\": [1, 2]}", type(TypeKind::Json), "ok: Json(\"{\\\"a\\\":[1,2]}\")"},
        {"[1, 2, 3]", TypeId::embedding(3), "ok: Embedding([1, 2, 3])"},
        {"[1, 2]", TypeId::embedding(3), "error: expected embedding dimension 3"},
        {"[1, \"x\", 3]", TypeId::embedding(3), "error: expected finite embedding value"},
        {"[1, 1e39, 3]", TypeId::embedding(3), "error: expected finite embedding value"},
        {"\"u\"", type(TypeKind::Uuid), "error: unsupported SQL search value type: Uuid"},
        {"1", TypeId::decimal128(10, 2),
         "error: unsupported SQL search value type: Decimal128 { precision: 10, scale: 2 }"},
    };
    for (const Case& c : cases) EXPECT_EQ(converted(c.json, c.type), c.expected) << c.json;
}

TEST(SearchValues, CandidateScoresAsJson) {
    using core::CandidateScore;
    // A Hamming distance is a whole number and is written without a fraction.
    EXPECT_EQ(platform::json::to_json_string(candidate_score_json(CandidateScore::ann_hamming_distance(7))),
              R"({"kind":"ann_hamming_distance","value":7})");
    EXPECT_EQ(platform::json::to_json_string(candidate_score_json(CandidateScore::minhash_estimated_jaccard(0.5F))),
              R"({"kind":"minhash_estimated_jaccard","value":0.5})");
    // JSON has no infinity, so the value becomes null while the kind stays.
    EXPECT_EQ(platform::json::to_json_string(
                  candidate_score_json(CandidateScore::ann_cosine_distance(std::numeric_limits<float>::infinity()))),
              R"({"kind":"ann_cosine_distance","value":null})");
    EXPECT_EQ(platform::json::to_json_string(candidate_score_json(CandidateScore::sparse_dot_product(2.5))),
              R"({"kind":"sparse_dot_product","value":2.5})");
}

std::vector<HybridCondition> conditions(std::string_view must) {
    // Wraps the list in a minimal request, so the conditions under test come from the parser that
    // reads whole hybrid requests. The doubled braces are how fmt writes a single one.
    auto spec = parse_hybrid_spec(fmt::format(R"({{"must": {}, "retrievers": [], "limit": 1}})", must));
    EXPECT_TRUE(spec.has_value()) << (spec ? "" : spec.error());
    return spec ? spec->must : std::vector<HybridCondition>{};
}

TEST(HybridConditions, NamedColumnsBecomeColumnIds) {
    core::Schema schema;
    schema.columns = {column(1, "id", type(TypeKind::Int64), true), column(2, "tag", type(TypeKind::Bytes)),
                      column(3, "score", type(TypeKind::Float64))};
    using Q = core::QueryCondition;
    // Conditions may name their fields in an object or give them in order in an array: range_f64
    // reads column, low, low inclusive, high, high inclusive. The result keeps the order of the
    // list, which the index accesses below rely on.
    auto must = engine_conditions(conditions(R"([{"pk": {"value": 6}}, {"bitmap_in": ["tag", ["a", "b"]]},
        {"range": {"column": "id", "lo": 1, "hi": 9}}, {"range_f64": ["score", 0.5, true, 2.5, false]},
        {"is_not_null": {"column": "tag"}}, {"fm_contains_all": ["tag", ["x", "y"]]}])"),
                                  schema);
    ASSERT_TRUE(must.has_value()) << must.error();
    // An assertion, because the lines below index up to 5.
    ASSERT_EQ(must->size(), 6U);
    // The JSON number 6 first becomes an Int64 cell, the type of the key column, and then key
    // bytes.
    EXPECT_EQ(std::get<Q::Pk>((*must)[0].condition).value, core::value_key_bytes(core::Value::int64(6)));
    const auto& in = std::get<Q::BitmapIn>((*must)[1].condition);
    EXPECT_EQ(in.column_id, 2);
    EXPECT_EQ(in.values, (std::vector<core::KeyBytes>{{'a'}, {'b'}}));
    EXPECT_EQ(std::get<Q::Range>((*must)[2].condition).hi, 9);
    const auto& range = std::get<Q::RangeF64>((*must)[3].condition);
    EXPECT_EQ(range.column_id, 3);
    EXPECT_TRUE(range.lo_inclusive);
    EXPECT_FALSE(range.hi_inclusive);
    EXPECT_EQ(std::get<Q::IsNotNull>((*must)[4].condition).column_id, 2);
    EXPECT_EQ(std::get<Q::FmContainsAll>((*must)[5].condition).patterns.size(), 2U);
    // The pk condition reads no column of its own.
    EXPECT_EQ(condition_columns(conditions(R"([{"pk": {"value": 6}}, {"is_null": {"column": "score"}},
        {"range": {"column": "id", "lo": 1, "hi": 9}}, {"is_null": {"column": "score"}}])"),
                                schema),
              (std::vector<uint16_t>{1, 3}));
}

TEST(HybridConditions, TheFirstBadConditionEndsTheConversion) {
    core::Schema keyed;
    keyed.columns = {column(1, "id", type(TypeKind::Int64), true), column(2, "flag", type(TypeKind::Bool))};
    core::Schema keyless;
    keyless.columns = {column(1, "id", type(TypeKind::Int64))};
    const auto error = [](const std::vector<HybridCondition>& must, const core::Schema& schema) {
        auto converted = engine_conditions(must, schema);
        return converted ? std::string("ok") : converted.error();
    };
    EXPECT_EQ(error(conditions(R"([{"pk": {"value": 1}}])"), keyless), "table has no primary key");
    // Both conditions fail on this table, and the earlier one supplies the text.
    EXPECT_EQ(error(conditions(R"([{"is_null": {"column": "zz"}}, {"pk": {"value": 1}}])"), keyless),
              "unknown column: zz");
    // The value is read as the column's type, so the number 1 is refused for a Bool column.
    EXPECT_EQ(error(conditions(R"([{"bitmap_eq": {"column": "flag", "value": 1}}])"), keyed),
              "expected boolean value");
    // One bad element fails the whole list, although the 1 before it converts.
    EXPECT_EQ(error(conditions(R"([{"bitmap_in": {"column": "id", "values": [1, "2"]}}])"), keyed),
              "expected integer value");
    // A key is needed only when a pk condition asks for it, so an empty list works without one.
    EXPECT_EQ(error(conditions("[]"), keyless), "ok");
}

}  // namespace
}  // namespace rerazuder::query::scored
