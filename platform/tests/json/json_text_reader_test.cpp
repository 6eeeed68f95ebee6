/*
 * Checks that reading JSON text step by step gives the same records, errors and positions as the
 * rules of the tree reader demand. Small reader functions drive a JsonTextReader: they open a
 * container, ask for the next key or element, read a value, and repeat until the reader reports
 * the end. Any failure is handed straight up, so the first error is the one compared. The later
 * tests run the same texts through parse_json and tie the spans of a text to the nodes of its
 * parsed tree.
 */
#include "platform/src/json/json_text_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/src/invariant.h"
#include "platform/src/json/json_reader.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::platform::json {
namespace {

struct Pair {
    std::string name;
    // The field's type sets the accepted range: the text -1 is refused with "expected u32" and
    // does not wrap to a large number.
    std::uint32_t size = 0;
};

// A record read straight from text: the object's members are collected with
// their repeats, then read by field.
ReadResult<Pair> read_pair(JsonTextReader& in) {
    if (auto opened = in.begin_object(); !opened) return Failure(opened.error());
    std::vector<JsonMember> members;
    for (;;) {
        // Two layers come back: a failed result is a syntax error, while a good result holding no
        // key means the closing brace was read. The inner test asks whether a key is present, not
        // whether its text is empty.
        auto key = in.next_key();
        if (!key) return Failure(key.error());
        if (!*key) break;
        auto value = in.read_value();
        if (!value) return Failure(value.error());
        members.push_back({std::move(**key), std::move(*value)});
    }
    Pair out;
    // Fields are matched only after the whole object is read, so "size" may come before "name",
    // and the unknown member "other" is passed over whatever its value is.
    auto status = read_record_members(members, {"struct Pair"},
                                      {required("name", out.name), required("size", out.size)});
    // The field reader knows no place in the text, so the reader adds its own. It has just taken
    // the closing brace, which is why the repeated `name` is reported at column 32, the brace, and
    // not at column 22 where the second key starts.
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
        // read_pair stops at its closing brace and never looks further; the text after it is
        // judged by this call, as the "trailing characters" case shows.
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
    // Stops the test before items[1] is read from a list that may be too short.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1], JsonValue("two"));
    EXPECT_TRUE(in.finish());

    // The container the reader opened counts against the limit of values
    // read inside it.
    auto nested = [](std::size_t levels) {
        // nested(3) is "[[[]]]": as many closing brackets as opening ones, so depth is the only
        // thing that can make the text fail.
        return std::string(levels, '[') + std::string(levels, ']');
    };
    // Opens just the outermost array by hand and leaves the rest to read_value. nested(127) is
    // therefore one level here plus 126 inside the value, and nested(128) is one plus 127, which
    // fails on the 128th bracket.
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
    // An element must be announced before it is read. The missing comma shows only at the
    // following call, which finds the 2 at column 4 where a separator is due.
    ASSERT_TRUE(bad.next_element().value());
    ASSERT_TRUE(bad.read_value());
    EXPECT_EQ(bad.next_element().error().message, "expected `,` or `]` at line 1 column 4");
}

// Reads any value as record readers of text do: arrays and objects through
// the reader's own steps, everything else whole.
ReadStatus read_any(JsonTextReader& in) {
    // Only looks ahead, so the branch chosen still reads the bracket itself. At the end of the
    // text neither branch matches and read_value reports the missing value.
    const auto next = in.peek();
    if (next == '{') {
        if (auto opened = in.begin_object(); !opened) return opened;
        for (;;) {
            auto key = in.next_key();
            if (!key) return Failure(key.error());
            if (!*key) return {};
            if (auto value = read_any(in); !value) return value;
        }
    }
    if (next == '[') {
        // This step also enforces the nesting limit, which bounds the recursion of read_any: for
        // 128 opening brackets the error comes from here, before a deeper call is made.
        if (auto opened = in.begin_array(); !opened) return opened;
        for (;;) {
            auto more = in.next_element();
            if (!more) return Failure(more.error());
            if (!*more) return {};
            if (auto value = read_any(in); !value) return value;
        }
    }
    auto value = in.read_value();
    if (!value) return Failure(value.error());
    return {};
}

// Both readers give the same message at the same place for the same text.
// The end of the text right after an opening bracket is inside a list, right
// after a comma (in a list or an object) where a value is due.
TEST(JsonTextReaderTest, SyntaxErrorsMatchTheTreeReader) {
    // Lines count from 1. Columns count characters since the last newline, so an error at the end
    // of a text that is empty or ends in a newline has column 0.
    struct Case {
        std::string text;
        std::string message;
        std::size_t line;
        std::size_t column;
    };
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value", 1, 0},
        {" \n", "EOF while parsing a value", 2, 0},
        {"[", "EOF while parsing a list", 1, 1},
        {"[ \n", "EOF while parsing a list", 2, 0},
        {"[1", "EOF while parsing a list", 1, 2},
        {"[1,", "EOF while parsing a value", 1, 3},
        {"[[1], ", "EOF while parsing a value", 1, 6},
        {"{", "EOF while parsing an object", 1, 1},
        {R"({"a")", "EOF while parsing an object", 1, 4},
        {R"({"a":)", "EOF while parsing a value", 1, 5},
        {R"({"a":1)", "EOF while parsing an object", 1, 6},
        {R"({"a":1,)", "EOF while parsing a value", 1, 7},
        {R"([{"a":[1,{}],"b":{"c":)", "EOF while parsing a value", 1, 22},
        {R"(["ab)", "EOF while parsing a string", 1, 4},
        {"[tru", "EOF while parsing a value", 1, 4},
        {"[1,]", "trailing comma", 1, 4},
        {R"({"a":1,})", "trailing comma", 1, 8},
        {"[,]", "expected value", 1, 2},
        {"[1,,]", "expected value", 1, 4},
        {R"({"a":})", "expected value", 1, 6},
        {"[1 2]", "expected `,` or `]`", 1, 4},
        {R"({"a":1 "b":2})", "expected `,` or `}`", 1, 8},
        {R"({"a" 1})", "expected `:`", 1, 6},
        {"{1:2}", "key must be a string", 1, 2},
        {"{,}", "key must be a string", 1, 2},
        {R"({"a":1,2:3})", "key must be a string", 1, 8},
        {R"({"a\q":1})", "invalid escape", 1, 5},
        {"[1e400]", "number out of range", 1, 6},
        {"[1] x", "trailing characters", 1, 5},
        {"\n[1,\r\n2,]", "trailing comma", 3, 3},
        {std::string(127, '['), "EOF while parsing a list", 1, 127},
        {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded", 1, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto tree = parse_json(c.text);
        // error() may be read only on a failed result, so a text that unexpectedly parses ends the
        // test here.
        ASSERT_FALSE(tree.has_value());
        EXPECT_EQ(tree.error().message, c.message);
        EXPECT_EQ(tree.error().line, c.line);
        EXPECT_EQ(tree.error().column, c.column);
        auto direct = read_json_text_directly(c.text, &read_any);
        ASSERT_FALSE(direct.has_value());
        // The tree reader keeps message, line and column apart, while the direct reader's error
        // carries the place inside its message, so the expected text is joined first.
        EXPECT_EQ(direct.error().message,
                  fmt::format("{} at line {} column {}", c.message, c.line, c.column));
    }
}

// The place of every value of a tree parsed from a text, and the keys each
// object repeats, placed at the closing quote of the repeat.
TEST(JsonTextReaderTest, LocatesTheValuesOfAParsedTree) {
    const std::string text = "{\"a\": [1, {\"b\":true}],\n \"a\" :[ 2 ], \"c\":\"x\"}";
    const JsonValue root = parse_json(text).value();
    // The result is keyed by the addresses of the nodes in root. The tree must stay alive and
    // unmoved for as long as positions is used, and a copy of a node would not be found.
    const TextPositions positions = locate_values(text, root);
    auto spanned = [&](const JsonValue& value) {
        const TextSpan& span = positions.spans.at(&value);
        // The end of a span is one past its last character, so end minus begin is its length.
        return std::string(text.substr(span.begin, span.end - span.begin));
    };
    const JsonObject& object = *root.as_object();
    EXPECT_EQ(spanned(root), text);
    // The tree holds the later value of "a", and so does its span.
    EXPECT_EQ(spanned(*object.find("a")), "[ 2 ]");
    // This is the 2 on the second line. The 1 and the inner object of the first "a" belong to a
    // value that was replaced, so no node of the tree stands for them.
    EXPECT_EQ(spanned((*object.find("a")->as_array())[0]), "2");
    EXPECT_EQ(spanned(*object.find("c")), "\"x\"");
    // Only objects with a repeated key have an entry, so the root is the only one.
    ASSERT_EQ(positions.repeated.size(), 1u);
    const auto& repeated = positions.repeated.at(&root);
    ASSERT_EQ(repeated.size(), 1u);
    EXPECT_EQ(repeated[0].key, "a");
    // The search text has a space before the colon, which only the second "a" has. Adding 2 steps
    // over the opening quote and the letter to the closing quote.
    EXPECT_EQ(repeated[0].at, text.find("\"a\" :") + 2);

    // A text other than the tree's is a broken invariant, not a result.
    EXPECT_THROW(locate_values("[1,", root), InvariantFailure);
}

}  // namespace
}  // namespace rerazuder::platform::json
