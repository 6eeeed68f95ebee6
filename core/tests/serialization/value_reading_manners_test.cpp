// The cell value in each reading manner: straight from JSON text (in memory
// and through a bounded stream), from a parsed tree, from buffered content
// and from the binary record encoding. One table per manner, each case an
// input with the value it reads as or the exact message it fails with.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "core/src/serialization/value_form.h"
#include "core/tests/embedding/sample_metadata.h"
#include "core/tests/serialization/read_cases.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;
using testing::read_text;

using Case = testing::ReadCase<Value>;

template <class Read>
void check(const std::vector<Case>& cases, Read read) {
    testing::check_read_cases(cases, read);
}

const std::string kAllNames =
    "one of `Null`, `Bool`, `Int64`, `Float64`, `Bytes`, `Embedding`, `Decimal`, `Interval`, "
    "`Uuid`, `Json`, `GeneratedEmbedding`";

std::string uuid_of(int count, int first = 0) {
    std::string out = R"({"Uuid":[)" + std::to_string(first);
    for (int i = 1; i < count; ++i) out += "," + std::to_string(i);
    return out + "]}";
}

Uuid counting_uuid() {
    Uuid uuid{};
    for (uint8_t i = 0; i < 16; ++i) uuid[i] = i;
    return uuid;
}

// {"Interval":{"months":1,"days":2,"nanos":3,"x":[[...]]}} whose skipped
// member opens `levels` arrays.
std::string interval_with_deep_member(int levels) {
    return R"({"Interval":{"months":1,"days":2,"nanos":3,"x":)" + std::string(levels, '[') +
           std::string(levels, ']') + "}}";
}

constexpr Int128 kI128Min = std::numeric_limits<Int128>::min();
constexpr Int128 kI128Max = std::numeric_limits<Int128>::max();
const std::string kI128MinText = "-170141183460469231731687303715884105728";
const std::string kI128MaxText = "170141183460469231731687303715884105727";
const float kInf = std::numeric_limits<float>::infinity();

