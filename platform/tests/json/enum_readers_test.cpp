#include "platform/src/json/enum_readers.h"

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include <gtest/gtest.h>

#include "platform/src/json/record_reader.h"
#include "platform/tests/json/test_documents.h"

namespace rerazuder::platform::json {
namespace {

using test_support::doc;

constexpr std::array<std::string_view, 3> action_names = {"Restrict", "Cascade", "SetNull"};

std::string action_error(std::string_view text, NodeForm form = NodeForm::tree) {
    const JsonValue& value = doc(text);
    auto read = read_unit_variant(Node(value, form), action_names);
    return read ? "" : read.error().message;
}

TEST(UnitVariants, NameOrSingleKeyWithNull) {
    EXPECT_EQ(*read_unit_variant(doc("\"Restrict\""), action_names), 0u);
    EXPECT_EQ(*read_unit_variant(doc(R"({"Cascade":null})"), action_names), 1u);
    EXPECT_EQ(*read_unit_variant(Node(doc(R"({"SetNull":{}})"), NodeForm::buffered), action_names), 2u);

    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {R"({"Cascade":0})", "invalid type: integer `0`, expected unit"},
        {R"({"Cascade":{}})", "invalid type: map, expected unit"},
        {"{}", "invalid value: map, expected map with a single key"},
        {R"({"Restrict":null,"Cascade":null})", "invalid value: map, expected map with a single key"},
        {"\"restrict\"", "unknown variant `restrict`, expected one of `Restrict`, `Cascade`, `SetNull`"},
        {R"({"x\"y":null})", "unknown variant `x\"y`, expected one of `Restrict`, `Cascade`, `SetNull`"},
        {"5", "invalid type: integer `5`, expected string or map"},
        {"null", "invalid type: null, expected string or map"},
        {"[\"Cascade\"]", "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : cases) EXPECT_EQ(action_error(c.text), c.message) << c.text;

    constexpr std::array<std::string_view, 2> two = {"table", "view"};
    EXPECT_EQ(read_unit_variant(doc("\"index\""), two).error().message,
              "unknown variant `index`, expected `table` or `view`");
    constexpr std::array<std::string_view, 1> one = {"abort_write"};
    EXPECT_EQ(read_unit_variant(doc("\"skip\""), one).error().message,
              "unknown variant `skip`, expected `abort_write`");
}

// A small externally tagged enumeration with each variant shape:
// Empty, Wrapped(u64), Span { from: i64, to: i64 }.
constexpr std::array<std::string_view, 3> value_names = {"Empty", "Wrapped", "Span"};
using Value = std::variant<std::monostate, std::uint64_t, std::pair<std::int64_t, std::int64_t>>;

ReadResult<Value> read_value(Node node) {
    auto variant = read_external_variant(node, value_names);
    if (!variant) return Failure(std::move(variant.error()));
    switch (variant->index) {
        case 0: {
            if (auto unit = expect_unit_content(*variant); !unit) return Failure(unit.error());
            return Value{};
        }
        case 1: {
            auto content = newtype_content(*variant);
            if (!content) return Failure(content.error());
            auto number = read_u64(*content);
            if (!number) return Failure(number.error());
            return Value{*number};
        }
        default: {
            auto content = struct_content(*variant);
            if (!content) return Failure(content.error());
            std::pair<std::int64_t, std::int64_t> span;
            auto status = read_record(*content, {"struct variant Value::Span"},
                                      {required("from", span.first), required("to", span.second)});
            if (!status) return Failure(status.error());
            return Value{span};
        }
    }
}

std::string value_error(std::string_view text, NodeForm form = NodeForm::tree) {
    const JsonValue& value = doc(text);
    auto read = read_value(Node(value, form));
    return read ? "" : read.error().message;
}

TEST(ExternalVariants, ContentByShape) {
    EXPECT_EQ(*read_value(doc(R"({"Wrapped":7})")), Value{std::uint64_t{7}});
    EXPECT_EQ(*read_value(doc(R"({"Span":{"to":2,"from":-1}})")), (Value{std::pair<std::int64_t, std::int64_t>{-1, 2}}));
    EXPECT_EQ(*read_value(Node(doc(R"({"Span":[-1,2]})"), NodeForm::buffered)),
              (Value{std::pair<std::int64_t, std::int64_t>{-1, 2}}));

    struct Case {
        const char* text;
        NodeForm form;
        const char* message;
    };
    const Case cases[] = {
        {"\"Wrapped\"", NodeForm::tree, "invalid type: unit variant, expected newtype variant"},
        {"\"Span\"", NodeForm::tree, "invalid type: unit variant, expected struct variant"},
        {R"({"Span":[1,2]})", NodeForm::tree, "invalid type: sequence, expected struct variant"},
        {R"({"Span":null})", NodeForm::tree, "invalid type: null, expected struct variant"},
        {R"({"Span":{"from":1}})", NodeForm::tree, "missing field `to`"},
        {R"({"Span":[1]})", NodeForm::buffered, "invalid length 1, expected struct variant Value::Span with 2 elements"},
        {R"({"Span":[1,2,3]})", NodeForm::buffered, "invalid length 3, expected 2 elements in sequence"},
        {R"({"Wrapped":-1})", NodeForm::tree, "invalid value: integer `-1`, expected u64"},
        {R"({"Empty":{}})", NodeForm::tree, "invalid type: map, expected unit"},
        {R"({"Empty":{}})", NodeForm::buffered, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(value_error(c.text, c.form), c.message) << c.text;
}

// An internally tagged enumeration: Point, Circle { radius }, Rect { w, h }.
constexpr std::array<std::string_view, 3> shape_names = {"Point", "Circle", "Rect"};
constexpr std::string_view shape_expected = "internally tagged enum Shape";

ReadResult<std::vector<std::uint32_t>> read_shape(Node node) {
    auto variant = read_internal_variant(node, shape_expected, shape_names);
    if (!variant) return Failure(variant.error());
    std::vector<std::uint32_t> out;
    switch (variant->index) {
        case 0: {
            auto none = expect_no_fields(variant->fields);
            if (!none) return Failure(none.error());
            return out;
        }
        case 1: {
            out.resize(1);
            auto status = read_record(variant->fields, {"struct variant Shape::Circle", UnknownKeys::refuse},
                                      {required("radius", out[0])});
            if (!status) return Failure(status.error());
            return out;
        }
        default: {
            out.resize(2);
            auto status = read_record(variant->fields, {"struct variant Shape::Rect"},
                                      {required("w", out[0]), required("h", out[1])});
            if (!status) return Failure(status.error());
            return out;
        }
    }
}

std::string shape_error(std::string_view text, NodeForm form = NodeForm::tree) {
    const JsonValue& value = doc(text);
    auto read = read_shape(Node(value, form));
    return read ? "" : read.error().message;
}

TEST(InternalVariants, TagBesideTheFields) {
    using Fields = std::vector<std::uint32_t>;
    EXPECT_EQ(*read_shape(doc(R"({"kind":"Circle","radius":3})")), Fields{3});
    // The tag may stand anywhere and is hidden from the variant's fields.
    EXPECT_EQ(*read_shape(doc(R"({"radius":3,"kind":"Circle"})")), Fields{3});
    EXPECT_EQ(*read_shape(doc(R"(["Rect",4,5])")), (Fields{4, 5}));
    EXPECT_EQ(*read_shape(doc(R"({"kind":"Point","x":[1]})")), Fields{});
    EXPECT_EQ(*read_shape(doc(R"(["Point"])")), Fields{});
    // The tree keeps the later of two tags.
    EXPECT_EQ(*read_shape(doc(R"({"kind":"x","kind":"Circle","radius":1})")), Fields{1});
    // Buffered content may name the variant by its number.
    EXPECT_EQ(*read_shape(Node(doc(R"({"kind":2,"w":1,"h":2})"), NodeForm::buffered)), (Fields{1, 2}));
    EXPECT_EQ(*read_shape(Node(doc(R"([1,9])"), NodeForm::buffered)), Fields{9});

    struct Case {
        const char* text;
        NodeForm form;
        const char* message;
    };
    const Case cases[] = {
        {R"({"radius":3})", NodeForm::tree, "missing field `kind`"},
        {"[]", NodeForm::tree, "missing field `kind`"},
        {"5", NodeForm::tree, "invalid type: integer `5`, expected internally tagged enum Shape"},
        {R"({"kind":3})", NodeForm::tree, "invalid type: integer `3`, expected variant identifier"},
        {R"({"kind":3})", NodeForm::buffered, "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {R"({"kind":-1})", NodeForm::buffered, "invalid type: integer `-1`, expected variant identifier"},
        {R"({"kind":"Oval"})", NodeForm::tree, "unknown variant `Oval`, expected one of `Point`, `Circle`, `Rect`"},
        {R"(["Rect",1])", NodeForm::tree, "invalid length 1, expected struct variant Shape::Rect with 2 elements"},
        // Surplus elements of the set-aside fields count those after the tag.
        {R"(["Rect",1,2,3])", NodeForm::tree, "invalid length 3, expected 2 elements in sequence"},
        {R"(["Point",1])", NodeForm::tree, "invalid length 1, expected 0 elements in sequence"},
        {R"(["Point",1,2])", NodeForm::tree, "invalid length 2, expected 0 elements in sequence"},
        {R"({"kind":"Circle","radius":3,"r":1})", NodeForm::tree,
         "unknown field `r`, expected `radius`"},
        {R"({"kind":"Rect","w":1})", NodeForm::tree, "missing field `h`"},
    };
    for (const auto& c : cases) EXPECT_EQ(shape_error(c.text, c.form), c.message) << c.text;
}

// An adjacently tagged enumeration: literal(u64) or param(string).
constexpr std::array<std::string_view, 2> operand_names = {"literal", "param"};
const AdjacentShape operand_shape{"adjacently tagged enum Operand", "kind", "value"};

std::string operand_error(std::string_view text, NodeForm form = NodeForm::tree,
                          const AdjacentShape& shape = operand_shape) {
    const JsonValue& value = doc(text);
    auto read = read_adjacent_variant(Node(value, form), shape, operand_names);
    return read ? "" : read.error().message;
}

TEST(AdjacentVariants, TagAndContentKeys) {
    auto tag_first = read_adjacent_variant(doc(R"({"kind":"param","value":"p"})"), operand_shape, operand_names);
    ASSERT_TRUE(tag_first.has_value());
    EXPECT_EQ(tag_first->index, 1u);
    EXPECT_EQ(*tag_first->content->value().as_string(), "p");
    EXPECT_FALSE(tag_first->content->buffered());

    // Content met before the tag waits as buffered content.
    auto content_first = read_adjacent_variant(doc(R"({"value":3,"x":0,"kind":{"literal":null}})"),
                                               operand_shape, operand_names);
    ASSERT_TRUE(content_first.has_value());
    EXPECT_EQ(content_first->index, 0u);
    EXPECT_TRUE(content_first->content->buffered());

    auto array = read_adjacent_variant(doc(R"(["literal",4])"), operand_shape, operand_names);
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ(*read_u64(*array->content), 4u);

    AdjacentShape optional_content = operand_shape;
    optional_content.content_required = false;
    auto bare = read_adjacent_variant(doc(R"({"kind":"param"})"), optional_content, operand_names);
    ASSERT_TRUE(bare.has_value());
    EXPECT_FALSE(bare->content.has_value());

    struct Case {
        const char* text;
        NodeForm form;
        const char* message;
    };
    const Case cases[] = {
        {R"({"value":"p"})", NodeForm::tree, "missing field `kind`"},
        {R"({"kind":"param"})", NodeForm::tree, "missing field `value`"},
        {R"({"kind":"nope","value":1})", NodeForm::tree, "unknown variant `nope`, expected `literal` or `param`"},
        {R"({"kind":1,"value":1})", NodeForm::tree, "invalid type: integer `1`, expected string or map"},
        {R"({"kind":{},"value":1})", NodeForm::tree, "invalid value: map, expected map with a single key"},
        {"[]", NodeForm::tree, "invalid length 0, expected adjacently tagged enum Operand"},
        {R"(["param"])", NodeForm::tree, "invalid length 1, expected adjacently tagged enum Operand"},
        {R"(["param","p",1])", NodeForm::tree, "invalid length 3, expected fewer elements in array"},
        {R"(["param","p",1])", NodeForm::buffered, "invalid length 3, expected 2 elements in sequence"},
        {R"([1,"p"])", NodeForm::tree, "invalid type: integer `1`, expected variant identifier"},
        {R"([1,"p"])", NodeForm::buffered, ""},
        {"3", NodeForm::tree, "invalid type: integer `3`, expected adjacently tagged enum Operand"},
    };
    for (const auto& c : cases) EXPECT_EQ(operand_error(c.text, c.form), c.message) << c.text;
}

}  // namespace
}  // namespace rerazuder::platform::json
