#include "core/src/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/tests/embedding/sample_metadata.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Int128 pow10(int n) {
    Int128 v = 1;
    for (int i = 0; i < n; ++i) v *= 10;
    return v;
}

std::string compact(const Value& v) {
    std::string out;
    v.serialize_json(out);
    return out;
}

json::ReadResult<Value> read_text(std::string_view text) {
    auto doc = json::parse_json(text);
    EXPECT_TRUE(doc) << text;
    return Value::deserialize(*doc);
}

std::vector<Value> one_of_each_kind() {
    return {
        Value::null(),
        Value::boolean(true),
        Value::int64(std::numeric_limits<int64_t>::min()),
        Value::float64(-0.001234),
        Value::bytes({0, 7, 255}),
        Value::embedding({0.1f, -2.5f, 3e20f}),
        Value::decimal(-pow10(18)),
        Value::interval({-1, 0, 5}),
        Value::uuid({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
        Value::json("{\"a\":[1]}"),
        Value::generated_embedding({{0.5f, 0.25f}, testing::sample_metadata()}),
    };
}

TEST(ValueJsonTest, CompactTextOfEachKind) {
    struct Case {
        Value value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {Value::null(), "\"Null\""},
        {Value::boolean(false), "{\"Bool\":false}"},
        {Value::int64(std::numeric_limits<int64_t>::min()),
         "{\"Int64\":-9223372036854775808}"},
        {Value::float64(1.0), "{\"Float64\":1.0}"},
        {Value::float64(0.001234), "{\"Float64\":0.001234}"},
        {Value::float64(1e16), "{\"Float64\":1e+16}"},
        {Value::float64(5e-324), "{\"Float64\":5e-324}"},
        {Value::embedding({1e13f}), "{\"Embedding\":[1e+13]}"},
        {Value::float64(kNaN), "{\"Float64\":null}"},
        {Value::float64(-kInf), "{\"Float64\":null}"},
        {Value::bytes({}), "{\"Bytes\":[]}"},
        {Value::bytes({0, 255}), "{\"Bytes\":[0,255]}"},
        {Value::embedding({}), "{\"Embedding\":[]}"},
        {Value::embedding({1.0f, std::nanf(""), 3.0f}), "{\"Embedding\":[1.0,null,3.0]}"},
        {Value::embedding({0.1f}), "{\"Embedding\":[0.1]}"},
        {Value::decimal(pow10(30)), "{\"Decimal\":1000000000000000000000000000000}"},
        {Value::decimal(-12345), "{\"Decimal\":-12345}"},
        {Value::interval({-1, 0, 5}), "{\"Interval\":{\"months\":-1,\"days\":0,\"nanos\":5}}"},
        {Value::uuid({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255}),
         "{\"Uuid\":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255]}"},
        {Value::json("{}"), "{\"Json\":[123,125]}"},
    };
    for (const auto& c : cases) EXPECT_EQ(compact(c.value), c.text);
}

TEST(ValueJsonTest, GeneratedEmbeddingTextHasVectorThenMetadata) {
    const std::string text =
        compact(Value::generated_embedding(
        {{1.0f, std::numeric_limits<float>::infinity()}, testing::sample_metadata()}));
    EXPECT_EQ(text.rfind("{\"GeneratedEmbedding\":{\"vector\":[1.0,null],\"metadata\":{"
                         "\"provider_id\":\"local\",\"model_id\":\"mini\",",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.find(' '), std::string::npos);
}

TEST(ValueJsonTest, PrettyTextPutsEachMemberOnItsOwnLine) {
    std::string out;
    Value::interval({-1, 0, 5}).serialize_json_pretty(out, "  ", 0);
    EXPECT_EQ(out,
              "{\n"
              "  \"Interval\": {\n"
              "    \"months\": -1,\n"
              "    \"days\": 0,\n"
              "    \"nanos\": 5\n"
              "  }\n"
              "}");
    out.clear();
    Value::bytes({}).serialize_json_pretty(out, "  ", 0);
    EXPECT_EQ(out, "{\n  \"Bytes\": []\n}");
}

TEST(ValueJsonTest, TreeWidensFloat32ComponentsAndRefusesWideDecimals) {
    auto tree = Value::embedding({0.1f}).serialize();
    ASSERT_TRUE(tree);
    EXPECT_EQ(json::to_json_string(*tree), "{\"Embedding\":[0.10000000149011612]}");

    auto wide = Value::decimal(pow10(30)).serialize();
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().message(), "number out of range");

    for (Int128 edge : {static_cast<Int128>(std::numeric_limits<int64_t>::min()),
                        static_cast<Int128>(std::numeric_limits<uint64_t>::max())}) {
        auto tree_edge = Value::decimal(edge).serialize();
        ASSERT_TRUE(tree_edge);
        EXPECT_EQ(Value::deserialize(*tree_edge), Value::decimal(edge));
    }
    EXPECT_FALSE(Value::decimal(static_cast<Int128>(std::numeric_limits<int64_t>::min()) - 1)
                     .serialize());
}

TEST(ValueJsonTest, EveryKindSurvivesTextAndTreeRoundTrips) {
    for (const Value& v : one_of_each_kind()) {
        SCOPED_TRACE(compact(v));
        EXPECT_EQ(read_text(compact(v)), v);

        std::string pretty;
        v.serialize_json_pretty(pretty, "    ", 2);
        EXPECT_EQ(read_text(pretty), v);

        auto tree = v.serialize();
        ASSERT_TRUE(tree);
        EXPECT_EQ(Value::deserialize(*tree), v);
    }
}

TEST(ValueJsonTest, ReaderAcceptsTheAlternativeForms) {
    struct Case {
        std::string text;
        Value value;
    };
    const std::vector<Case> cases = {
        {"{\"Null\":null}", Value::null()},
        {"{\"Float64\":2}", Value::float64(2.0)},
        {"{\"Embedding\":[1,2.5]}", Value::embedding({1.0f, 2.5f})},
        {"{\"Embedding\":[1e39]}", Value::embedding({std::numeric_limits<float>::infinity()})},
        {"{\"Decimal\":18446744073709551615}",
         Value::decimal(static_cast<Int128>(std::numeric_limits<uint64_t>::max()))},
        {"{\"Decimal\":-9223372036854775808}",
         Value::decimal(static_cast<Int128>(std::numeric_limits<int64_t>::min()))},
        {"{\"Interval\":{\"nanos\":3,\"extra\":[true],\"months\":1,\"days\":2}}",
         Value::interval({1, 2, 3})},
    };
    for (const auto& c : cases) EXPECT_EQ(read_text(c.text), c.value) << c.text;
}

TEST(ValueJsonTest, ReaderErrors) {
    const std::string all_names =
        "one of `Null`, `Bool`, `Int64`, `Float64`, `Bytes`, `Embedding`, `Decimal`, "
        "`Interval`, `Uuid`, `Json`, `GeneratedEmbedding`";
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"\"Bool\"", "invalid type: unit variant, expected newtype variant"},
        {"\"Interval\"", "invalid type: unit variant, expected struct variant"},
        {"\"GeneratedEmbedding\"", "invalid type: unit variant, expected newtype variant"},
        {"{\"Null\":false}", "invalid type: boolean `false`, expected unit"},
        {"3", "invalid type: integer `3`, expected string or map"},
        {"null", "invalid type: null, expected string or map"},
        {"{}", "invalid value: map, expected map with a single key"},
        {"{\"Bool\":true,\"Int64\":1}", "invalid value: map, expected map with a single key"},
        {"{\"int64\":1}", "unknown variant `int64`, expected " + all_names},
        {"\"Nothing\"", "unknown variant `Nothing`, expected " + all_names},
        {"{\"Bool\":1}", "invalid type: integer `1`, expected a boolean"},
        {"{\"Int64\":9223372036854775808}",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"{\"Int64\":2.5}", "invalid type: floating point `2.5`, expected i64"},
        {"{\"Float64\":null}", "invalid type: null, expected f64"},
        {"{\"Bytes\":[256]}", "invalid value: integer `256`, expected u8"},
        {"{\"Bytes\":\"ab\"}", "invalid type: string \"ab\", expected a sequence"},
        {"{\"Embedding\":[1,null]}", "invalid type: null, expected f32"},
        {"{\"Decimal\":1.5}", "invalid type: floating point `1.5`, expected i128"},
        {"{\"Interval\":{\"months\":1,\"days\":2}}", "missing field `nanos`"},
        {"{\"Interval\":{}}", "missing field `months`"},
        // A tree takes an Interval as an object only; text and buffered
        // content also take the array (value_reading_manners_test).
        {"{\"Interval\":[1,2,3]}", "invalid type: sequence, expected struct variant"},
        {"{\"Interval\":[1,2]}", "invalid type: sequence, expected struct variant"},
        {"{\"Interval\":5}", "invalid type: integer `5`, expected struct variant"},
        {"{\"Interval\":{\"months\":1,\"days\":2147483648,\"nanos\":0}}",
         "invalid value: integer `2147483648`, expected i32"},
        {"{\"Uuid\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}",
         "invalid length 15, expected an array of length 16"},
        {"{\"Uuid\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}",
         "invalid length 17, expected fewer elements in array"},
        {"{\"Json\":\"{}\"}", "invalid type: string \"{}\", expected a sequence"},
    };
    for (const auto& c : cases) {
        auto read = read_text(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().message, c.message) << c.text;
    }
}