TEST(ValueReadingManners, JsonText) {
    check(
        {
            {R"("Null")", Value::null()},
            {R"( {"Null":null} )", Value::null()},
            {R"({"Null":0})", "invalid type: integer `0`, expected unit at line 1 column 10"},
            {"null", "expected value at line 1 column 1"},
            {R"({"Null":{}})", "invalid type: map, expected unit at line 1 column 11"},
            {R"("Int64")", "invalid type: unit variant, expected newtype variant at line 1 column 7"},
            {R"("Interval")", "invalid type: unit variant, expected struct variant at line 1 column 10"},
            {R"("Nul")", "unknown variant `Nul`, expected " + kAllNames + " at line 1 column 5"},
            {R"({"Int64":1,"Bool":true})", "expected value at line 1 column 10"},
            {"{}", "expected value at line 1 column 2"},
            {"5", "expected value at line 1 column 1"},
            {R"({"Float64":3})", Value::float64(3.0)},
            {R"({"Float64":1e400})", "number out of range at line 1 column 16"},
            {R"({"Float64":null})", "invalid type: null, expected f64 at line 1 column 15"},
            {R"({"Float64":"1.5"})", R"(invalid type: string "1.5", expected f64 at line 1 column 16)"},
            {R"({"Int64":3.0})", "invalid type: floating point `3.0`, expected i64 at line 1 column 12"},
            {R"({"Int64":9223372036854775808})",
             "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 28"},
            {R"({"Decimal":)" + kI128MinText + "}", Value::decimal(kI128Min)},
            {R"({"Decimal":)" + kI128MaxText + "}", Value::decimal(kI128Max)},
            {R"({"Decimal":170141183460469231731687303715884105728})",
             "number out of range at line 1 column 50"},
            {R"({"Decimal":-170141183460469231731687303715884105729})",
             "number out of range at line 1 column 51"},
            {R"({"Decimal":-0})", Value::decimal(0)},
            {R"({"Decimal":007})", "invalid number at line 1 column 13"},
            {R"({"Decimal":+1})", "expected value at line 1 column 12"},
            {R"({"Decimal":1.5})", "expected value at line 1 column 13"},
            {R"({"Decimal":12e3})", "expected value at line 1 column 14"},
            {R"({"Decimal":"5"})", R"(invalid type: string "5", expected i128 at line 1 column 14)"},
            {R"({"Interval":{"days":1,"nanos":2,"months":3,"note":"x"}})",
             Value::interval({3, 1, 2})},
            {R"({"Interval":[3,1,2]})", Value::interval({3, 1, 2})},
            {R"({"Interval":[3,1]})",
             "invalid length 2, expected struct variant Value::Interval with 3 elements at line 1 column 17"},
            {R"({"Interval":[3,1,2,4]})", "trailing characters at line 1 column 20"},
            {R"({"Interval":{"months":1,"days":2}})", "missing field `nanos` at line 1 column 33"},
            {R"({"Interval":{"months":1,"months":1,"days":2,"nanos":3}})",
             "duplicate field `months` at line 1 column 32"},
            {R"({"Interval":{"months":1,"days":2147483648,"nanos":0}})",
             "invalid value: integer `2147483648`, expected i32 at line 1 column 41"},
            {uuid_of(16), Value::uuid(counting_uuid())},
            {uuid_of(15), "invalid length 15, expected an array of length 16 at line 1 column 44"},
            {uuid_of(17), "trailing characters at line 1 column 48"},
            {uuid_of(16, 256), "invalid value: integer `256`, expected u8 at line 1 column 49"},
            {R"({"Bytes":[]})", Value::bytes({})},
            {R"({"Bytes":[256]})", "invalid value: integer `256`, expected u8 at line 1 column 14"},
            {R"({"Json":[123,125]})", Value::json("{}")},
            {R"({"Embedding":[1, -2, 0.5]})", Value::embedding({1.0f, -2.0f, 0.5f})},
            {R"({"Embedding":[]})", Value::embedding({})},
            {R"({"Embedding":[1e39]})", Value::embedding({kInf})},
            {R"({"Embedding":[1,null]})", "invalid type: null, expected f32 at line 1 column 21"},
            {R"({"GeneratedEmbedding":5})",
             "invalid type: integer `5`, expected struct GeneratedEmbeddingValue at line 1 column 23"},
            {R"({"Bool":true} x)", "trailing characters at line 1 column 15"},
            {interval_with_deep_member(120), Value::interval({1, 2, 3})},
            {interval_with_deep_member(126), "recursion limit exceeded at line 1 column 173"},
        },
        [](const std::string& text) { return value_from_json_text(text); });
}

// The stream reader reads exactly what the in-memory reader reads, never
// past its limit, which acts as the end of the input.
TEST(ValueReadingManners, BoundedStream) {
    const std::string text = R"({"Int64":5})";
    struct StreamCase {
        std::string input;
        std::size_t limit;
        std::variant<Value, std::string> outcome;
    };
    const std::vector<StreamCase> cases = {
        {text, 1 << 20, Value::int64(5)},
        {text, text.size(), Value::int64(5)},
        {text + "garbage", text.size(), Value::int64(5)},
        {text + "garbage", text.size() + 1, "trailing characters at line 1 column 12"},
        {text, text.size() - 1, "EOF while parsing an object at line 1 column 10"},
        {R"({"Decimal":)" + kI128MinText + "}", 1 << 20, Value::decimal(kI128Min)},
        {R"({"Interval":[3,1,2]})", 1 << 20, Value::interval({3, 1, 2})},
        {"", 1 << 20, "EOF while parsing a value at line 1 column 0"},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.input + " limit " + std::to_string(c.limit));
        std::istringstream in(c.input);
        auto read = read_value_stream(in, c.limit);
        if (const Value* value = std::get_if<Value>(&c.outcome)) {
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(*read, *value);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message, std::get<std::string>(c.outcome));
        }
    }
}

