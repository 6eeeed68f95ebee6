#include "platform/src/json/json_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/src/json/json_writer.h"
#include "platform/src/json/object_list_reader.h"

namespace rerazuder::platform::json {
namespace {

struct ValidCase {
    std::string text;
    std::string compact;  // the document written back compactly
};

TEST(ParseJson, ReadsValidDocuments) {
    const ValidCase cases[] = {
        {" {\"b\":1,\"a\":[true,false,null],\"c\":{}} \r\n\t", R"({"b":1,"a":[true,false,null],"c":{}})"},
        {"[ [ ] , [ [ ] ] , { } ]", "[[],[[]],{}]"},
        // Objects read inside members keep to their own members.
        {R"({"a":{"b":{"c":1,"c":2},"d":[{"e":3},{}]},"f":{"a":0},"g":{"h":{}}})",
         R"({"a":{"b":{"c":2},"d":[{"e":3},{}]},"f":{"a":0},"g":{"h":{}}})"},
        {R"("\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t")", "\"\xc3\xa9\xf0\x9f\x98\x80/\\\"\\\\\\b\\f\\n\\r\\t\""},
        {"\"\xe2\x82\xac \xf4\x8f\xbf\xbf\"", "\"\xe2\x82\xac \xf4\x8f\xbf\xbf\""},
        {"0", "0"},
        {"-0", "-0.0"},
        {"1.0", "1.0"},
        {"1E2", "100.0"},
        {"-12.5e-1", "-1.25"},
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "1.8446744073709552e+19"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-9223372036854775809", "-9.223372036854776e+18"},
        // Integers of up to 19 digits are read as their digits come; longer
        // ones by the checked reading.
        {"7", "7"},
        {"-7", "-7"},
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "9223372036854775808"},
        {"9999999999999999999", "9999999999999999999"},
        {"10000000000000000000", "10000000000000000000"},
        {"-9223372036854775807", "-9223372036854775807"},
        {"-9999999999999999999", "-1e+19"},
        {"-10000000000000000000", "-1e+19"},
        {"[1,-2,30,-0,0]", "[1,-2,30,-0.0,0]"},
        {"1e-400", "0.0"},
        {"-0.0000e-400", "-0.0"},
        {"0.1e-3000000000000000000000", "0.0"},
        {"123456789012345678901234567890", "1.2345678901234568e+29"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().text();
        EXPECT_EQ(to_json_string(*parsed), c.compact) << c.text;
    }
}

TEST(ParseJson, NumberKinds) {
    struct Case {
        const char* text;
        JsonNumber::Kind kind;
    };
    const Case cases[] = {
        {"0", JsonNumber::Kind::unsigned_int},
        {"18446744073709551615", JsonNumber::Kind::unsigned_int},
        {"-1", JsonNumber::Kind::negative_int},
        {"-9223372036854775808", JsonNumber::Kind::negative_int},
        {"-0", JsonNumber::Kind::floating},
        {"1.0", JsonNumber::Kind::floating},
        {"1e0", JsonNumber::Kind::floating},
        {"18446744073709551616", JsonNumber::Kind::floating},
        {"-9223372036854775809", JsonNumber::Kind::floating},
        {"9999999999999999999", JsonNumber::Kind::unsigned_int},
        {"9223372036854775808", JsonNumber::Kind::unsigned_int},
        {"-9223372036854775807", JsonNumber::Kind::negative_int},
        {"-9999999999999999999", JsonNumber::Kind::floating},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        ASSERT_TRUE(parsed->is_number()) << c.text;
        EXPECT_EQ(parsed->as_number()->kind(), c.kind) << c.text;
    }
    EXPECT_TRUE(std::signbit(parse_json("-0")->as_number()->float_value()));
}

struct ErrorCase {
    std::string text;
    std::string message;
    std::size_t line;
    std::size_t column;
};

// Columns count bytes from 1 and point at the byte that stopped the reader;
// at the end of the input they point at the last byte.
TEST(ParseJson, ReportsErrorsWithPosition) {
    const ErrorCase cases[] = {
        {"", "EOF while parsing a value", 1, 0},
        {"  \n", "EOF while parsing a value", 2, 0},
        {"[1", "EOF while parsing a list", 1, 2},
        {"{\"a\":1", "EOF while parsing an object", 1, 6},
        {"{\"a\"", "EOF while parsing an object", 1, 4},
        {"\"abc", "EOF while parsing a string", 1, 4},
        {"\"\\u12", "EOF while parsing a string", 1, 5},
        {"[1,]", "trailing comma", 1, 4},
        {"{\"a\":1,}", "trailing comma", 1, 8},
        {"[1 2]", "expected `,` or `]`", 1, 4},
        {"{\"a\" 1}", "expected `:`", 1, 6},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
        {"{1:2}", "key must be a string", 1, 2},
        {"{\"a\":1,2:3}", "key must be a string", 1, 8},
        // Whitespace before a key, the first or one after a comma.
        {"{ \n 1:2}", "key must be a string", 2, 2},
        {"{\"a\":1,\t 2:3}", "key must be a string", 1, 10},
        {"{ ", "EOF while parsing an object", 1, 2},
        {"{\"a\":1, \n", "EOF while parsing a value", 2, 0},
        {"[1] x", "trailing characters", 1, 5},
        {"{\"a\":1}}", "trailing characters", 1, 8},
        {"1 2", "trailing characters", 1, 3},
        {"\n\n  x", "expected value", 3, 3},
        {"\n[1,\r\n2,]", "trailing comma", 3, 3},
        // Only the space, tab, line feed and carriage return are whitespace.
        {"\v1", "expected value", 1, 1},
        {"[1,\f2]", "expected value", 1, 4},
        {"[1\xa0]", "expected `,` or `]`", 1, 3},
        {std::string("{\"a\":1\0}", 8), "expected `,` or `}`", 1, 7},
        {"+1", "expected value", 1, 1},
        {"[,]", "expected value", 1, 2},
        {"tru", "EOF while parsing a value", 1, 3},
        {"trux", "expected ident", 1, 4},
        {"nul", "EOF while parsing a value", 1, 3},
        {"01", "invalid number", 1, 2},
        {"-", "EOF while parsing a value", 1, 1},
        {"-a", "invalid number", 1, 2},
        {"1.", "EOF while parsing a value", 1, 2},
        {"1.e5", "invalid number", 1, 3},
        {"1e", "EOF while parsing a value", 1, 2},
        {"1e+x", "invalid number", 1, 4},
        {"[1e400]", "number out of range", 1, 6},
        {"-1e400", "number out of range", 1, 6},
        {"\"a\\qb\"", "invalid escape", 1, 4},
        {"\"\\u12G4\"", "invalid escape", 1, 6},
        {"\"\\uD800\"", "lone leading surrogate in hex escape", 1, 7},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape", 1, 13},
        {"\"\\uDC00\"", "lone trailing surrogate in hex escape", 1, 7},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
        {std::string("\"\0\"", 3), "control character (\\u0000-\\u001F) found while parsing a string", 1, 2},
        {"\"\xff\"", "invalid unicode code point", 1, 2},
        {"\"\xc0\xaf\"", "invalid unicode code point", 1, 2},
        {"\"\xed\xa0\x80\"", "invalid unicode code point", 1, 2},
        {"\"\xf4\x90\x80\x80\"", "invalid unicode code point", 1, 2},
        {"[\"\xe2\x82\"]", "invalid unicode code point", 1, 3},
        {"\"\xc3\xa9\" x", "trailing characters", 1, 6},
        {"\xc3\xa9", "expected value", 1, 1},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error().message, c.message) << c.text;
        EXPECT_EQ(parsed.error().line, c.line) << c.text;
        EXPECT_EQ(parsed.error().column, c.column) << c.text;
    }
}

TEST(ParseJson, ErrorTextEndsWithPosition) {
    auto parsed = parse_json("[1,\n2 x]");
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().text(), "expected `,` or `]` at line 2 column 3");
}

