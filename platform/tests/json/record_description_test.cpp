/*
 * Checks with GoogleTest that one constexpr description of a struct's fields drives both
 * directions of its JSON handling. Each form is built at namespace scope or inside a test, then
 * used to write text or a tree and to read a parsed document, with some tests also reading raw
 * text or a list of members. Results are compared as exact strings, so key order, number digits
 * and error wording are part of what is pinned down. Later tests cover tagged variants built on
 * the same forms, and the tree builder, which takes the same writer calls as the text writer. The
 * forms are constants, so the tests share no mutable state.
 */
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
    // Memberwise equality is needed here because Shape's defaulted comparison reaches Point
    // through both the vector and the optional.
    friend bool operator==(const Point&, const Point&) = default;
};

// The pointer parameter is unnamed and never read; it only picks the overload by type, so callers
// can pass a null pointer cast to const Point*.
constexpr auto record_form_of(const Point*) {
    return record_form<Point>({"struct Point"}, &read_record, field("x", &Point::x), field("y", &Point::y));
}

struct Shape {
    std::string name;
    std::vector<Point> points;
    std::optional<Point> anchor;
    std::string note;
    // Compared exactly by the defaulted equality, so a document's 0.1 must come back as the very
    // value of 0.1f, not as a nearby one.
    float scale = 1.0f;
    std::uint8_t sides = 3;
    friend bool operator==(const Shape&, const Shape&) = default;
};

// Declaration order sets the order of written keys, the positions in the array form and the key
// list in the unknown-field message. The name and points are required; the other four have a
// fallback, but only anchor and note vanish from the output when they hold their default.
constexpr auto kShapeForm = record_form<Shape>(
    {"struct Shape", UnknownKeys::refuse}, &read_record, field("name", &Shape::name),
    field("points", &Shape::points), field("anchor", &Shape::anchor).or_none().omitted_when_default(),
    field("note", &Shape::note).or_default().omitted_when_default(), field("scale", &Shape::scale).or_default(),
    field("sides", &Shape::sides, &read_u8, [](JsonWriter& out, const std::uint8_t& sides) {
        // The uint8_t is promoted to int before the multiplication, so 4 is written as 40 and even
        // 255 would give 2550 without wrapping. The factor makes it visible that this writer ran
        // instead of a standard one.
        out.number(sides * 10);
    }).or_default());

TEST(RecordDescription, WriterTextAndTreeAgreeAndReadBack) {
    const Shape full{"tri", {{1, -2}, {3, 4}}, Point{5, 6}, "n", 0.1f, 3};
    // The float is written with the short digits that identify it as a float, giving 0.1, and
    // sides 3 passes through the custom writer to become 30.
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

    // Mixes both shapes a record may take: points as arrays by position and as an object with its
    // keys swapped. It gives sides as 3, not the written 30, because read_u8 takes the number as
    // it stands and does not undo the factor of ten.
    auto doc = parse_json(R"({"name":"tri","points":[[1,-2],{"y":4,"x":3}],"anchor":[5,6],"note":"n","scale":0.1,"sides":3})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(kShapeForm.read(*doc), full);
}

TEST(RecordDescription, DefaultsAbsenceAndMessages) {
    // The empty note and absent anchor equal their defaults and are left out, while scale is
    // written although 1.0 is its default, since its field does not ask for omission. The empty
    // points list also stays, as [].
    const Shape bare{"sq", {}, std::nullopt, "", 1.0f, 4};
    EXPECT_EQ(kShapeForm.text(bare), R"({"name":"sq","points":[],"scale":1.0,"sides":40})");

    struct Case {
        const char* input;
        const char* outcome;
    };
    // In the array form the trailing note, scale and sides may be left off, so three elements
    // suffice. The length message still counts the full 6 fields, and a seventh element is
    // refused. The bad anchor is reported as struct Point, the name given in Point's own form.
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
        // An ASSERT leaves the whole test, which protects the dereference of doc below; the EXPECT
        // checks let the remaining cases run, and the streamed input tells which one failed.
        ASSERT_TRUE(doc) << c.input;
        auto read = kShapeForm.read(*doc);
        // Wrapping "ok" in std::string makes both branches strings, so the comparison with the
        // char pointer goes by content and not by address.
        EXPECT_EQ(read ? std::string("ok") : read.error().message, c.outcome) << c.input;
        if (read) {
            // Neither successful input supplies sides, so the value must be the member
            // initializer's 3.
            EXPECT_EQ(read->sides, 3) << c.input;
        }
    }
    // The form was given "struct Shape"; name() returns it without the leading keyword, while
    // error messages use the whole phrase.
    EXPECT_EQ(kShapeForm.name(), "Shape");
}