TEST(ValueReadingManners, JsonTree) {
    check(
        {
            {R"("Null")", Value::null()},
            {R"({"Null":null})", Value::null()},
            {R"({"Null":0})", "invalid type: integer `0`, expected unit"},
            {R"({"Null":{}})", "invalid type: map, expected unit"},
            {"null", "invalid type: null, expected string or map"},
            {"0", "invalid type: integer `0`, expected string or map"},
            {"{}", "invalid value: map, expected map with a single key"},
            {R"({"Int64":1,"Bool":true})", "invalid value: map, expected map with a single key"},
            {R"("Int64")", "invalid type: unit variant, expected newtype variant"},
            {R"("Nul")", "unknown variant `Nul`, expected " + kAllNames},
            {R"({"Float64":3})", Value::float64(3.0)},
            {R"({"Int64":3.0})", "invalid type: floating point `3.0`, expected i64"},
            {R"({"Decimal":-9223372036854775808})",
             Value::decimal(std::numeric_limits<int64_t>::min())},
            {R"({"Decimal":18446744073709551615})",
             Value::decimal(std::numeric_limits<uint64_t>::max())},
            {R"({"Decimal":18446744073709551616})",
             "invalid type: floating point `1.8446744073709552e+19`, expected i128"},
            {R"({"Decimal":)" + kI128MinText + "}",
             "invalid type: floating point `-1.7014118346046923e+38`, expected i128"},
            {R"({"Decimal":1.5})", "invalid type: floating point `1.5`, expected i128"},
            {R"({"Interval":{"days":1,"nanos":2,"months":3,"note":"x"}})",
             Value::interval({3, 1, 2})},
            {R"({"Interval":[3,1,2]})", "invalid type: sequence, expected struct variant"},
            {uuid_of(17), "invalid length 17, expected fewer elements in array"},
            {R"({"Embedding":[18446744073709551615]})", Value::embedding({1.8446744e19f})},
            {R"({"Embedding":[1e39]})", Value::embedding({kInf})},
        },
        [](const std::string& text) { return read_text(&deserialize_value, text); });
}

// A tree built in memory keeps the text reader's nesting cap.
TEST(ValueReadingManners, TreeBuiltInMemoryKeepsTheNestingCap) {
    auto nested = [](int levels) {
        json::JsonValue deep = json::JsonArray{};
        for (int i = 1; i < levels; ++i) deep = json::JsonArray{std::move(deep)};
        json::JsonObject fields;
        fields.insert("months", 1);
        fields.insert("days", 2);
        fields.insert("nanos", 3);
        fields.insert("x", std::move(deep));
        json::JsonObject value;
        value.insert("Interval", std::move(fields));
        return json::JsonValue(std::move(value));
    };
    // The value's own object, "Interval"'s object and the arrays.
    const json::JsonValue fits = nested(125);
    EXPECT_EQ(deserialize_value(fits), Value::interval({1, 2, 3}));
    const json::JsonValue too_deep = nested(126);
    for (json::NodeForm form : {json::NodeForm::tree, json::NodeForm::buffered}) {
        auto read = Value::deserialize(json::Node(too_deep, form));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, "recursion limit exceeded");
    }
}

TEST(ValueReadingManners, BufferedContent) {
    check(
        {
            {R"("Null")", Value::null()},
            {R"({"Null":{}})", Value::null()},
            {R"({"Null":null})", Value::null()},
            {"0", Value::null()},
            {"1", "invalid type: unit variant, expected newtype variant"},
            {"11", "invalid value: integer `11`, expected variant index 0 <= i < 11"},
            {"-1", "invalid type: integer `-1`, expected variant identifier"},
            {"1.0", "invalid type: floating point `1.0`, expected variant identifier"},
            {"null", "invalid type: null, expected string or map"},
            {"{}", "invalid value: map, expected map with a single key"},
            {R"({"Int64":-7})", Value::int64(-7)},
            {R"({"Interval":[3,1,2]})", Value::interval({3, 1, 2})},
            {R"({"Interval":[3,1]})",
             "invalid length 2, expected struct variant Value::Interval with 3 elements"},
            {R"({"Interval":[3,1,2,4]})", "invalid length 4, expected 3 elements in sequence"},
            {R"({"Decimal":-9223372036854775808})",
             Value::decimal(std::numeric_limits<int64_t>::min())},
            {R"({"Decimal":18446744073709551615})",
             Value::decimal(std::numeric_limits<uint64_t>::max())},
            {R"({"Decimal":18446744073709551616})",
             "invalid type: floating point `1.8446744073709552e+19`, expected i128"},
            {uuid_of(17), "invalid length 17, expected 16 elements in sequence"},
            {R"("GeneratedEmbedding")", "invalid type: unit variant, expected newtype variant"},
        },
        [](const std::string& text) { return read_text(&deserialize_value_content, text); });
}

