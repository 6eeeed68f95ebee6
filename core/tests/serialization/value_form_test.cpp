#include "core/src/serialization/value_form.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/tests/embedding/sample_metadata.h"
#include "core/tests/serialization/read_cases.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;
using json::NodeForm;
using testing::read_failure;
using testing::read_text;

const std::string kAllNames =
    "one of `Null`, `Bool`, `Int64`, `Float64`, `Bytes`, `Embedding`, `Decimal`, `Interval`, "
    "`Uuid`, `Json`, `GeneratedEmbedding`";
const std::string k16 = "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15";

std::string written(const Value& value) {
    std::string out;
    json::JsonWriter writer(out);
    auto status = serialize_value(value, writer);
    EXPECT_TRUE(status) << status.error().message();
    return out;
}

TEST(ValueFormTest, WrittenForms) {
    Uuid uuid{};
    for (uint8_t i = 0; i < 16; ++i) uuid[i] = i;
    struct Case {
        Value value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {Value::null(), R"("Null")"},
        {Value::boolean(true), R"({"Bool":true})"},
        {Value::int64(-5), R"({"Int64":-5})"},
        {Value::float64(2.5), R"({"Float64":2.5})"},
        {Value::float64(1e16), R"({"Float64":1e+16})"},
        {Value::float64(1e15), R"({"Float64":1000000000000000.0})"},
        {Value::float64(0.000001), R"({"Float64":1e-6})"},
        {Value::float64(-0.0), R"({"Float64":-0.0})"},
        {Value::bytes({104, 105}), R"({"Bytes":[104,105]})"},
        {Value::embedding({0.5f, 0.25f, 0.1f}), R"({"Embedding":[0.5,0.25,0.1]})"},
        {Value::decimal(12345), R"({"Decimal":12345})"},
        {Value::interval({1, 2, 3}), R"({"Interval":{"months":1,"days":2,"nanos":3}})"},
        {Value::uuid(uuid), R"({"Uuid":[)" + k16 + "]}"},
        {Value::json("{}"), R"({"Json":[123,125]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(written(c.value), c.text);
}

TEST(ValueFormTest, WriterRefusesWhatCannotBeReadBack) {
    const std::vector<Value> refused = {
        Value::float64(std::numeric_limits<double>::quiet_NaN()),
        Value::float64(-std::numeric_limits<double>::infinity()),
        Value::embedding({1.0f, std::numeric_limits<float>::infinity()}),
        Value::generated_embedding({{std::nanf("")}, testing::sample_metadata()}),
        Value::decimal(static_cast<Int128>(std::numeric_limits<uint64_t>::max()) + 1),
        Value::decimal(static_cast<Int128>(std::numeric_limits<int64_t>::min()) - 1),
    };
    for (const Value& value : refused) {
        std::string out;
        json::JsonWriter writer(out);
        auto status = serialize_value(value, writer);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().kind(), ErrorKind::InvalidArgument);
        EXPECT_EQ(out, "") << "nothing is written when the value is refused";
    }
}

TEST(ValueFormTest, ReadsTheSameBothWays) {
    struct Case {
        std::string text;
        Value value;
    };
    const std::vector<Case> cases = {
        {R"("Null")", Value::null()},
        {R"({"Null":null})", Value::null()},
        {R"({"Int64":9223372036854775807})", Value::int64(std::numeric_limits<int64_t>::max())},
        {R"({"Float64":3})", Value::float64(3.0)},
        {R"({"Bytes":[]})", Value::bytes({})},
        {R"({"Json":[123,125]})", Value::json("{}")},
        {R"({"Embedding":[1,0.5,1e40]})",
         Value::embedding({1.0f, 0.5f, std::numeric_limits<float>::infinity()})},
        {R"({"Decimal":-9223372036854775808})",
         Value::decimal(static_cast<Int128>(std::numeric_limits<int64_t>::min()))},
        {R"({"Decimal":18446744073709551615})",
         Value::decimal(static_cast<Int128>(std::numeric_limits<uint64_t>::max()))},
        {R"({"Interval":{"days":2,"nanos":3,"months":1,"x":[{}]}})", Value::interval({1, 2, 3})},
    };
    for (const auto& c : cases) {
        for (NodeForm form : {NodeForm::tree, NodeForm::buffered}) {
            auto read = read_text(&deserialize_value, c.text, form);
            ASSERT_TRUE(read) << c.text << ": " << read.error().message;
            EXPECT_EQ(*read, c.value) << c.text;
        }
        EXPECT_EQ(read_text(&deserialize_value_content, c.text), c.value) << c.text;
    }
}

// Direct and buffered reading part only on the cases the buffered form admits
// more (or words a surplus differently).
TEST(ValueFormTest, ReaderMessagesDirectAndBuffered) {
    struct Case {
        std::string text;
        std::optional<std::string> direct;    // nullopt: reads
        std::optional<std::string> buffered;  // nullopt: reads
    };
    const std::string short_uuid = R"({"Uuid":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})";
    const std::string long_uuid = R"({"Uuid":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})";
    std::vector<Case> cases = {
        {R"({"Null":{}})", "invalid type: map, expected unit", std::nullopt},
        {R"({"Interval":[1,2,3]})", "invalid type: sequence, expected struct variant",
         std::nullopt},
        {R"({"Interval":[1,2]})", "invalid type: sequence, expected struct variant",
         "invalid length 2, expected struct variant Value::Interval with 3 elements"},
        {R"({"Interval":[1,2,3,4]})", "invalid type: sequence, expected struct variant",
         "invalid length 4, expected 3 elements in sequence"},
        {long_uuid, "invalid length 17, expected fewer elements in array",
         "invalid length 17, expected 16 elements in sequence"},
    };
    const std::vector<std::pair<std::string, std::string>> same = {
        {R"({"Null":0})", "invalid type: integer `0`, expected unit"},
        {R"("null")", "unknown variant `null`, expected " + kAllNames},
        {R"("NULL")", "unknown variant `NULL`, expected " + kAllNames},
        {R"({"null":null})", "unknown variant `null`, expected " + kAllNames},
        {"null", "invalid type: null, expected string or map"},
        {"[1]", "invalid type: sequence, expected string or map"},
        {"{}", "invalid value: map, expected map with a single key"},
        {R"({"Bool":true,"Int64":1})", "invalid value: map, expected map with a single key"},
        {R"("Int64")", "invalid type: unit variant, expected newtype variant"},
        {R"("Interval")", "invalid type: unit variant, expected struct variant"},
        {R"({"Bool":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
        {R"({"Int64":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"Int64":1.0})", "invalid type: floating point `1.0`, expected i64"},
        {R"({"Float64":null})", "invalid type: null, expected f64"},
        {R"({"Bytes":[256]})", "invalid value: integer `256`, expected u8"},
        {R"({"Bytes":[1.5]})", "invalid type: floating point `1.5`, expected u8"},
        {R"({"Bytes":"hi"})", R"(invalid type: string "hi", expected a sequence)"},
        {R"({"Json":{}})", "invalid type: map, expected a sequence"},
        {R"({"Embedding":[1,"a"]})", R"(invalid type: string "a", expected f32)"},
        {R"({"Embedding":5})", "invalid type: integer `5`, expected a sequence"},
        {R"({"Decimal":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e+19`, expected i128"},
        {R"({"Decimal":1.5})", "invalid type: floating point `1.5`, expected i128"},
        {R"({"Interval":{"days":2,"nanos":3}})", "missing field `months`"},
        {R"({"Interval":{"months":1,"days":2147483648,"nanos":0}})",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"Interval":5})", "invalid type: integer `5`, expected struct variant"},
        {short_uuid, "invalid length 15, expected an array of length 16"},
        {R"({"Uuid":"x"})", R"(invalid type: string "x", expected an array of length 16)"},
        {R"({"GeneratedEmbedding":1})",
         "invalid type: integer `1`, expected struct GeneratedEmbeddingValue"},
    };
    for (const auto& [text, message] : same) cases.push_back({text, message, message});
    for (const auto& c : cases) {
        EXPECT_EQ(read_failure(&deserialize_value, c.text), c.direct) << c.text;
        EXPECT_EQ(read_failure(&deserialize_value_content, c.text), c.buffered) << c.text;
    }
}

TEST(ValueFormTest, EveryKindReadsBackAsWritten) {
    Uuid uuid{};
    uuid[15] = 9;
    const std::vector<Value> values = {
        Value::null(),
        Value::boolean(false),
        Value::int64(std::numeric_limits<int64_t>::min()),
        Value::float64(-1.5e300),
        Value::bytes({0, 255}),
        Value::embedding({0.1f, -3e38f, 1e-45f}),
        Value::decimal(-42),
        Value::interval({-1, std::numeric_limits<int32_t>::min(), 7}),
        Value::uuid(uuid),
        Value::json("[1,\"\\u0000\"]"),
        Value::generated_embedding({{0.5f, -0.0f}, testing::sample_metadata()}),
    };
    for (const Value& value : values) {
        const std::string text = written(value);
        EXPECT_EQ(read_text(&deserialize_value, text), value) << text;
        EXPECT_EQ(read_text(&deserialize_value_content, text), value) << text;
    }
}

}  // namespace
}  // namespace rerazuder::core