TEST(ValueJsonTest, NonFiniteFloatsDoNotSurviveAJsonRoundTrip) {
    auto read = read_text(compact(Value::float64(kNaN)));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "invalid type: null, expected f64");
}

TEST(ValueJsonTest, PersistableCheckNamesWhatJsonWouldLose) {
    struct Case {
        Value value;
        std::string message;  // empty: persistable
    };
    const std::vector<Case> cases = {
        {Value::float64(1.5), ""},
        {Value::decimal(static_cast<Int128>(std::numeric_limits<uint64_t>::max())), ""},
        {Value::embedding({1.0f, 2.0f}), ""},
        {Value::null(), ""},
        {Value::float64(kNaN),
         "invalid argument: value cannot be stored in JSON: Float64 NaN is written as null and "
         "cannot be read back"},
        {Value::float64(-kInf),
         "invalid argument: value cannot be stored in JSON: Float64 -infinity is written as null "
         "and cannot be read back"},
        {Value::embedding({1.0f, std::numeric_limits<float>::infinity()}),
         "invalid argument: value cannot be stored in JSON: Embedding component 1 is infinity, "
         "which is written as null and cannot be read back"},
        {Value::generated_embedding({{std::nanf("")}, testing::sample_metadata()}),
         "invalid argument: value cannot be stored in JSON: GeneratedEmbedding component 0 is "
         "NaN, which is written as null and cannot be read back"},
        {Value::decimal(pow10(30)),
         "invalid argument: value cannot be stored in JSON: Decimal "
         "1000000000000000000000000000000 is outside the readable range -9223372036854775808 to "
         "18446744073709551615"},
        {Value::decimal(static_cast<Int128>(std::numeric_limits<int64_t>::min()) - 1),
         "invalid argument: value cannot be stored in JSON: Decimal -9223372036854775809 is "
         "outside the readable range -9223372036854775808 to 18446744073709551615"},
    };
    for (const auto& c : cases) {
        auto check = c.value.check_persistable_in_json();
        if (c.message.empty()) {
            EXPECT_TRUE(check) << compact(c.value);
        } else {
            ASSERT_FALSE(check) << compact(c.value);
            EXPECT_EQ(check.error().kind(), ErrorKind::InvalidArgument);
            EXPECT_EQ(check.error().message(), c.message);
        }
    }
}