TEST(ParseJson, NestingStopsAtTheHundredTwentyEighthLevel) {
    const auto nested = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
        for (std::size_t i = depth; i-- > 0;) text += i % 2 == 0 ? "]" : "}";
        return text;
    };
    EXPECT_TRUE(parse_json(nested(127)).has_value());
    auto too_deep = parse_json(nested(128));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().message, "recursion limit exceeded");
    // The 128th opening bracket: 64 "[" and 63 "{\"k\":" come before it.
    EXPECT_EQ(too_deep.error().column, 64 * 1 + 63 * 5 + 1);

    // Closing gives the level back: many siblings at depth 127 are fine.
    std::string siblings = std::string(126, '[') + "[],[],[]" + std::string(126, ']');
    EXPECT_TRUE(parse_json(siblings).has_value());
}

TEST(ParseJson, RepeatedKeyKeepsFirstPositionWithLaterValue) {
    auto parsed = parse_json(R"({"a":1,"b":2,"a":{"x":3}})");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(to_json_string(*parsed), R"({"a":{"x":3},"b":2})");
}

// A member's key decoded from escapes stays its own while the keys of its
// value, objects and arrays of objects decoded too, are read; a plain key
// after it is read in place.
TEST(ParseJson, DecodedKeysStayTheirsOverNestedContainers) {
    auto parsed = parse_json(R"({"k\n":{"a\t":[{"b\"":"\u00e9"}],"c\u0041":{"e\/":{}}},"\u0064":[1],"f":2})");
    ASSERT_TRUE(parsed.has_value());
    const JsonObject& root = *parsed->as_object();
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(root.member(0).key, "k\n");
    EXPECT_EQ(root.member(1).key, "d");
    EXPECT_EQ(root.member(2).key, "f");
    const JsonObject& inner = *root.member(0).value.as_object();
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(inner.member(0).key, "a\t");
    EXPECT_EQ(inner.member(1).key, "cA");
    const JsonObject& element = *inner.member(0).value.as_array()->front().as_object();
    EXPECT_EQ(element.member(0).key, "b\"");
    EXPECT_EQ(*element.member(0).value.as_string(), "\xc3\xa9");
    EXPECT_EQ(inner.member(1).value.as_object()->member(0).key, "e/");
    EXPECT_EQ(root.member(1).value, JsonValue(JsonArray{JsonValue(1)}));
}