// A member whose type has no default value: the record presets it.
struct Metre {
    // Declaring this constructor suppresses the implicit default one, so a reader cannot create an
    // empty Metre and fill it in afterwards.
    explicit Metre(std::int32_t v) : value(v) {}
    std::int32_t value;
    friend bool operator==(const Metre&, const Metre&) = default;
};

struct Span {
    // The initializer is what makes Span default-constructible; without it Span{} would not
    // compile.
    Metre length{1};
};

// Reads the plain integer first and passes its error on unchanged, so a Metre is only constructed
// from a value that was read successfully.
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
    // A result of 9 shows that the value read replaced the preset 1.
    EXPECT_EQ(read->length, Metre(9));
}

// Fields bound to positions of one list member, read from a tree and
// straight from text; the reader sizes the list first.
struct Pair {
    std::vector<std::int32_t> items;
    friend bool operator==(const Pair&, const Pair&) = default;
};

// Both fields point at the same member and differ only in index: "first" is items[0] and "second"
// is items[1]. The order of the two fields also decides which element of [7,-8] goes where.
constexpr auto kPairForm =
    record_form<Pair>({"struct Pair"}, &read_record, element_field("first", &Pair::items, 0, &read_as<std::int32_t>),
                      element_field("second", &Pair::items, 1, &read_as<std::int32_t>));

TEST(RecordDescription, ElementFieldsBindPositionsOfOneList) {
    const Pair pair{{7, -8}};
    EXPECT_EQ(kPairForm.text(pair), R"({"first":7,"second":-8})");
    EXPECT_EQ(to_json_string(kPairForm.tree(pair)), R"({"first":7,"second":-8})");

    struct Case {
        const char* input;
        const char* outcome;
    };
    const Case cases[] = {
        {R"({"second":-8,"first":7})", "ok"},
        {R"([7,-8])", "ok"},
        {R"({"first":7})", "missing field `second`"},
        {R"([7])", "invalid length 1, expected struct Pair with 2 elements"},
        {R"({"first":"7","second":-8})", "invalid type: string \"7\", expected i32"},
    };
    for (const Case& c : cases) {
        auto doc = parse_json(c.input);
        ASSERT_TRUE(doc) << c.input;
        // Each reading gets its own target starting at zeros, so a value that was never stored
        // would show up as a mismatch with {7, -8}.
        Pair tree_read{{0, 0}};
        auto tree = kPairForm.read_into(*doc, tree_read);
        EXPECT_EQ(tree ? std::string("ok") : tree.error().message, c.outcome) << c.input;
        JsonTextReader in(c.input);
        Pair text_read{{0, 0}};
        auto text = kPairForm.read_text_into(in, text_read);
        // The text reader's message may go on after the shared wording, so it is cut to the length
        // of the expected outcome before comparing. The tree reader's message must match in full.
        EXPECT_EQ(text ? std::string("ok") : text.error().message.substr(0, std::string(c.outcome).size()), c.outcome)
            << c.input;
        // The target is compared only after a successful read; what a failed read leaves in it is
        // not checked.
        if (tree) {
            EXPECT_EQ(tree_read, pair) << c.input;
        }
        if (text) {
            EXPECT_EQ(text_read, pair) << c.input;
        }
    }
}

// Tag names given once: the internal tag first in the object, the external
// tag around the fields or alone.
TEST(RecordDescription, TaggingsWriteTheirNames) {
    // Static storage gives the array a constant address, which a constexpr object needs if it is
    // to refer to it; the address of an automatic array is not a constant expression. A tag's
    // position is its index: 0 is "none", 1 is "point".
    static constexpr std::string_view kTags[] = {"none", "point"};
    constexpr InternalTagging internal{"internally tagged enum Mark", kTags};
    const Point point{1, 2};
    EXPECT_EQ(written_text([&](JsonWriter& out) { internal.write(out, 0); }), R"({"kind":"none"})");
    EXPECT_EQ(written_text([&](JsonWriter& out) {
                  internal.write(out, 1, [&](JsonWriter& fields) {
                      // write_fields adds the members without braces of their own, so x and y land
                      // in the object that already holds the tag.
                      record_form_of(static_cast<const Point*>(nullptr)).write_fields(fields, point);
                  });
              }),
              R"({"kind":"point","x":1,"y":2})");
    // The tag sits between the fields here: reading finds it by key, although writing puts it
    // first.
    auto doc = parse_json(R"({"x":1,"kind":"point","y":2})");
    ASSERT_TRUE(doc);
    auto tag = internal.read(*doc);
    ASSERT_TRUE(tag) << tag.error().message;
    EXPECT_EQ(tag->index, 1u);

    constexpr ExternalTagging external{kTags};
    EXPECT_EQ(written_text([&](JsonWriter& out) { external.write(out, 0); }), R"("none")");
    EXPECT_EQ(written_text([&](JsonWriter& out) {
                  // Index 1 has a payload, so the tag becomes the key of a one-member object;
                  // index 0 above, with none, is a bare string.
                  external.write(out, 1, record_form_of(static_cast<const Point*>(nullptr)), point);
              }),
              R"({"point":{"x":1,"y":2}})");
}

