#include "platform/src/json/json_text_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/src/json/record_reader.h"

namespace rerazuder::platform::json {
namespace {

struct Pair {
    std::string name;
    std::uint32_t size = 0;
};

// A record read straight from text: the object's members are collected with
// their repeats, then read by field.
ReadResult<Pair> read_pair(JsonTextReader& in) {
    if (auto opened = in.begin_object(); !opened) return Failure(opened.error());
    std::vector<JsonMember> members;
    for (;;) {
        auto key = in.next_key();
        if (!key) return Failure(key.error());
        if (!*key) break;
        auto value = in.read_value();
        if (!value) return Failure(value.error());
        members.push_back({std::move(**key), std::move(*value)});
    }
    Pair out;
    auto status = read_record_members(members, {"struct Pair"},
                                      {required("name", out.name), required("size", out.size)});
    if (!status) return in.fail(status.error());
    return out;
}

TEST(JsonTextReaderTest, RecordsSeeRepeatedKeysAndErrorsCarryPositions) {
    struct Case {
        std::string text;
        std::string message;  // empty: reads
    };
    const std::vector<Case> cases = {
        {R"({"size":3,"other":{"size":[]},"name":"n"})", ""},
        {R"( { "name" : "n" , "size" : 1 } )", ""},
        {R"({"name":"a","size":1,"name":"b"})", "duplicate field `name` at line 1 column 32"},
        {R"({"name":"a","size":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
        {"{\"name\":\"a\"\n}", "missing field `size` at line 2 column 1"},
        {R"({"name":"a","size":1} [])", "trailing characters at line 1 column 23"},
        {R"({"name":"a",})", "trailing comma at line 1 column 13"},
        {R"({"name" "a"})", "expected `:` at line 1 column 9"},
        {R"({name:1})", "key must be a string at line 1 column 2"},
        {R"({"name":"a")", "EOF while parsing an object at line 1 column 11"},
        {R"({"name":"a" "size":1})", "expected `,` or `}` at line 1 column 13"},
        {R"({"name":"\q"})", "invalid escape at line 1 column 11"},
        {"[]", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto read = read_json_text_directly(c.text, &read_pair);
        if (c.message.empty()) {
            ASSERT_TRUE(read) << c.text << ": " << read.error().message;
        } else {
            ASSERT_FALSE(read) << c.text;
            EXPECT_EQ(read.error().message, c.message) << c.text;
        }
    }
}

TEST(JsonTextReaderTest, ArraysAndTheNestingLimit) {
    JsonTextReader in(R"([1, "two" ,[3]])");
    ASSERT_TRUE(in.begin_array());
    std::vector<JsonValue> items;
    while (in.next_element().value()) items.push_back(in.read_value().value());
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1], JsonValue("two"));
    EXPECT_TRUE(in.finish());

    // The container the reader opened counts against the limit of values
    // read inside it.
    auto nested = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    auto read_inside = [](const std::string& text) -> ReadStatus {
        JsonTextReader reader(text);
        if (auto opened = reader.begin_array(); !opened) return opened;
        while (true) {
            auto more = reader.next_element();
            if (!more) return Failure(more.error());
            if (!*more) return reader.finish();
            if (auto value = reader.read_value(); !value) return Failure(value.error());
        }
    };
    EXPECT_TRUE(read_inside(nested(127)));
    auto too_deep = read_inside(nested(128));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message, "recursion limit exceeded at line 1 column 128");

    auto bad = JsonTextReader("[1 2]");
    ASSERT_TRUE(bad.begin_array());
    ASSERT_TRUE(bad.next_element().value());
    ASSERT_TRUE(bad.read_value());
    EXPECT_EQ(bad.next_element().error().message, "expected `,` or `]` at line 1 column 4");
}

}  // namespace
}  // namespace rerazuder::platform::json