// Building a large object must stay linear: a quadratic duplicate check would
// need some 2*10^10 key comparisons here.
TEST(ParseJson, ObjectWithTwoHundredThousandKeys) {
    constexpr int count = 200000;
    std::string text = "{";
    for (int i = 0; i < count; ++i) text += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"key0\":-1}";
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.has_value());
    const JsonObject& object = *parsed->as_object();
    ASSERT_EQ(object.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(object.member(0).key, "key0");
    EXPECT_EQ(object.member(0).value, JsonValue(-1));
    EXPECT_EQ(object.member(count - 1).key, "key" + std::to_string(count - 1));
    EXPECT_EQ(*object.find("key123456"), JsonValue(123456));
}

// A read that stops inside objects, or reads a very large one, leaves
// nothing of them to the next read.
TEST(ParseJson, EachReadStartsAfresh) {
    std::string large = "{";
    for (int i = 0; i < 5000; ++i) large += "\"k" + std::to_string(i) + "\":{\"v\":" + std::to_string(i) + "},";
    large += "\"last\":0}";
    const std::string before[] = {R"({"a":{"b":1,"c":)", R"({"a":1,"b":{"c":[{"d":2}, x]}})", large};
    for (const std::string& text : before) {
        (void)parse_json(text);
        auto after = parse_json(R"({"x":{"y":1},"z":2})");
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(to_json_string(*after), R"({"x":{"y":1},"z":2})");
    }
    auto whole = parse_json(large);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->as_object()->size(), 5001u);
    EXPECT_EQ(*whole->as_object()->find("k4999"), *parse_json(R"({"v":4999})"));
}

TEST(ParseJson, LongStringsAndNumbersAreReadWhole) {
    const std::string long_text(1 << 20, 'x');
    auto text = parse_json("\"" + long_text + "\"");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text->as_string(), long_text);

    auto number = parse_json("0." + std::string(100000, '0') + "1e100005");
    ASSERT_TRUE(number.has_value());
    EXPECT_DOUBLE_EQ(number->as_number()->float_value(), 10000.0);
}

