#include "query/src/records/json_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/include/json.h"

namespace rerazuder::query {
namespace {

namespace json = platform::json;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string error_of(std::string_view text) {
    auto read = parse_json_value(text);
    return read ? "read" : read.error();
}

TEST(JsonValuesTest, WholeDocumentRule) {
    struct Case {
        std::string_view text;
        std::string_view result;
    };
    const Case cases[] = {
        {" [1,2] \t\r\n", "read"},
        {"[1,2] x", "trailing characters at line 1 column 7"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\f[1]", "expected value at line 1 column 1"},
        {"[1]\f", "trailing characters at line 1 column 4"},
        {"\xC2\xA0[1]", "expected value at line 1 column 1"},
        {"[1]\n\n  ]", "trailing characters at line 3 column 3"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.result) << c.text;
}

TEST(JsonValuesTest, NestingAllowsOneHundredTwentySevenLevels) {
    const std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(parse_json_value(ok));
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    const auto error = error_of(deep);
    EXPECT_EQ(error.rfind("recursion limit exceeded", 0), 0u) << error;
}

TEST(JsonValuesTest, NumberModelAndRepeatedKeys) {
    auto max = parse_json_value("18446744073709551615");
    ASSERT_TRUE(max);
    ASSERT_EQ(max->as_number()->kind(), json::JsonNumber::Kind::unsigned_int);
    EXPECT_EQ(max->as_number()->unsigned_value(), UINT64_MAX);

    auto beyond = parse_json_value("18446744073709551616");
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->as_number()->kind(), json::JsonNumber::Kind::floating);

    auto min = parse_json_value("-9223372036854775808");
    ASSERT_TRUE(min);
    ASSERT_EQ(min->as_number()->kind(), json::JsonNumber::Kind::negative_int);
    EXPECT_EQ(min->as_number()->negative_value(), INT64_MIN);

    auto object = parse_json_value(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(object);
    const json::JsonObject& members = *object->as_object();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members.member(0).key, "b");
    EXPECT_EQ(members.member(1).key, "a");
    EXPECT_EQ(members.member(0).value, json::JsonValue(3));
}

TEST(JsonValuesTest, BytesMustHoldUtf8Strings) {
    auto bad = parse_json_value_bytes(bytes_of("\"\xFF\xFE\""));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("invalid unicode code point at line 1 column ", 0), 0u) << bad.error();

    auto good = parse_json_value_bytes(bytes_of("{\"k\":\"\xC3\xA9\"}"));
    ASSERT_TRUE(good);
    EXPECT_EQ(*good->as_object()->find("k"), json::JsonValue("\xC3\xA9"));
}

TEST(JsonValuesTest, ValueListFromBytes) {
    auto list = parse_json_value_list_bytes(bytes_of(R"([1,"a",null,[2]])"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 4u);
    EXPECT_TRUE((*list)[2].is_null());
    EXPECT_TRUE((*list)[3].is_array());

    auto not_list = parse_json_value_list_bytes(bytes_of(R"({"a":1})"));
    ASSERT_FALSE(not_list);
    EXPECT_EQ(not_list.error(), "invalid type: map, expected a sequence at line 1 column 0");
    EXPECT_EQ(parse_json_value_list_bytes(bytes_of("[1] 2")).error(), "trailing characters at line 1 column 5");
}

}  // namespace
}  // namespace rerazuder::query
