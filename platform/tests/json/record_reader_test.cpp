/*
 * Reads small JSON documents into plain structs and checks either the values stored or the exact
 * wording of the error. Most tests go through read_range, and range_error cuts its result down to
 * a message so that refusals can stand in tables. Messages are compared whole, so they also pin
 * which of several faults is reported. Parsed documents stay in the store behind doc until the
 * program ends, so a node built on one stays usable. The later tests feed a member list straight
 * to read_record_members and raw text to read_json_text.
 */
#include "platform/src/json/record_reader.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/json/test_documents.h"

namespace rerazuder::platform::json {
namespace {

using test_support::doc;

// A record with one field of each presence rule.
struct Range {
    std::uint64_t lo = 0;
    std::uint16_t hi = 0;
    std::optional<std::string> label;
    // The initialiser is the default: with_default names no other value, so an input without this
    // key leaves true standing.
    bool inclusive = true;
    std::vector<std::int32_t> steps;
};

ReadResult<Range> read_range(Node node, UnknownKeys unknown = UnknownKeys::skip) {
    Range out;
    // The list order carries meaning: it gives the positions in the array form, decides which
    // missing field is named first and sets the order of names in the unknown-field message.
    // Moving an entry changes all three.
    auto status = read_record(node, {"struct Range", unknown},
                              {required("lo", out.lo),
                               required("hi", out.hi),
                               optional("label", out.label),
                               with_default("inclusive", out.inclusive),
                               with_default("steps", out.steps)});
    // A failed read may have filled some fields already, so the half-read record is dropped and
    // only the error leaves.
    if (!status) return Failure(std::move(status.error()));
    return out;
}

// An empty string stands for a successful read, so expecting "" asserts that the document was
// accepted.
std::string range_error(std::string_view text, NodeForm form = NodeForm::tree,
                        UnknownKeys unknown = UnknownKeys::skip) {
    const JsonValue& value = doc(text);
    auto read = read_range(Node(value, form), unknown);
    return read ? "" : read.error().message;
}

TEST(ReadRecord, ObjectFormInAnyOrderSkipsUnknownKeys) {
    // hi stands before lo, and inclusive is left out so its default must survive. Three of the
    // keys belong to no field; `huge` is 2^64, one more than a u64 holds, and must be passed over
    // rather than refused.
    auto read = read_range(doc(
        R"({"hi":9,"extra":{"deep":[1,{"x":null}]},"lo":3,"big":1e300,"huge":18446744073709551616,)"
        R"("label":"a","steps":[-1,2]})"));
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->lo, 3u);
    EXPECT_EQ(read->hi, 9);
    EXPECT_EQ(read->label, "a");
    EXPECT_TRUE(read->inclusive);
    EXPECT_EQ(read->steps, (std::vector<std::int32_t>{-1, 2}));
}

TEST(ReadRecord, AbsentAndNullOptionalsAreNone) {
    auto absent = read_range(doc(R"({"lo":1,"hi":2,"inclusive":false})"));
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->label.has_value());
    EXPECT_FALSE(absent->inclusive);
    auto null = read_range(doc(R"({"lo":1,"hi":2,"label":null})"));
    ASSERT_TRUE(null.has_value());
    EXPECT_FALSE(null->label.has_value());
}

TEST(ReadRecord, ArrayFormFollowsDeclarationOrder) {
    auto full = read_range(doc(R"([1,2,"x",false,[5]])"));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->label, "x");
    EXPECT_FALSE(full->inclusive);
    EXPECT_EQ(full->steps, std::vector<std::int32_t>{5});
    // Trailing fields with defaults may be left off; the optional one may not.
    auto short_form = read_range(doc(R"([1,2,null])"));
    ASSERT_TRUE(short_form.has_value());
    EXPECT_TRUE(short_form->inclusive);
}