// The value forms of the two remaining taggings: an external kind holding
// one value, an adjacent tag beside its content.
TEST(RecordDescription, OneValueKindsAndAdjacentTagsWriteTheirNames) {
    static constexpr std::string_view kTags[] = {"none", "count"};
    constexpr ExternalTagging external{kTags};
    EXPECT_EQ(written_text([&](JsonWriter& out) { external.write(out, 1, [](JsonWriter& v) { v.number(3); }); }),
              R"({"count":3})");
    constexpr AdjacentTagging adjacent{{"adjacently tagged enum Mark", "kind", "value"}, kTags};
    EXPECT_EQ(written_text([&](JsonWriter& out) { adjacent.write(out, 1, [](JsonWriter& v) { v.number(3); }); }),
              R"({"kind":"count","value":3})");
    // The content comes before the tag, so reading must not depend on the order in which the two
    // were written.
    auto doc = parse_json(R"({"value":3,"kind":"count"})");
    ASSERT_TRUE(doc);
    auto tag = adjacent.read(*doc);
    ASSERT_TRUE(tag) << tag.error().message;
    EXPECT_EQ(tag->index, 1u);
}

// An internally tagged variant whose kinds are each a description: the
// kind member set from the tag, the kind's fields by its own form.
struct Mark {
    // The enumerators, kMarkTags and the record forms passed to kMarkForm must keep the same
    // order: "span" is tag 1, Kind::Span has value 1 and its form is the second one.
    enum class Kind : std::uint8_t { Dot, Span } kind = Kind::Dot;
    std::int32_t at = 0;
    std::int32_t length = 0;
    friend bool operator==(const Mark&, const Mark&) = default;
};

constexpr std::string_view kMarkTags[] = {"dot", "span"};
constexpr auto kMarkForm = internal_variant_form(
    &Mark::kind, InternalTagging{"internally tagged enum Mark", kMarkTags}, nullptr,
    record_form<Mark>({"struct variant Mark::Dot"}, &read_record, field("at", &Mark::at)),
    record_form<Mark>({"struct variant Mark::Span"}, &read_record, field("at", &Mark::at),
                      field("length", &Mark::length)));

TEST(RecordDescription, VariantOfDescribedKindsWritesAndReadsEachKind) {
    const Mark span{Mark::Kind::Span, 2, 5};
    const std::string text = written_text([&](JsonWriter& out) { kMarkForm.write(out, span); });
    // The kind is written from the tag list, as neither record form has a field for it.
    EXPECT_EQ(text, R"({"kind":"span","at":2,"length":5})");
    auto doc = parse_json(text);
    ASSERT_TRUE(doc);
    auto read = kMarkForm.read(*doc);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, span);
    auto dot = parse_json(R"({"kind":"dot","at":4,"length":9})");
    ASSERT_TRUE(dot);
    // The dot form has no length field and does not refuse unknown keys, so the 9 is passed over
    // and length keeps its initial 0.
    EXPECT_EQ(kMarkForm.read(*dot).value(), (Mark{Mark::Kind::Dot, 4, 0}));
    auto missing = parse_json(R"({"kind":"span","at":4})");
    ASSERT_TRUE(missing);
    EXPECT_EQ(kMarkForm.read(*missing).error().message, "missing field `length`");
    auto unknown = parse_json(R"({"kind":"ring"})");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(kMarkForm.read(*unknown).error().message, "unknown variant `ring`, expected `dot` or `span`");
}

// A key older writers wrote: taken and checked in every reading manner,
// kept nowhere, never written, counted in the array form and the key list.
struct Versioned {
    std::uint32_t id = 0;
    std::uint32_t rank = 7;
    friend bool operator==(const Versioned&, const Versioned&) = default;
};

// The dropped field binds to no member, so the record type has to be spelled out for it. It still
// takes the second array position: in [3,5,9] the 5 is checked as legacy and the 9 becomes rank.
// With [3] both later fields are absent and rank stays 7.
constexpr auto kVersionedForm = record_form<Versioned>(
    {"struct Versioned", UnknownKeys::refuse}, &read_record, field("id", &Versioned::id),
    dropped_field<Versioned>("legacy", optional_of(&read_u64)), field("rank", &Versioned::rank).or_default());