// Rows whose keys and strings are read in place or decoded: each row is the
// object the tree reader makes of it, keys in the same places.
TEST(ParseJson, ObjectListRowsKeepDecodedKeysAndStrings) {
    const std::string texts[] = {
        R"([{"a\nkey" : "v\"w", "b":"plain"}])",
        // One key spelled plainly, then with an escape: its first place, its later value.
        R"([{"a":1,"b":2,"\u0061":3},{"\u0062":"x","b":"y"}])",
        "[{\"caf\xc3\xa9\":\"\xe2\x9c\x93\",\"\":\"\"},{\"k\":\"tab\\tend\",\"e\":\"\"}]",
        R"([ {"id" :1 ,"name": "n" , "n":[1,{"k":"v"}]} ])",
        // Decoded keys and strings, longer ones before shorter, a key and its
        // value both decoded, a decoded key over a nested object whose own
        // keys and strings are decoded: no row takes text left by another.
        R"([{"long\tkey":"long\tvalue","s\n":"s\n"},{"k\n":"v\t","x":"\u00e9t\u00e9"},)"
        R"({"\u0041":{"n\"":"\u0042"},"b\\":"c","d":"\/"},{"k":"v","long\tkey":""}])",
        // Whitespace of every kind before keys, after commas and around colons.
        "[{ \t\n\r\"a\" \n: 1 ,\r\n \"b\"\t:\"x\" } ,{\"a\":2}]",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        auto rows = parse_well_formed_object_list(text);
        ASSERT_TRUE(rows.has_value());
        auto tree = parse_json(text);
        ASSERT_TRUE(tree && tree->is_array());
        ASSERT_EQ(rows->size(), tree->as_array()->size());
        for (std::size_t i = 0; i < rows->size(); ++i) {
            const JsonObject& expected = *(*tree->as_array())[i].as_object();
            ASSERT_EQ((*rows)[i].size(), expected.size());
            for (std::size_t m = 0; m < expected.size(); ++m) EXPECT_EQ((*rows)[i].member(m), expected.member(m));
        }
    }
}

// A row's compact source is given exactly when the row's text, its
// whitespace between tokens left out, is the writer's compact text of it.
TEST(ParseJson, ObjectListRowsGiveTheirCompactSources) {
    struct Case {
        std::string text;
        // One a row: whether it has a compact source.
        std::vector<bool> compact;
    };
    const Case cases[] = {
        {R"([{"id": 1, "name": "a b", "n": -3, "t": true, "f": false}, {}, { } ])", {true, true, true}},
        {"[{ \t\n\r\"a\" \n: 1 ,\r\n \"b\"\t:\"x: {y}, z\" } ,{\"a\":2}]", {true, true}},
        // Integers at the 64-bit ends, a string crossing sixteen-byte blocks.
        {R"([{"u":18446744073709551615,"i":-9223372036854775808,"s":"0123456789abcdef 0123456789 \"}"}])", {false}},
        {R"([{"u":18446744073709551615,"i":-9223372036854775808,"s":"0123456789abcdef 0123456789 }{"}])", {true}},
        // Decoded keys and strings, floats, -0, null, nested values, a key twice.
        {R"([{"k\n":1},{"k":"\/"},{"k":"\u0041"},{"caf\u00e9":1},{"k":"é"}])", {false, false, false, false, false}},
        {R"([{"f":1.5},{"f":1e2},{"f":-0},{"f":10E0},{"n":null},{"l":[]},{"o":{}},{"k":1,"k":2}])",
         {false, false, false, false, false, false, false, false}},
        {R"([{"a":1,"b":"x"},{"a":1.0,"b":"x"},{"a":1,"b":"x"}])", {true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<CompactSource> sources;
        auto rows = parse_well_formed_object_list(c.text, &sources);
        ASSERT_TRUE(rows.has_value());
        ASSERT_EQ(sources.size(), rows->size());
        ASSERT_EQ(sources.size(), c.compact.size());
        for (std::size_t i = 0; i < rows->size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(!sources[i].text.empty(), c.compact[i]);
            if (sources[i].text.empty()) continue;
            EXPECT_EQ(sources[i].members, (*rows)[i].size());
            std::string written;
            write_json(written, JsonValue((*rows)[i]));
            // The source without its whitespace outside strings.
            std::string compacted;
            bool inside = false;
            for (const char c : sources[i].text) {
                if (c == '"') inside = !inside;
                if (inside || static_cast<unsigned char>(c) > ' ') compacted.push_back(c);
            }
            EXPECT_EQ(compacted, written);
        }
    }
}

