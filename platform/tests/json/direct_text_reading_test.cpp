// Reading straight from JSON text: skipping, described records in both
// forms, enumerations, scalar readers and free-form values, each case an
// input and the exact text a caller sees, position included.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/src/json/json_reader.h"
#include "platform/src/json/record_description.h"
#include "platform/src/json/text_enum_readers.h"
#include "platform/src/json/text_value_readers.h"

namespace rerazuder::platform::json {
namespace {

// A record with one field of each absent-rule: required, defaulted,
// optional, defaulted list.
struct Sample {
    std::string name;
    std::uint16_t size = 7;
    std::optional<std::uint32_t> limit;
    std::vector<std::uint64_t> counts;
};

constexpr auto record_form_of(const Sample*) {
    return record_form<Sample>({"struct Sample"}, &read_record, field("name", &Sample::name),
                               field("size", &Sample::size).or_default(), field("limit", &Sample::limit).or_none(),
                               field("counts", &Sample::counts).or_default());
}

// A defaulted field before a required one, and a field holding any value.
struct Gap {
    std::uint8_t a = 0;
    std::uint8_t b = 9;
    std::uint8_t c = 0;
    JsonValue any;
};

constexpr auto record_form_of(const Gap*) {
    // "a" has a reader of trees only: its value is read whole, then by it.
    return record_form<Gap>({"struct Gap"}, nullptr, field("a", &Gap::a, &read_u8), field("b", &Gap::b).or_default(),
                            field("c", &Gap::c), field("any", &Gap::any).or_default());
}

struct Holder {
    std::vector<Sample> samples;
    std::optional<Gap> gap;
};

constexpr auto record_form_of(const Holder*) {
    return record_form<Holder>({"struct Holder"}, nullptr, field("samples", &Holder::samples).or_default(),
                               field("gap", &Holder::gap).or_none());
}

using Reader = std::function<ReadStatus(JsonTextReader&)>;

template <class R>
Reader reads(R reader) {
    return [reader](JsonTextReader& in) -> ReadStatus {
        auto value = reader(in);
        if (!value) return Failure(std::move(value.error()));
        return {};
    };
}

struct Case {
    std::string text;
    // Empty: the text reads.
    std::string error;
};

// Reads each text whole (only whitespace may follow) and compares the error.
void expect_cases(const Reader& reader, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size() > 200 ? c.text.substr(0, 200) + "..." : c.text);
        auto read = read_json_text_directly(c.text, reader);
        if (c.error.empty()) {
            EXPECT_TRUE(read) << read.error().message;
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message, c.error);
        }
    }
}