TEST(ValueEqualityTest, SameKindAndIeeeComparison) {
    EXPECT_NE(Value::float64(kNaN), Value::float64(kNaN));
    EXPECT_EQ(Value::float64(-0.0), Value::float64(0.0));
    EXPECT_NE(Value::int64(1), Value::float64(1.0));
    EXPECT_NE(Value::bytes({123, 125}), Value::json("{}"));
    EXPECT_NE(Value::embedding({std::nanf("")}), Value::embedding({std::nanf("")}));
    EXPECT_EQ(Value::embedding({-0.0f}), Value::embedding({0.0f}));

    auto other_metadata = testing::sample_metadata();
    other_metadata.attempt_count = 4;
    EXPECT_NE(Value::generated_embedding({{1.0f}, testing::sample_metadata()}),
              Value::generated_embedding({{1.0f}, other_metadata}));
    EXPECT_EQ(Value::generated_embedding({{1.0f}, testing::sample_metadata()}),
              Value::generated_embedding({{1.0f}, testing::sample_metadata()}));
}

TEST(ValueEqualityTest, CopiesOwnTheirGeneratedPayload) {
    Value original = Value::generated_embedding({{1.0f}, testing::sample_metadata()});
    Value copy = original;
    original = Value::null();
    ASSERT_EQ(copy.kind(), ValueKind::GeneratedEmbedding);
    EXPECT_EQ(copy.as_generated_embedding().metadata.provider_registry_generation, 77u);
}

}  // namespace
}  // namespace rerazuder::core