// A list checked whole and then read an object at a time takes the texts
// the one-pass reader takes, and no others, and reads each object and its
// compact source as that does, whatever was read before it: faults in the
// last row, faults only a tree read sees (a lone surrogate, nesting past
// the limit), rows with nested values and decoded keys between plain rows.
TEST(ParseJson, CheckedObjectListsReadEachRowAsTheOnePassReaderDoes) {
    const std::string deep = std::string(126, '[') + std::string(126, ']');
    const std::string too_deep = std::string(127, '[') + std::string(127, ']');
    const std::string texts[] = {
        R"([])", R"( [ ] )", R"([{}])", R"([{"a":1},{"a":2.5,"b":"x"},{"k\n":"\u00e9"},{"a":1,"a":2}])",
        R"([ {"id" :1 ,"name": "n" , "n":[1,{"k":"v"}]} , {"id":2,"name":"plain","n":3} ])",
        R"([{"a":null,"b":true,"c":false,"d":-0,"e":1e2,"f":{"g":{"h":[]}}},{"a":1}])",
        "[{\"caf\xc3\xa9\":\"\xe2\x9c\x93\"},{\"a\":\"b\"}]",
        "[{\"a\":" + deep + "},{\"a\":1}]",
        // Refused.
        "[{\"a\":" + too_deep + "},{\"a\":1}]", R"([{"a":"\ud800"}])", R"([{"a":1},{"a":"\ud800x"}])",
        R"([{"a":1},{"a":1}, 2])", R"([{"a":1},{"a":1e999}])", R"([{"a":1},{"a":01}])", R"([{"a":1},{"a":1},])",
        R"([{"a":1},{"a":1}] x)", R"({"a":1})", R"([{"a":1},{"a" 1}])", R"([{"a":1},{"a":tru}])", "[{\"a\":\"\xff\"}]",
        R"([{"a":1},{"a":[1,]}])", R"([{"a":1}, {"a":1)", "",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::vector<CompactSource> sources;
        auto rows = parse_well_formed_object_list(text, &sources);
        auto listed = ObjectListRows::check(text);
        ASSERT_EQ(listed.has_value(), rows.has_value());
        if (!rows) continue;
        ASSERT_EQ(listed->size(), rows->size());
        for (std::size_t i = 0; i < rows->size(); ++i) {
            SCOPED_TRACE(i);
            JsonObject row;
            auto source = listed->read(i, row);
            ASSERT_TRUE(source.has_value());
            EXPECT_EQ(row.members(), (*rows)[i].members());
            EXPECT_EQ(source->text, sources[i].text);
            EXPECT_EQ(source->members, sources[i].members);
        }
        JsonObject past;
        EXPECT_FALSE(listed->read(rows->size(), past).has_value());
    }
}