ReadResult<Sample> read_sample(JsonTextReader& in) { return record_form_of(static_cast<const Sample*>(nullptr)).read_text(in); }
ReadResult<Gap> read_gap(JsonTextReader& in) { return record_form_of(static_cast<const Gap*>(nullptr)).read_text(in); }
ReadResult<Holder> read_holder(JsonTextReader& in) { return record_form_of(static_cast<const Holder*>(nullptr)).read_text(in); }

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(DirectTextReadingTest, WholeDocumentsAndTheNestingLimit) {
    expect_cases(reads(&json_read_value),
                 {
                     {"", "EOF while parsing a value at line 1 column 0"},
                     {"   ", "EOF while parsing a value at line 1 column 3"},
                     {"{} \n\t\r ", ""},
                     {"{} x", "trailing characters at line 1 column 4"},
                     {"{}\f", "trailing characters at line 1 column 3"},
                     {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
                     {"\n  [1,\n]", "trailing comma at line 3 column 1"},
                     {nested(127), ""},
                     {nested(128), "recursion limit exceeded at line 1 column 128"},
                 });
    // Records and their fields take levels like any object or array;
    // skipped values take none.
    const std::string any = R"({"gap":{"a":1,"c":1,"any":)";
    expect_cases(reads(&read_holder),
                 {
                     {any + nested(125) + "}}", ""},
                     {any + nested(126) + "}}",
                      "recursion limit exceeded at line 1 column " + std::to_string(any.size() + 126)},
                     {R"({"samples":[{"name":"a","x":)" + nested(1000) + "}]}", ""},
                 });
}

TEST(DirectTextReadingTest, SkippedValuesAreCheckedButNotBuilt) {
    const std::string megabyte(1 << 20, '[');
    expect_cases(reads(&read_sample),
                 {
                     // Any depth: the brackets are held on a stack of their own.
                     {R"({"x":)" + nested(1000) + R"(,"name":"a"})", ""},
                     {R"({"x":)" + megabyte, "EOF while parsing a list at line 1 column " + std::to_string(megabyte.size() + 5)},
                     {R"({"x":)" + megabyte + "}", "expected value at line 1 column " + std::to_string(megabyte.size() + 6)},
                     {R"({"x":{"y":[1,{"z":"\uDC00"}],"w":"\uD800"},"name":"a"})", ""},
                     {R"({"x":[1,],"name":"a"})", "trailing comma at line 1 column 9"},
                     {R"({"x":{"y" 1},"name":"a"})", "expected `:` at line 1 column 11"},
                     {R"({"x":{"y":1,},"name":"a"})", "trailing comma at line 1 column 13"},
                     {R"({"x":{1:1},"name":"a"})", "key must be a string at line 1 column 7"},
                     {R"({"x":[1 2],"name":"a"})", "expected `,` or `]` at line 1 column 9"},
                     {R"({"x":{"y":1 "z":2}})", "expected `,` or `}` at line 1 column 13"},
                     {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
                     {R"({"x":"\u12G4"})", "invalid escape at line 1 column 11"},
                     {R"({"x":[tru]})", "expected ident at line 1 column 10"},
                     {R"({"x":01})", "invalid number at line 1 column 7"},
                     {R"({"x":1e999})", "number out of range at line 1 column 10"},
                     {"{\"x\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
                     {R"({"x":[1,)", "EOF while parsing a value at line 1 column 8"},
                     {R"({"x":{"y":1,)", "EOF while parsing a value at line 1 column 12"},
                     {R"({"x":"ab)", "EOF while parsing a string at line 1 column 8"},
                 });
}

TEST(DirectTextReadingTest, RecordsInObjectForm) {
    expect_cases(
        reads(&read_sample),
        {
            {R"({"name":"a"})", ""},
            {R"({"n\u0061me":"a"})", ""},
            {R"({"Name":"a"})", "missing field `name` at line 1 column 12"},
            {"{}", "missing field `name` at line 1 column 2"},
            {"{\"size\":1\n}", "missing field `name` at line 2 column 1"},
            // Refused behind the repeated key, before its value is read.
            {R"({"name":"a","name":)", "duplicate field `name` at line 1 column 18"},
            {R"({"limit":null,"name":"a","limit":1})", "duplicate field `limit` at line 1 column 32"},
            {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
            {R"({"name":"a","size":null})", "invalid type: null, expected u16 at line 1 column 23"},
            {R"({"name":"a","limit":null})", ""},
            {R"({"name":"a","counts":[1,-1]})", "invalid value: integer `-1`, expected u64 at line 1 column 26"},
            {R"({"name":"a","counts":{}})", "invalid type: map, expected a sequence at line 1 column 21"},
            {R"({"name":"a",})", "trailing comma at line 1 column 13"},
            {R"({"name":"a")", "EOF while parsing an object at line 1 column 11"},
            {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
            {R"( "abc")", "invalid type: string \"abc\", expected struct Sample at line 1 column 6"},
            {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
        });
    // Defaults, optionals and nested records land where they belong.
    auto sample = read_json_text_directly(R"({"counts":[3],"name":"b"})", &read_sample);
    ASSERT_TRUE(sample) << sample.error().message;
    EXPECT_EQ(sample->name, "b");
    EXPECT_EQ(sample->size, 7);
    EXPECT_EQ(sample->limit, std::nullopt);
    EXPECT_EQ(sample->counts, std::vector<std::uint64_t>{3});
    auto holder = read_json_text_directly(R"({"samples":[["s",2,5]],"gap":[1,2,3,null]})", &read_holder);
    ASSERT_TRUE(holder) << holder.error().message;
    ASSERT_EQ(holder->samples.size(), 1u);
    EXPECT_EQ(holder->samples[0].limit, 5u);
    ASSERT_TRUE(holder->gap);
    EXPECT_EQ(holder->gap->c, 3);
    EXPECT_TRUE(holder->gap->any.is_null());
}

TEST(DirectTextReadingTest, RecordsInArrayForm) {
    expect_cases(reads(&read_sample),
                 {
                     {R"(["a",1,null])", ""},
                     {R"(["a",1,null,[]])", ""},
                     {R"(["a"])", "invalid length 2, expected struct Sample with 4 elements at line 1 column 5"},
                     {"[]", "invalid length 0, expected struct Sample with 4 elements at line 1 column 2"},
                     {R"(["a",1,null,[],5])", "trailing characters at line 1 column 16"},
                     {R"(["a",1,null,[] x])", "trailing characters at line 1 column 16"},
                     {R"(["a",1,null,[],])", "trailing comma at line 1 column 16"},
                     {R"(["a",1,null,[])", "EOF while parsing a list at line 1 column 14"},
                     {R"(["a",1,)", "EOF while parsing a value at line 1 column 7"},
                     {R"(["a" 1])", "expected `,` or `]` at line 1 column 6"},
                     {R"(["a",true])", "invalid type: boolean `true`, expected u16 at line 1 column 9"},
                 });
    // The number is the first missing field without a default, past any
    // defaulted ones left off before it.
    expect_cases(reads(&read_gap), {
                                       {"[1,2,3]", ""},
                                       {"[1]", "invalid length 2, expected struct Gap with 4 elements at line 1 column 3"},
                                       {R"({"a":1,"c":2,"any":null})", ""},
                                       {R"({"a":1})", "missing field `c` at line 1 column 7"},
                                       {R"({"a":300,"c":1})", "invalid value: integer `300`, expected u8 at line 1 column 8"},
                                       {R"({"c":300,"a":1})", "invalid value: integer `300`, expected u8 at line 1 column 8"},
                                   });
}

// An enumeration with a variant of each kind of data.
constexpr std::array<std::string_view, 3> kColours = {"red", "green", "blue"};
constexpr std::array<std::string_view, 3> kShapes = {"dot", "circle", "rect"};

struct Rect {
    std::uint32_t w = 0;
    std::uint32_t h = 0;
};

constexpr auto kRectForm =
    record_form<Rect>({"struct variant Shape::Rect"}, nullptr, field("w", &Rect::w), field("h", &Rect::h));

ReadStatus read_shape(JsonTextReader& in) {
    auto variant = begin_text_variant(in, kShapes);
    if (!variant) return Failure(std::move(variant.error()));
    switch (variant->index) {
        case 0:
            return end_unit_variant(in, *variant);
        case 1: {
            if (auto data = expect_variant_data(in, *variant, "newtype variant"); !data) return data;
            if (auto radius = json_read_u32(in); !radius) return Failure(std::move(radius.error()));
            return end_variant_data(in, *variant);
        }
        default: {
            if (auto data = expect_variant_data(in, *variant, "struct variant"); !data) return data;
            if (auto rect = kRectForm.read_text(in); !rect) return Failure(std::move(rect.error()));
            return end_variant_data(in, *variant);
        }
    }
}

TEST(DirectTextReadingTest, EnumerationsReadFromText) {
    auto colour = [](JsonTextReader& in) { return json_read_unit_variant(in, kColours); };
    expect_cases(reads(colour),
                 {
                     {R"("blue")", ""},
                     {R"({"green":null})", ""},
                     {R"({"gr\u0065en" : null })", ""},
                     {R"("purple")", "unknown variant `purple`, expected one of `red`, `green`, `blue` at line 1 column 8"},
                     {R"({"Red":null})", "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 6"},
                     {"{}", "expected value at line 1 column 2"},
                     {R"({"red":null,"blue":null})", "expected value at line 1 column 12"},
                     {R"({"red":5})", "invalid type: integer `5`, expected unit at line 1 column 8"},
                     {R"({"red":[]})", "invalid type: sequence, expected unit at line 1 column 7"},
                     {R"({"red")", "EOF while parsing an object at line 1 column 6"},
                     {R"({"red":null)", "EOF while parsing an object at line 1 column 11"},
                     {R"({"red":)", "EOF while parsing a value at line 1 column 7"},
                     {"{", "EOF while parsing an object at line 1 column 1"},
                     {R"({"red" null})", "expected `:` at line 1 column 8"},
                     {"{1:null}", "key must be a string at line 1 column 2"},
                     {"5", "expected value at line 1 column 1"},
                     {"null", "expected value at line 1 column 1"},
                     {"[\"red\"]", "expected value at line 1 column 1"},
                     {"", "EOF while parsing a value at line 1 column 0"},
                     {std::string(127, '[') + R"({"red":null})", "expected value at line 1 column 1"},
                 });
    expect_cases(reads(&read_shape),
                 {
                     {R"("dot")", ""},
                     {R"({"circle":3})", ""},
                     {R"({"rect":{"w":1,"h":2}})", ""},
                     {R"({"rect":[1,2]})", ""},
                     {R"("circle")", "invalid type: unit variant, expected newtype variant at line 1 column 8"},
                     {R"("rect")", "invalid type: unit variant, expected struct variant at line 1 column 6"},
                     {R"({"rect":[1]})", "invalid length 1, expected struct variant Shape::Rect with 2 elements at line 1 column 11"},
                     {R"({"rect":{"w":1}})", "missing field `h` at line 1 column 15"},
                     {R"({"circle":3,"dot":null})", "expected value at line 1 column 12"},
                     {R"({"circle":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 13"},
                 });
    auto none = [](JsonTextReader& in) { return json_read_unit_variant(in, {}); };
    expect_cases(reads(none), {{R"("x")", "unknown variant `x`, there are no variants at line 1 column 3"}});
}

// A buffered copy is read whole first; its enumerations must be a string or
// a map with a single key, its surplus elements are an invalid length, and
// every error stands behind the copy.
TEST(DirectTextReadingTest, BufferedCopies) {
    auto colour = [](JsonTextReader& in) {
        return read_buffered_copy(in, [](Node node) { return read_unit_variant(node, kColours); });
    };
    expect_cases(reads(colour), {
                                    {R"({"red":null})", ""},
                                    {"5", "invalid type: integer `5`, expected string or map at line 1 column 1"},
                                    {"null", "invalid type: null, expected string or map at line 1 column 4"},
                                    {"{}", "invalid value: map, expected map with a single key at line 1 column 2"},
                                    {R"({"red":null,"blue":null})",
                                     "invalid value: map, expected map with a single key at line 1 column 24"},
                                });
    auto sample = [](JsonTextReader& in) {
        return read_buffered_copy(in, [](Node node) { return read_plain<Sample>(node); });
    };
    expect_cases(reads(sample), {
                                    {R"(["a",1,null,[],5])", "invalid length 5, expected 4 elements in sequence at line 1 column 17"},
                                    {R"(["a",1])", "invalid length 2, expected struct Sample with 4 elements at line 1 column 7"},
                                });
}

TEST(DirectTextReadingTest, ScalarReadersAndTheirFoundTexts) {
    struct ScalarCase {
        Reader reader;
        std::string text;
        std::string error;
    };
    const std::vector<ScalarCase> cases = {
        {reads(&json_read_u8), "255", ""},
        {reads(&json_read_u8), "256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
        {reads(&json_read_u16), "-1", "invalid value: integer `-1`, expected u16 at line 1 column 2"},
        {reads(&json_read_u32), "4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {reads(&json_read_u32), "1.0", "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
        {reads(&json_read_u32), "1e3", "invalid type: floating point `1000.0`, expected u32 at line 1 column 3"},
        {reads(&json_read_u32), "-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
        {reads(&json_read_u64), "18446744073709551615", ""},
        {reads(&json_read_u64), "18446744073709551616",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 20"},
        {reads(&json_read_usize), R"("abc")", "invalid type: string \"abc\", expected usize at line 1 column 5"},
        {reads(&json_read_usize), R"("a\"b\\")", "invalid type: string \"a\\\"b\\\\\", expected usize at line 1 column 8"},
        {reads(&json_read_integer), "-9223372036854775808", ""},
        {reads(&json_read_integer), "9223372036854775808",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {reads(&json_read_f64), "18446744073709551615", ""},
        {reads(&json_read_f64), "true", "invalid type: boolean `true`, expected f64 at line 1 column 4"},
        {reads(&json_read_f64), "[1]", "invalid type: sequence, expected f64 at line 1 column 0"},
        {reads(&json_read_f64), " \n {}", "invalid type: map, expected f64 at line 2 column 1"},
        {reads(&json_read_bool), "null", "invalid type: null, expected a boolean at line 1 column 4"},
        {reads(&json_read_string), "5", "invalid type: integer `5`, expected a string at line 1 column 1"},
        {reads(&json_read_string), R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {reads(&json_read_string), R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
        {reads(&json_read_string), R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
        {reads(&json_read_string), R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {reads(&json_read_string), R"("\uD83D\uDE00")", ""},
        {reads(text_list_of(&json_read_string)), R"(["a",1])", "invalid type: integer `1`, expected a string at line 1 column 6"},
        {reads(text_list_of(&json_read_string)), "{}", "invalid type: map, expected a sequence at line 1 column 0"},
        {reads(text_list_of(&json_read_string)), R"(["a",])", "trailing comma at line 1 column 6"},
        {reads(&json_read_object), "[]", "invalid type: sequence, expected a map at line 1 column 0"},
        {reads(&json_read_object), R"("abc")", "invalid type: string \"abc\", expected a map at line 1 column 5"},
    };
    for (const ScalarCase& c : cases) expect_cases(c.reader, {{c.text, c.error}});
}

TEST(DirectTextReadingTest, FreeFormValues) {
    auto object = read_json_text_directly(R"({"b":1,"a":2,"b":3})", &json_read_object);
    ASSERT_TRUE(object) << object.error().message;
    ASSERT_EQ(object->size(), 2u);
    EXPECT_EQ(object->member(0).key, "b");
    EXPECT_EQ(object->member(0).value, JsonValue(3));
    EXPECT_EQ(object->member(1).key, "a");

    struct NumberCase {
        std::string text;
        JsonNumber::Kind kind;
    };
    for (const NumberCase& c : std::vector<NumberCase>{
             {"18446744073709551615", JsonNumber::Kind::unsigned_int},
             {"18446744073709551616", JsonNumber::Kind::floating},
             {"-1", JsonNumber::Kind::negative_int},
             {"-9223372036854775809", JsonNumber::Kind::floating},
             {"-0", JsonNumber::Kind::floating},
             {"1.0", JsonNumber::Kind::floating},
         }) {
        auto value = read_json_text_directly(c.text, &json_read_value);
        ASSERT_TRUE(value && value->is_number()) << c.text;
        EXPECT_EQ(value->as_number()->kind(), c.kind) << c.text;
    }
}

TEST(DirectTextReadingTest, ObjectListsHoldEveryElementAsTheTreeReadsIt) {
    std::string empties = "[";
    for (int i = 0; i < 1000; ++i) empties += i == 0 ? "{}" : ",{}";
    empties += "]";
    const std::vector<std::string> texts = {
        "[]",
        // More elements than a brace per 8 bytes.
        empties,
        // Far more braces than elements.
        R"([{"a":")" + std::string(4000, '{') + R"("},{"b":[{"c":{}}]}])",
        " [ {\"x\" : 1} , {\"x\":-2.5,\"y\":null} ] ",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        auto list = read_json_text_directly(text, text_list_of(&json_read_object));
        ASSERT_TRUE(list) << list.error().message;
        auto tree = parse_json(text);
        ASSERT_TRUE(tree && tree->is_array());
        ASSERT_EQ(list->size(), tree->as_array()->size());
        for (std::size_t i = 0; i < list->size(); ++i) EXPECT_EQ(JsonValue((*list)[i]), (*tree->as_array())[i]);
    }
}

}  // namespace
}  // namespace rerazuder::platform::json