TEST(ReadRecord, Refusals) {
    struct Case {
        const char* text;
        NodeForm form;
        const char* message;
    };
    // In the third row hi is declared second but stands first in the document, so its 70000, over
    // the u16 limit of 65535, is reported and not the -1 for lo. 18446744073709551616 is 2^64: it
    // does not fit an unsigned 64-bit integer, is held as a floating point number and so fails as
    // a wrong type, not as a value out of range.
    const Case cases[] = {
        // The first required field in declaration order is named.
        {R"({"label":"x"})", NodeForm::tree, "missing field `lo`"},
        {R"({"lo":1})", NodeForm::tree, "missing field `hi`"},
        // A field error ends reading before missing fields are looked for,
        // and of two faulty entries the earlier one in the document wins.
        {R"({"hi":70000,"lo":-1})", NodeForm::tree, "invalid value: integer `70000`, expected u16"},
        {R"({"lo":1.0})", NodeForm::tree, "invalid type: floating point `1.0`, expected u64"},
        {R"({"lo":18446744073709551616,"hi":1})", NodeForm::tree,
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {R"({"lo":1,"hi":2,"steps":null})", NodeForm::tree, "invalid type: null, expected a sequence"},
        {"[1,2]", NodeForm::tree, "invalid length 2, expected struct Range with 5 elements"},
        {"[]", NodeForm::tree, "invalid length 0, expected struct Range with 5 elements"},
        {"[1,2,null,true,[],0]", NodeForm::tree, "invalid length 6, expected fewer elements in array"},
        {"[1,2,null,true,[],0]", NodeForm::buffered, "invalid length 6, expected 5 elements in sequence"},
        // Element errors come before the surplus check.
        {"[1,-2,null,true,[],0]", NodeForm::tree, "invalid value: integer `-2`, expected u16"},
        {"3", NodeForm::tree, "invalid type: integer `3`, expected struct Range"},
        {"\"r\"", NodeForm::buffered, "invalid type: string \"r\", expected struct Range"},
        {"null", NodeForm::tree, "invalid type: null, expected struct Range"},
    };
    for (const auto& c : cases) EXPECT_EQ(range_error(c.text, c.form), c.message) << c.text;
}

// Defaulted fields in the middle: a short array is reported at its length,
// or, when the shape asks, at the required field it lacks.
TEST(ReadRecord, AShortArrayIsReportedAtItsLengthOrAtTheFieldItLacks) {
    // Required fields sit at index 0 and 3 with two defaulted ones between, so an array can end
    // where the next elements may be absent but a later one may not.
    struct Middle {
        std::uint64_t a = 0;
        std::vector<std::int32_t> extras;
        bool flag = false;
        std::uint64_t b = 0;
    };
    auto message = [](std::string_view text, bool at_field) {
        Middle out;
        auto status = read_record(doc(text), {"struct Middle", UnknownKeys::skip, false, at_field},
                                  {required("a", out.a), with_default("extras", out.extras),
                                   with_default("flag", out.flag), required("b", out.b)});
        return status ? std::string("ok") : status.error().message;
    };
    EXPECT_EQ(message("[1]", false), "invalid length 1, expected struct Middle with 4 elements");
    // One element covers a; extras and flag at 1 and 2 may be missing, so the count moves on to 3,
    // the index of b. Without at_field the same text gives 1, the number of elements present.
    EXPECT_EQ(message("[1]", true), "invalid length 3, expected struct Middle with 4 elements");
    EXPECT_EQ(message("[1,[],true]", true), "invalid length 3, expected struct Middle with 4 elements");
    EXPECT_EQ(message("[]", true), "invalid length 0, expected struct Middle with 4 elements");
    EXPECT_EQ(message("[1,[],true,2]", true), "ok");
}

TEST(ReadRecord, RefusingUnknownKeysListsTheFields) {
    EXPECT_EQ(range_error(R"({"lo":1,"hi":2})", NodeForm::tree, UnknownKeys::refuse), "");
    // hi is missing as well, but the unknown key is met while entries are still being read, before
    // missing fields are looked for.
    EXPECT_EQ(range_error(R"({"lo":1,"note":2})", NodeForm::tree, UnknownKeys::refuse),
              "unknown field `note`, expected one of `lo`, `hi`, `label`, `inclusive`, `steps`");

    // The wording follows the number of fields: two are joined by `or`, the five of Range are
    // listed after `one of`, and an empty list has a sentence of its own.
    std::string name;
    std::uint32_t id = 0;
    const JsonValue two = doc(R"({"id":1,"nme":"x"})");
    auto status = read_record(two, {"struct Named", UnknownKeys::refuse},
                              {required("id", id), required("name", name)});
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, "unknown field `nme`, expected `id` or `name`");

    const JsonValue none = doc(R"({"x":1})");
    status = read_record(none, {"struct Empty", UnknownKeys::refuse}, {});
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, "unknown field `x`, there are no fields");
}

TEST(ReadRecord, SingleFieldRecordsUseTheSingular) {
    std::string name;
    const JsonValue empty = doc("[]");
    auto status = read_record(empty, {"struct variant Kind::Array"}, {required("element", name)});
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, "invalid length 0, expected struct variant Kind::Array with 1 element");
}