// Rows the check finds plain (plain keys and strings, unsigned integers of
// up to 19 digits, booleans) are read without being checked again, others
// as before; either way each row, its values' kinds and its compact source
// are what the one-pass reader gives, read in order, backwards or twice,
// next to rows of the other kind and with any white space between tokens.
TEST(ParseJson, PlainAndIrregularListedRowsReadAsTheOnePassReaderDoes) {
    struct Row {
        std::string text;
        // Whether it has a compact source: no key twice, no irregular value.
        bool compact;
        // Whether the check finds it plain.
        bool plain = false;
    };
    const Row rows[] = {
        // Plain to the check.
        {R"({})", true, true}, {"{ \t\r\n }", true, true}, {R"({"":""})", true, true}, {R"({"a":0})", true, true},
        {R"({"a":7,"b":true,"c":false})", true, true}, {R"({"id": 12, "name": "name-12", "n": 84})", true, true},
        {"{\n\t\"k\"\r\n:\t\"v w\"\n}", true, true},
        {R"({"big":9999999999999999999,"max":1234567890123456789})", true, true}, {R"({"k":1,"k":"x","k":true})", false, true},
        {R"({"s":"{}[],:0 tf","t":true})", true, true}, {R"({"a":"","b":"","c":1})", true, true},
        {R"({"x":10,"y":0,"z":100})", true, true},
        {R"({"a key of more than sixteen bytes" : "and a string of more than sixteen"})", true, true},
        // Irregular, to the check; integers beyond its reach still read as given.
        {R"({"big":18446744073709551615})", true}, {R"({"big":123456789012345678901})", false},
        {R"({"neg":-1})", true}, {R"({"neg":-0})", false}, {R"({"f":0.5})", false}, {R"({"f":2e3})", false},
        {R"({"z":0e0})", false}, {R"({"n":null})", false}, {R"({"l":[1,"a"]})", false},
        {R"({"o":{"p":{"q":1}}})", false}, {R"({"k\u0041":1})", false}, {R"({"k":"a\nb"})", false},
        {"{\"caf\xc3\xa9\":\"\xe2\x9c\x93\"}", false}, {R"({"a":1,"b":"\ud83d\ude00","c":true})", false},
        {R"({"a":true,"a":null})", false},
        // Plain, and last: its tokens end within sixteen bytes of the text's end.
        {R"({"e":"x","n":5})", true, true},
    };
    std::string list = "[";
    const char* const separators[] = {",", " , ", ",\n", "\t,\r\n "};
    std::size_t count = 0;
    // Each row twice: after a plain row and after an irregular one.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Row& row : rows) {
            if (count > 0) list += separators[count % std::size(separators)];
            list += row.text;
            ++count;
        }
    }
    list += " ]";
    std::vector<CompactSource> sources;
    auto expected = parse_well_formed_object_list(list, &sources);
    ASSERT_TRUE(expected.has_value());
    ASSERT_EQ(expected->size(), count);
    auto listed = ObjectListRows::check(list);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), count);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < count; ++i) order.push_back(i);
    for (std::size_t i = count; i-- > 0;) order.push_back(i);
    for (std::size_t i = 0; i < count; ++i) order.push_back(i);
    for (const std::size_t i : order) {
        const Row& given = rows[i % std::size(rows)];
        SCOPED_TRACE(given.text);
        JsonObject row;
        auto source = listed->read(i, row);
        ASSERT_TRUE(source.has_value());
        ASSERT_EQ(row.size(), (*expected)[i].size());
        for (std::size_t m = 0; m < row.size(); ++m) {
            EXPECT_EQ(row.member(m), (*expected)[i].member(m));
            EXPECT_EQ(row.member(m).value.kind(), (*expected)[i].member(m).value.kind());
            if (row.member(m).value.is_number()) {
                EXPECT_EQ(row.member(m).value.as_number()->kind(), (*expected)[i].member(m).value.as_number()->kind());
            }
        }
        EXPECT_EQ(source->text, sources[i].text);
        EXPECT_EQ(source->text.data(), sources[i].text.data());
        EXPECT_EQ(source->members, sources[i].members);
        EXPECT_EQ(!source->text.empty(), given.compact);
        // A plain row's compact text is written as it is read: its source
        // without the whitespace outside strings.
        std::string compacted;
        bool inside = false;
        for (const char c : source->text) {
            if (c == '"') inside = !inside;
            if (inside || static_cast<unsigned char>(c) > ' ') compacted.push_back(c);
        }
        EXPECT_EQ(listed->written(), given.plain && given.compact ? compacted : std::string());
    }
}

// A plain row's compact text is written whole however near the end of the
// text the row ends, the text held in a room of just its length.
TEST(ParseJson, PlainRowsNearTheEndOfTheirTextAreWrittenWhole) {
    const std::string rows[] = {R"({"k": "v", "n": 12})", R"({"a key of sixteen": "and a value of 17"})", R"({ })"};
    const std::string compacted[] = {R"({"k":"v","n":12})", R"({"a key of sixteen":"and a value of 17"})", "{}"};
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        for (std::size_t pad = 0; pad <= 20; ++pad) {
            const std::string list = "[" + rows[r] + "," + rows[r] + "]" + std::string(pad, ' ');
            SCOPED_TRACE(list);
            const auto room = std::make_unique<char[]>(list.size());
            std::memcpy(room.get(), list.data(), list.size());
            auto listed = ObjectListRows::check(std::string_view(room.get(), list.size()));
            ASSERT_TRUE(listed.has_value());
            ASSERT_EQ(listed->size(), 2u);
            for (std::size_t i = 0; i < 2; ++i) {
                JsonObject row;
                ASSERT_TRUE(listed->read(i, row).has_value());
                EXPECT_EQ(listed->written(), compacted[r]);
            }
        }
    }
}

