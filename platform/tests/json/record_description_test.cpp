#include "platform/src/json/record_description.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/src/json/json_reader.h"

namespace rerazuder::platform::json {
namespace {

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

constexpr auto record_form_of(const Point*) {
    return record_form<Point>({"struct Point"}, &read_record, field("x", &Point::x), field("y", &Point::y));
}

struct Shape {
    std::string name;
    std::vector<Point> points;
    std::optional<Point> anchor;
    std::string note;
    float scale = 1.0f;
    std::uint8_t sides = 3;
    friend bool operator==(const Shape&, const Shape&) = default;
};

constexpr auto kShapeForm = record_form<Shape>(
    {"struct Shape", UnknownKeys::refuse}, &read_record, field("name", &Shape::name),
    field("points", &Shape::points), field("anchor", &Shape::anchor).or_none().omitted_when_default(),
    field("note", &Shape::note).or_default().omitted_when_default(), field("scale", &Shape::scale).or_default(),
    field("sides", &Shape::sides, &read_u8, [](JsonWriter& out, const std::uint8_t& sides) {
        out.number(sides * 10);
    }).or_default());

TEST(RecordDescription, WriterTextAndTreeAgreeAndReadBack) {
    const Shape full{"tri", {{1, -2}, {3, 4}}, Point{5, 6}, "n", 0.1f, 3};
    const std::string text = kShapeForm.text(full);
    EXPECT_EQ(text,
              R"({"name":"tri","points":[{"x":1,"y":-2},{"x":3,"y":4}],"anchor":{"x":5,"y":6},"note":"n",)"
              R"("scale":0.1,"sides":30})");
    // The tree holds the float widened, as a tree of the record's values
    // would, not the double the text's digits name.
    const JsonValue tree = kShapeForm.tree(full);
    EXPECT_EQ(to_json_string(tree), R"({"name":"tri","points":[{"x":1,"y":-2},{"x":3,"y":4}],"anchor":{"x":5,"y":6},)"
                                    R"("note":"n","scale":0.10000000149011612,"sides":30})");
    EXPECT_EQ(tree.as_object()->find("scale")->as_number()->float_value(), static_cast<double>(0.1f));

    auto doc = parse_json(R"({"name":"tri","points":[[1,-2],{"y":4,"x":3}],"anchor":[5,6],"note":"n","scale":0.1,"sides":3})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(kShapeForm.read(*doc), full);
}

TEST(RecordDescription, DefaultsAbsenceAndMessages) {
    const Shape bare{"sq", {}, std::nullopt, "", 1.0f, 4};
    EXPECT_EQ(kShapeForm.text(bare), R"({"name":"sq","points":[],"scale":1.0,"sides":40})");

    struct Case {
        const char* input;
        const char* outcome;
    };
    const Case cases[] = {
        {R"({"name":"sq","points":[]})", "ok"},
        {R"({"points":[]})", "missing field `name`"},
        {R"({"name":"sq"})", "missing field `points`"},
        {R"({"name":"sq","points":[],"colour":1})",
         "unknown field `colour`, expected one of `name`, `points`, `anchor`, `note`, `scale`, `sides`"},
        {R"({"name":"sq","points":[{"x":1}]})", "missing field `y`"},
        {R"({"name":"sq","points":[],"anchor":7})", "invalid type: integer `7`, expected struct Point"},
        // The array form needs `anchor`, which only an object may leave out.
        {R"(["sq",[]])", "invalid length 2, expected struct Shape with 6 elements"},
        {R"(["sq",[],null])", "ok"},
        {R"(["sq",[],null,"",1,4,5])", "invalid length 7, expected fewer elements in array"},
    };
    for (const Case& c : cases) {
        auto doc = parse_json(c.input);
        ASSERT_TRUE(doc) << c.input;
        auto read = kShapeForm.read(*doc);
        EXPECT_EQ(read ? std::string("ok") : read.error().message, c.outcome) << c.input;
        if (read) {
            EXPECT_EQ(read->sides, 3) << c.input;
        }
    }
    EXPECT_EQ(kShapeForm.name(), "Shape");
}

// A member whose type has no default value: the record presets it.
struct Metre {
    explicit Metre(std::int32_t v) : value(v) {}
    std::int32_t value;
    friend bool operator==(const Metre&, const Metre&) = default;
};

struct Span {
    Metre length{1};
};

ReadResult<Metre> read_metre(Node node) {
    auto value = read_as<std::int32_t>(node);
    if (!value) return Failure(std::move(value.error()));
    return Metre(*value);
}

void write_metre(JsonWriter& out, const Metre& metre) { out.number(metre.value); }

TEST(RecordDescription, MemberWithoutDefaultValueIsWrittenAndRead) {
    constexpr auto form =
        record_form<Span>({"struct Span"}, &read_record, field("length", &Span::length, &read_metre, &write_metre));
    EXPECT_EQ(form.text(Span{Metre(4)}), R"({"length":4})");
    auto doc = parse_json(R"({"length":9})");
    ASSERT_TRUE(doc);
    auto read = form.read(*doc);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->length, Metre(9));
}

TEST(JsonTreeBuilder, BuildsWhatTheTextWriterWrites) {
    const auto write = [](JsonWriter& out) {
        out.begin_object();
        out.key("a");
        out.begin_array();
        out.number(std::uint64_t{18446744073709551615u});
        out.number(std::int64_t{-5});
        out.int128(static_cast<__int128>(1) << 70);
        out.null();
        out.begin_object();
        out.end_object();
        out.end_array();
        out.key("b");
        out.value(JsonValue(JsonArray{JsonValue(true), JsonValue("x")}));
        out.key("a");
        out.string("again");
        out.end_object();
    };
    // A repeated key keeps its first place and takes the last value, as a
    // parsed document does.
    EXPECT_EQ(to_json_string(written_tree(write)), R"({"a":"again","b":[true,"x"]})");
    EXPECT_EQ(written_text(write),
              R"({"a":[18446744073709551615,-5,1180591620717411303424,null,{}],"b":[true,"x"],"a":"again"})");
    const JsonValue scalar = written_tree([](JsonWriter& out) { out.int128(static_cast<__int128>(1) << 70); });
    EXPECT_EQ(scalar, JsonValue(1180591620717411303424.0));
}

}  // namespace
}  // namespace rerazuder::platform::json