// Decimals in buffered content read back through the tree's integer form;
// the writers refuse every other Decimal, so a record read that way never
// holds one it cannot read.
TEST(ValueReadingManners, BufferedDecimalsReadBackOrAreRefusedAtWriting) {
    const Int128 u64_max = std::numeric_limits<uint64_t>::max();
    const Int128 i64_min = std::numeric_limits<int64_t>::min();
    for (Int128 v : {i64_min - 1, i64_min, Int128{0}, u64_max, u64_max + 1, kI128Max, kI128Min}) {
        const Value value = Value::decimal(v);
        std::string text;
        json::JsonWriter writer(text);
        const bool written = serialize_value(value, writer).has_value();
        EXPECT_EQ(written, v >= i64_min && v <= u64_max);
        if (!written) continue;
        EXPECT_EQ(read_text(&deserialize_value_content, text), value) << text;
    }
}

TEST(ValueReadingManners, BinaryRecordEncoding) {
    using Bytes = std::vector<uint8_t>;
    struct BinaryCase {
        Bytes input;
        std::variant<Value, std::string> outcome;
    };
    const std::string end = "io error: failed to fill whole buffer";
    Bytes uuid_bytes = {8, 0, 0, 0};
    for (uint8_t i = 0; i < 16; ++i) uuid_bytes.push_back(i);
    const std::vector<BinaryCase> cases = {
        {{0, 0, 0, 0}, Value::null()},
        {{1, 0, 0, 0, 1}, Value::boolean(true)},
        {{1, 0, 0, 0, 2}, "invalid u8 while decoding bool, expected 0 or 1, found 2"},
        {{2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
         Value::int64(std::numeric_limits<int64_t>::max())},
        {{6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}, Value::decimal(kI128Min)},
        {{7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 0, 0, 0, 0},
         Value::interval({1, -2, 3})},
        {uuid_bytes, Value::uuid(counting_uuid())},
        {{11, 0, 0, 0}, "invalid value: integer `11`, expected variant index 0 <= i < 11"},
        {{0, 0, 0}, end},
        {{7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, end},
        // A Bytes length of 2^40 with three bytes left.
        {{4, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 2, 3}, end},
        // An Embedding count of 2^40 with three bytes left.
        {{5, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 2, 3}, end},
    };
    for (const BinaryCase& c : cases) {
        platform::BinaryReader in(c.input);
        auto read = Value::decode(in);
        if (const Value* value = std::get_if<Value>(&c.outcome)) {
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(*read, *value);
            EXPECT_EQ(in.remaining(), 0u);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message, std::get<std::string>(c.outcome));
        }
    }
}

TEST(ValueReadingManners, TreeWriter) {
    struct TreeCase {
        Value value;
        std::optional<std::string> tree;  // compact text of the tree; nullopt: refused
    };
    const std::vector<TreeCase> cases = {
        {Value::null(), R"("Null")"},
        {Value::decimal(static_cast<Int128>(std::numeric_limits<uint64_t>::max()) + 1), std::nullopt},
        {Value::decimal(std::numeric_limits<int64_t>::min()), R"({"Decimal":-9223372036854775808})"},
        {Value::float64(std::nan("")), R"({"Float64":null})"},
        {Value::embedding({1.0f, kInf}), R"({"Embedding":[1.0,null]})"},
        {Value::interval({1, 2, 3}), R"({"Interval":{"months":1,"days":2,"nanos":3}})"},
        {Value::bytes({0, 255}), R"({"Bytes":[0,255]})"},
    };
    for (const TreeCase& c : cases) {
        auto tree = c.value.serialize();
        if (c.tree) {
            ASSERT_TRUE(tree) << *c.tree;
            EXPECT_EQ(json::to_json_string(*tree), *c.tree);
        } else {
            ASSERT_FALSE(tree);
            EXPECT_EQ(tree.error().message(), "number out of range");
        }
    }
    // The catalog's tree writer refuses what its readers cannot read back.
    auto refused = value_to_json_value(Value::float64(std::nan("")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidArgument);
}

}  // namespace
}  // namespace rerazuder::core