// A string's first byte that ends its plain run (its closing quote, an
// escape, a control, a multi-byte character, a byte no character starts
// with) is found wherever it falls, among plain bytes next to those in
// value (the space, '!', '#', '[', ']', DEL): read as a document and as a
// row list's key and value, it is decoded or refused where it stands.
TEST(ParseJson, StringsStopAtTheirFirstSpecialByteAtAnyPlace) {
    struct Special {
        std::string bytes;
        std::optional<std::string> decoded;  // nullopt: the document is refused
    };
    const Special specials[] = {
        {"\\n", "\n"}, {"\\\"", "\""}, {"\xc3\xa9", "\xc3\xa9"}, {"\x01", std::nullopt},
        {"\x1f", std::nullopt}, {"\xff", std::nullopt}, {"\"", std::nullopt},
        {"\\\\", "\\"}, {"\x80", std::nullopt}, {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    const char plain[] = {' ', '!', '#', '[', ']', '\x7f', 'a'};
    for (const Special& special : specials) {
        for (std::size_t at = 0; at <= 17; ++at) {
            std::string before;
            for (std::size_t i = 0; i < at; ++i) before.push_back(plain[(i + at) % std::size(plain)]);
            const std::string after = "]#\x7f";
            const std::string text = before + special.bytes + after;
            SCOPED_TRACE(::testing::PrintToString(text));
            auto document = parse_json("\"" + text + "\"");
            auto rows = parse_well_formed_object_list("[{\"" + text + "\":\"" + text + "\"}]");
            if (!special.decoded) {
                EXPECT_FALSE(document.has_value());
                EXPECT_FALSE(rows.has_value());
                if (special.bytes != "\"") {
                    ASSERT_FALSE(document.has_value());
                    EXPECT_EQ(document.error().column, at + 2);
                }
                continue;
            }
            const std::string expected = before + *special.decoded + after;
            ASSERT_TRUE(document.has_value() && document->is_string());
            EXPECT_EQ(*document->as_string(), expected);
            ASSERT_TRUE(rows.has_value());
            ASSERT_EQ(rows->size(), 1u);
            ASSERT_EQ((*rows)[0].size(), 1u);
            EXPECT_EQ((*rows)[0].member(0).key, expected);
            EXPECT_EQ(*(*rows)[0].member(0).value.as_string(), expected);
        }
    }
}

// Integers of every length up to twenty digits, followed by each byte that
// ends or continues a number, read alone, inside a document and in a row of
// a list, with room after them or none.
TEST(ParseJson, IntegersOfEveryLengthReadWhole) {
    const std::string digits = "98765432109876543210";
    const char* const tails[] = {"", ",1", "}", " ", ".5", "e2", "E-1", "/", ":", "\xfa", "0"};
    for (std::size_t length = 1; length <= digits.size(); ++length) {
        for (const char* tail : tails) {
            const std::string number = digits.substr(0, length) + tail;
            SCOPED_TRACE(::testing::PrintToString(number));
            // The number as the standard library reads it, when it is one.
            char* stop = nullptr;
            const double expected_float = std::strtod(number.c_str(), &stop);
            const bool whole = std::string_view(stop).find_first_not_of(' ') == std::string_view::npos;
            const std::size_t count = number.find_first_not_of("0123456789");
            const bool integer = whole && (count == std::string::npos || number[count] == ' ') &&
                                 std::min(count, number.size()) <= 19;
            auto check = [&](const JsonValue& value) {
                ASSERT_TRUE(value.is_number());
                if (integer) {
                    EXPECT_EQ(*value.as_number(), JsonNumber::from_u64(std::stoull(number)));
                } else {
                    EXPECT_DOUBLE_EQ(value.as_number()->as_f64(), expected_float);
                }
            };
            auto alone = parse_json(number);
            ASSERT_EQ(alone.has_value(), whole);
            if (whole) check(*alone);
            for (const std::string& after : {std::string("}]"), std::string("}] ") + std::string(16, ' ')}) {
                const std::string list = "[{\"n\":" + number + after;
                auto rows = parse_well_formed_object_list(list);
                auto listed = ObjectListRows::check(list);
                ASSERT_EQ(rows.has_value(), whole);
                ASSERT_EQ(listed.has_value(), whole);
                if (!whole) continue;
                ASSERT_EQ(rows->size(), 1u);
                check((*rows)[0].member(0).value);
                JsonObject row;
                ASSERT_TRUE(listed->read(0, row).has_value());
                check(row.member(0).value);
            }
        }
    }
}

}  // namespace
}  // namespace rerazuder::platform::json
