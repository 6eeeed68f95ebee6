#include "kit-core/src/cell_value.h"

#include <gtest/gtest.h>

#include "platform/src/json/json_reader.h"

namespace rerazuder::kit {
namespace {

namespace json = platform::json;
using core::Value;

Value bytes(std::vector<uint8_t> b) { return Value::bytes(std::move(b)); }

KitResult<Value> convert(std::string_view text, StorageType type) {
    auto parsed = json::parse_json(text);
    EXPECT_TRUE(parsed) << text;
    return json_to_cell_value(*parsed, type);
}

TEST(KitCellValueTest, Conversions) {
    using S = StorageType;
    struct Case {
        std::string json;
        S type;
        Value value;
    };
    const std::vector<Case> cases = {
        {"null", S::Int64, Value::null()},
        {"true", S::Text, Value::boolean(true)},
        {"-9223372036854775808", S::Int64, Value::int64(INT64_MIN)},
        {"18446744073709551615", S::Int64, Value::float64(18446744073709551616.0)},
        {"5.0", S::Int64, Value::float64(5.0)},
        {"\"42\"", S::Int64, bytes({'4', '2'})},
        {"[1, 255, 256, -1, 1.5]", S::Bytes, bytes({1, 255, 0, 255, 0})},
        {"[1, 0.1]", S::Embedding, Value::embedding({1.0f, 0.1f})},
        {"[]", S::Embedding, Value::embedding({})},
        {"[[3, 0.5], [7, 1, \"x\"]]", S::Sparse,
         bytes({2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0x3F, 7, 0, 0, 0, 0, 0, 0x80, 0x3F})},
        {"[1, \"a\"]", S::Json, bytes({'[', '1', ',', '"', 'a', '"', ']'})},
        {"{\"b\": 1, \"a\": 2}", S::Bytes,
         bytes({'{', '"', 'b', '"', ':', '1', ',', '"', 'a', '"', ':', '2', '}'})},
    };
    for (const Case& c : cases) {
        auto value = convert(c.json, c.type);
        ASSERT_TRUE(value) << c.json << ": " << value.error().text();
        EXPECT_EQ(*value, c.value) << c.json;
    }
}

TEST(KitCellValueTest, Refusals) {
    using S = StorageType;
    const std::vector<std::tuple<std::string, S, std::string>> cases = {
        {"[1, \"a\"]", S::Bytes, "bytes array expected"},
        {"[null]", S::Embedding, "embedding expects numbers"},
        {"[1, 2]", S::Sparse, "sparse expects pairs"},
        {"[[4294967296, 1.0]]", S::Sparse, "sparse token must be u32"},
        {"[[-1, 1.0]]", S::Sparse, "sparse token must be u32"},
        {"[[1.0, 1.0]]", S::Sparse, "sparse token must be u32"},
        {"[[]]", S::Sparse, "sparse token must be u32"},
        {"[[1]]", S::Sparse, "sparse weight must be number"},
    };
    for (const auto& [text, type, message] : cases) {
        auto value = convert(text, type);
        ASSERT_FALSE(value) << text;
        EXPECT_EQ(value.error().kind, KitErrorKind::Validation);
        EXPECT_EQ(value.error().message, message);
    }
}

}  // namespace
}  // namespace rerazuder::kit
