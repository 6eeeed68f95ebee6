#include "kit-core/src/cell_value.h"

#include <gtest/gtest.h>

#include "platform/include/json.h"

#include <cmath>

namespace rerazuder::kit {
namespace {

namespace json = platform::json;
using core::Value;

Value bytes(std::vector<uint8_t> b) { return Value::bytes(std::move(b)); }

// 00 11 22 ... ff.
core::Uuid sequence_uuid() {
    core::Uuid uuid{};
    for (std::size_t i = 0; i < uuid.size(); ++i) uuid[i] = static_cast<uint8_t>(i * 17);
    return uuid;
}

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
        // Float columns hold doubles only, so an integer is its double there.
        {"100", S::Float64, Value::float64(100.0)},
        {"-3", S::Float32, Value::float64(-3.0)},
        {"7", S::Int32, Value::int64(7)},
        {"\"42\"", S::Int64, bytes({'4', '2'})},
        {"[1, 255, 256, -1, 1.5]", S::Bytes, bytes({1, 255, 0, 255, 0})},
        {"[1, 0.1]", S::Embedding, Value::embedding({1.0f, 0.1f})},
        {"[]", S::Embedding, Value::embedding({})},
        {"[[3, 0.5], [7, 1, \"x\"]]", S::Sparse,
         bytes({2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0x3F, 7, 0, 0, 0, 0, 0, 0x80, 0x3F})},
        {"[1, \"a\"]", S::Json, bytes({'[', '1', ',', '"', 'a', '"', ']'})},
        {"{\"b\": 1, \"a\": 2}", S::Bytes,
         bytes({'{', '"', 'b', '"', ':', '1', ',', '"', 'a', '"', ':', '2', '}'})},
        // Only arrays take the array-typed columns' forms.
        {"{\"a\": 1}", S::Sparse, bytes({'{', '"', 'a', '"', ':', '1', '}'})},
        // A uuid column's text is the uuid it spells; any other stays text
        // for the row check to refuse.
        {"\"00112233-4455-6677-8899-AABBCCDDEEFF\"", S::Uuid, Value::uuid(sequence_uuid())},
        {"\"00112233445566778899aabbccddeeff\"", S::Uuid, Value::uuid(sequence_uuid())},
        {"\"0011\"", S::Uuid, bytes({'0', '0', '1', '1'})},
        {"\"00112233445566778899aabbccddeeff\"", S::Text,
         bytes(std::vector<uint8_t>(std::string_view("00112233445566778899aabbccddeeff").begin(),
                                    std::string_view("00112233445566778899aabbccddeeff").end()))},
        // Columns kept as text keep a number or a boolean as its text.
        {"5", S::Json, bytes({'5'})},
        {"false", S::Json, bytes({'f', 'a', 'l', 's', 'e'})},
        {"-1.5", S::JsonNative, bytes({'-', '1', '.', '5'})},
        {"20240101", S::Date, bytes({'2', '0', '2', '4', '0', '1', '0', '1'})},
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

std::string shown(const Value& value, StorageType type) {
    auto json = cell_value_to_json(value, type);
    EXPECT_TRUE(json) << json.error().text();
    return json ? json::to_json_string(*json) : std::string();
}

TEST(KitCellValueTest, CellsAsJson) {
    using S = StorageType;
    core::Uuid uuid{};
    for (std::size_t i = 0; i < uuid.size(); ++i) uuid[i] = static_cast<uint8_t>(i * 17);
    const std::vector<std::tuple<Value, S, std::string>> cases = {
        {Value::int64(200), S::Int8, "-56"},
        {Value::int64(70000), S::Int16, "4464"},
        {Value::int64(4294967295), S::Int32, "-1"},
        {Value::int64(4294967295), S::Int64, "4294967295"},
        {Value::float64(0.1), S::Float32, "0.10000000149011612"},
        {Value::float64(std::nan("")), S::Float64, "null"},
        {bytes({1, 255}), S::Bytes, "[1,255]"},
        {bytes({'h', 'i'}), S::Text, "\"hi\""},
        {bytes({0xFF, 0x00}), S::Text, "[255,0]"},
        {Value::uuid(uuid), S::Uuid, "\"00112233445566778899aabbccddeeff\""},
        // A uuid column's text from before uuid cells reads as its uuid.
        {convert("\"00112233-4455-6677-8899-AABBCCDDEEFF\"", S::Text).value(), S::Uuid,
         "\"00112233445566778899aabbccddeeff\""},
        {Value::decimal(-12345), S::Decimal128, "\"-12345\""},
        {Value::interval({1, -2, 3}), S::Interval, "{\"months\":1,\"days\":-2,\"nanos\":3}"},
        {Value::json("{\"a\":[1]}"), S::JsonNative, "{\"a\":[1]}"},
        {Value::json("not json"), S::JsonNative, "\"not json\""},
        {Value::embedding({0.5f}), S::Embedding, "[0.5]"},
    };
    for (const auto& [value, type, text] : cases) EXPECT_EQ(shown(value, type), text) << text;
}

TEST(KitCellValueTest, StoredAndReadBack) {
    using S = StorageType;
    // A JSON object in a json column is stored as its text and read as a string.
    const std::vector<std::tuple<std::string, S, std::string>> cases = {
        {"[[3, 0.5], [7, 1]]", S::Sparse, "[[3,0.5],[7,1.0]]"},
        {"{\"a\": 1}", S::Json, "\"{\\\"a\\\":1}\""},
        {"[1, 255, 256, -1, 1.5]", S::Bytes, "[1,255,0,255,0]"},
    };
    for (const auto& [text, type, back] : cases) {
        auto value = convert(text, type);
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(shown(*value, type), back) << text;
    }
}

TEST(KitCellValueTest, MalformedSparseCells) {
    // Short of the count, and a count that announces more than is there.
    for (const Value& cell : {bytes({1, 0}), bytes({9, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0})}) {
        auto json = cell_value_to_json(cell, StorageType::Sparse);
        ASSERT_FALSE(json);
        EXPECT_EQ(json.error().kind, KitErrorKind::Validation);
    }
    // A huge count with nothing behind it fails without reserving for it.
    EXPECT_FALSE(cell_value_to_json(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), StorageType::Sparse));
}

TEST(KitCellValueTest, PrimaryKeyArguments) {
    Table pair;
    pair.primary_key = {"a", "b"};
    Table single;
    single.primary_key = {"id"};
    struct Case {
        const Table* table;
        std::string key;
        std::string result;  // the map as [name, value] pairs, or the error message
    };
    const std::vector<Case> cases = {
        {&pair, "5", "primary key value shape mismatch"},
        {&pair, "{\"a\": 1}", "missing pk column b"},
        {&pair, "{\"b\": 2, \"a\": 1, \"c\": 3}", "[[\"a\",1],[\"b\",2]]"},
        {&single, "[1, 2]", "[[\"id\",[1,2]]]"},
        {&single, "{\"id\": 1, \"x\": 2}", "[[\"id\",1]]"},
    };
    for (const Case& c : cases) {
        auto parsed = json::parse_json(c.key);
        ASSERT_TRUE(parsed);
        auto map = pk_from_json(*parsed, *c.table);
        if (!map) {
            EXPECT_EQ(map.error().kind, KitErrorKind::Validation);
            EXPECT_EQ(map.error().message, c.result) << c.key;
            continue;
        }
        json::JsonArray pairs;
        for (const auto& [name, value] : *map) pairs.push_back(json::JsonArray{json::JsonValue(name), value});
        EXPECT_EQ(json::to_json_string(json::JsonValue(std::move(pairs))), c.result) << c.key;
    }
}

}  // namespace
}  // namespace rerazuder::kit