TEST(ReadRecord, CustomReadersAndNesting) {
    struct Outer {
        std::vector<Range> ranges;
        std::optional<std::array<std::uint8_t, 2>> tag;
    } out;
    // list_of turns a reader for one element into a reader for the whole array. Elements choose
    // their form one by one: the first range below is an object, the second an array, so
    // ranges[1].hi comes from position 1 of [3,4,null].
    const auto read_ranges = list_of([](Node n) { return read_range(n); });
    const JsonValue value = doc(R"({"ranges":[{"lo":1,"hi":2},[3,4,null]],"tag":[7,8]})");
    auto status = read_record(value, {"struct Outer"},
                              {required("ranges", out.ranges, read_ranges), optional("tag", out.tag)});
    ASSERT_TRUE(status.has_value()) << status.error().message;
    ASSERT_EQ(out.ranges.size(), 2u);
    EXPECT_EQ(out.ranges[1].hi, 4);
    EXPECT_EQ((*out.tag)[1], 8);

    // The inner record's message reaches the caller unchanged.
    const JsonValue bad = doc(R"({"ranges":[{"lo":1}]})");
    status = read_record(bad, {"struct Outer"}, {required("ranges", out.ranges, read_ranges)});
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, "missing field `hi`");
}

// A record of 70 required integer fields, f0 to f69, read from members kept
// in document order, where a key may stand twice.
struct WideRecord {
    static constexpr std::size_t count = 70;
    std::array<std::string, count> names;
    std::array<std::uint32_t, count> values{};

    WideRecord() {
        for (std::size_t i = 0; i < count; ++i) names[i] = "f" + std::to_string(i);
    }
    ReadStatus read(std::span<const JsonMember> members) {
        return read_members(members, std::make_index_sequence<count>());
    }

private:
    template <std::size_t... I>
    ReadStatus read_members(std::span<const JsonMember> members, std::index_sequence<I...>) {
        // The pack expands to 70 entries, required(names[0], values[0]) up to required(names[69],
        // values[69]), each tied to its own slot in the two arrays.
        return read_record_members(members, {"struct WideRecord"}, {required(names[I], values[I])...});
    }
};

// Fields are found and marked seen wherever their entries stand, past the
// first 64 fields too, and after an entry out of order.
TEST(ReadRecord, MembersInAnyOrderAreEachReadOnce) {
    struct Case {
        const char* name;
        std::vector<std::size_t> order;  // field of each member, in document order
        const char* message;              // "" when read
    };
    std::vector<std::size_t> reversed(WideRecord::count);
    for (std::size_t i = 0; i < reversed.size(); ++i) reversed[i] = reversed.size() - 1 - i;
    std::vector<std::size_t> in_order(WideRecord::count);
    for (std::size_t i = 0; i < in_order.size(); ++i) in_order[i] = i;
    std::vector<std::size_t> wide_repeat = in_order;
    wide_repeat.insert(wide_repeat.begin() + 68, 66);
    std::vector<std::size_t> narrow_repeat = in_order;
    // Gives 0, 1, 2, 3, 4, 2, 5 and so on: the repeat comes after later fields have been read.
    narrow_repeat.insert(narrow_repeat.begin() + 5, 2);
    std::vector<std::size_t> wide_missing = reversed;
    wide_missing.erase(wide_missing.begin() + 2);  // f67
    const Case cases[] = {
        {"reversed", reversed, ""},
        {"in order", in_order, ""},
        {"a wide field twice", wide_repeat, "duplicate field `f66`"},
        {"a narrow field twice", narrow_repeat, "duplicate field `f2`"},
        {"a wide field left off", wide_missing, "missing field `f67`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WideRecord record;
        std::vector<JsonMember> members;
        // field * 10 + 1 gives f0 the value 1 and f69 the value 691: distinct, and never the 0
        // that values starts with, so a mixed-up or unread field shows.
        for (std::size_t field : c.order) members.push_back({record.names[field], JsonValue(field * 10 + 1)});
        auto status = record.read(members);
        if (*c.message != '\0') {
            ASSERT_FALSE(status.has_value());
            EXPECT_EQ(status.error().message, c.message);
            continue;
        }
        ASSERT_TRUE(status.has_value()) << status.error().message;
        for (std::size_t i = 0; i < WideRecord::count; ++i) EXPECT_EQ(record.values[i], i * 10 + 1) << i;
    }
}

TEST(ReadJsonText, SyntaxErrorsKeepTheirPosition) {
    const auto reader = [](Node n) { return read_range(n); };
    auto read = read_json_text("{\"lo\":1,\"hi\":2} x", reader);
    ASSERT_FALSE(read.has_value());
    // The record ends at column 15 and a blank follows, so x stands at column 17, counted from 1.
    // A complete record does not excuse what comes after it.
    EXPECT_EQ(read.error().message, "trailing characters at line 1 column 17");

    read = read_json_text("{\"lo\":null}", reader, NullWording::unit_value);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, "invalid type: unit value, expected u64");

    EXPECT_TRUE(read_json_text(" [1,2,null] ", reader).has_value());
}

}  // namespace
}  // namespace rerazuder::platform::json