TEST(RecordDescription, DroppedFieldIsReadCheckedAndNeverWritten) {
    EXPECT_EQ(kVersionedForm.text({3, 9}), R"({"id":3,"rank":9})");
    struct Case {
        const char* input;
        const char* outcome;
        // From text, where it differs: the start of its message.
        const char* text_outcome = nullptr;
    };
    const Case cases[] = {
        {R"({"id":3,"legacy":5,"rank":9})", "ok 3 9"},
        {R"({"legacy":null,"id":3})", "ok 3 7"},
        {R"({"id":3,"legacy":"x"})", R"(invalid type: string "x", expected u64)"},
        {R"({"id":3,"other":1})", "unknown field `other`, expected one of `id`, `legacy`, `rank`"},
        {R"([3,5,9])", "ok 3 9"},
        {R"([3])", "ok 3 7"},
        {R"([3,5,9,1])", "invalid length 4, expected fewer elements in array", "trailing characters"},
    };
    // Folds a result into one string, such as "ok 3 9" or the error message, so a single table
    // column serves for both outcomes and both readers.
    const auto show = [](const ReadResult<Versioned>& read) {
        return read ? "ok " + std::to_string(read->id) + " " + std::to_string(read->rank) : read.error().message;
    };
    for (const Case& c : cases) {
        auto doc = parse_json(c.input);
        ASSERT_TRUE(doc) << c.input;
        EXPECT_EQ(show(kVersionedForm.read(*doc)), c.outcome) << c.input;
        JsonTextReader text(c.input);
        const std::string from_text = show(kVersionedForm.read_text(text));
        // Text messages carry the place where reading stopped.
        EXPECT_TRUE(from_text.starts_with(c.text_outcome ? c.text_outcome : c.outcome)) << c.input << ": " << from_text;
    }
    // Members as a buffered copy keeps them: the dropped key given twice is
    // still a repeat.
    const std::vector<JsonMember> members = {{"legacy", JsonValue(std::uint64_t{1})},
                                             {"id", JsonValue(std::uint64_t{2})},
                                             {"legacy", JsonValue(std::uint64_t{3})}};
    Versioned out;
    auto read = kVersionedForm.read_members(members, out);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "duplicate field `legacy`");
    // The first two entries are legacy 1 and id 2, with the repeat cut off. The read succeeds,
    // keeps nothing of legacy and leaves rank at 7.
    EXPECT_TRUE(kVersionedForm.read_members(std::span(members).first(2), out));
    EXPECT_EQ(out, (Versioned{2, 7}));
}

TEST(JsonTreeBuilder, BuildsWhatTheTextWriterWrites) {
    // One sequence of calls is played into both the tree builder and the text writer. It includes
    // the largest uint64_t, an integer beyond 64 bits, empty and nested containers, a ready-made
    // value and a repeated key.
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
    // The text writer emits keys as they come, so "a" appears twice here, whereas the tree merged
    // them.
    EXPECT_EQ(written_text(write),
              R"({"a":[18446744073709551615,-5,1180591620717411303424,null,{}],"b":[true,"x"],"a":"again"})");
    const JsonValue scalar = written_tree([](JsonWriter& out) { out.int128(static_cast<__int128>(1) << 70); });
    // Two to the 70th fits no 64-bit integer, so the tree holds it as a double, which represents
    // this power of two exactly. A lone scalar with no container around it is also a valid tree.
    EXPECT_EQ(scalar, JsonValue(1180591620717411303424.0));
}

TEST(JsonTreeBuilder, AContainerUnderANewOrRepeatedKeyTakesWhatIsWrittenInsideIt) {
    // Small objects and ones past the size where keys are indexed, each with
    // a container opened under a new key and under a key already present.
    for (const int members : {2, 40}) {
        const JsonValue tree = written_tree([members](JsonWriter& out) {
            out.begin_object();
            for (int i = 0; i < members; ++i) {
                out.key("k" + std::to_string(i));
                out.number(std::int64_t{i});
            }
            // k1 exists for both sizes, so the new object has to replace the number 1 in its
            // place, and the calls up to end_object must fill that replacement.
            out.key("k1");
            out.begin_object();
            out.key("x");
            out.number(std::int64_t{1});
            out.end_object();
            out.key("new");
            out.begin_array();
            out.string("y");
            out.end_array();
            out.end_object();
        });
        const JsonObject& object = *tree.as_object();
        // The repeated key adds no member and "new" adds one: 2 members become 3, and 40 become
        // 41.
        ASSERT_EQ(object.size(), static_cast<std::size_t>(members) + 1) << members;
        EXPECT_EQ(object.member(1).key, "k1");
        EXPECT_EQ(to_json_string(object.member(1).value), R"({"x":1})") << members;
        EXPECT_EQ(object.member(object.size() - 1).key, "new");
        EXPECT_EQ(to_json_string(object.member(object.size() - 1).value), R"(["y"])") << members;
    }
}

}  // namespace
}  // namespace rerazuder::platform::json
