#include "core/src/type_id.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

std::string compact(const TypeId& t) {
    std::string out;
    t.serialize_json(out);
    return out;
}

json::ReadResult<TypeId> read_text(std::string_view text) {
    auto doc = json::parse_json(text);
    EXPECT_TRUE(doc) << text;
    return TypeId::deserialize(*doc);
}

std::vector<TypeId> every_type() {
    std::vector<TypeId> types;
    for (std::size_t i = 0; i < kTypeKindCount; ++i) types.emplace_back(static_cast<TypeKind>(i));
    types.push_back(TypeId::array(255));
    types.push_back(TypeId::embedding(4294967295u));
    types.push_back(TypeId::decimal128(38, -128));
    types.push_back(TypeId::enumeration({"a", "b \"quoted\""}));
    types.push_back(TypeId::enumeration({}));
    return types;
}

TEST(TypeIdTest, CompactTextWritesKindFirst) {
    struct Case {
        TypeId type;
        std::string text;
    };
    const std::vector<Case> cases = {
        {TypeId(TypeKind::Bool), "{\"kind\":\"bool\"}"},
        {TypeId(TypeKind::TimestampNanos), "{\"kind\":\"timestampnanos\"}"},
        {TypeId(TypeKind::UInt64), "{\"kind\":\"uint64\"}"},
        {TypeId::array(4), "{\"kind\":\"array\",\"element_type\":4}"},
        {TypeId::embedding(384), "{\"kind\":\"embedding\",\"dim\":384}"},
        {TypeId::decimal128(10, -2), "{\"kind\":\"decimal128\",\"precision\":10,\"scale\":-2}"},
        {TypeId::enumeration({"a", "b"}), "{\"kind\":\"enum\",\"variants\":[\"a\",\"b\"]}"},
        {TypeId::enumeration({}), "{\"kind\":\"enum\",\"variants\":[]}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compact(c.type), c.text);
        EXPECT_EQ(json::to_json_string(c.type.serialize()), c.text);
    }
}

TEST(TypeIdTest, PrettyTextPutsEachParameterOnItsOwnLine) {
    std::string out;
    TypeId::decimal128(10, 2).serialize_json_pretty(out, "  ", 1);
    EXPECT_EQ(out,
              "{\n"
              "    \"kind\": \"decimal128\",\n"
              "    \"precision\": 10,\n"
              "    \"scale\": 2\n"
              "  }");
}

TEST(TypeIdTest, EveryTypeRoundTripsThroughEachForm) {
    for (const TypeId& t : every_type()) {
        SCOPED_TRACE(t.debug());
        EXPECT_EQ(read_text(compact(t)), t);
        std::string pretty;
        t.serialize_json_pretty(pretty, "\t", 0);
        EXPECT_EQ(read_text(pretty), t);
        const json::JsonValue tree = t.serialize();
        EXPECT_EQ(TypeId::deserialize(tree), t);
    }
}

TEST(TypeIdTest, DebugRendering) {
    EXPECT_EQ(TypeId(TypeKind::Int8).debug(), "Int8");
    EXPECT_EQ(TypeId(TypeKind::TimestampNanos).debug(), "TimestampNanos");
    EXPECT_EQ(TypeId(TypeKind::UInt16).debug(), "UInt16");
    EXPECT_EQ(TypeId::array(4).debug(), "Array { element_type: 4 }");
    EXPECT_EQ(TypeId::embedding(384).debug(), "Embedding { dim: 384 }");
    EXPECT_EQ(TypeId::decimal128(10, 2).debug(), "Decimal128 { precision: 10, scale: 2 }");
    EXPECT_EQ(TypeId::decimal128(38, 10).debug(), "Decimal128 { precision: 38, scale: 10 }");
    EXPECT_EQ(TypeId::enumeration({"a", "b"}).debug(), "Enum { variants: [\"a\", \"b\"] }");
}

TEST(TypeIdTest, ReaderAcceptsAnyMemberOrderAndTheArrayForm) {
    struct Case {
        std::string text;
        TypeId type;
    };
    const std::vector<Case> cases = {
        {"{\"dim\":8,\"kind\":\"embedding\"}", TypeId::embedding(8)},
        {"{\"kind\":\"bool\",\"dim\":8}", TypeId(TypeKind::Bool)},
        {"{\"scale\":-2,\"other\":null,\"precision\":10,\"kind\":\"decimal128\"}",
         TypeId::decimal128(10, -2)},
        {"[\"embedding\",8]", TypeId::embedding(8)},
        {"[\"decimal128\",10,-2]", TypeId::decimal128(10, -2)},
        {"[\"enum\",[\"x\"]]", TypeId::enumeration({"x"})},
        {"[\"array\",0]", TypeId::array(0)},
        {"[\"json\"]", TypeId(TypeKind::Json)},
    };
    for (const auto& c : cases) EXPECT_EQ(read_text(c.text), c.type) << c.text;
}

TEST(TypeIdTest, ReaderErrors) {
    const std::string all_names =
        "one of `bool`, `int8`, `int16`, `int32`, `int64`, `uint8`, `uint16`, `uint32`, "
        "`uint64`, `float32`, `float64`, `timestampnanos`, `date32`, `date64`, `time64`, "
        "`interval`, `uuid`, `json`, `array`, `bytes`, `embedding`, `decimal128`, `enum`";
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"{\"kind\":\"timestamp_nanos\"}", "unknown variant `timestamp_nanos`, expected " + all_names},
        {"{\"kind\":\"Int64\"}", "unknown variant `Int64`, expected " + all_names},
        {"5", "invalid type: integer `5`, expected internally tagged enum TypeId"},
        {"\"bool\"", "invalid type: string \"bool\", expected internally tagged enum TypeId"},
        {"{}", "missing field `kind`"},
        {"[]", "missing field `kind`"},
        {"{\"kind\":\"embedding\"}", "missing field `dim`"},
        {"{\"kind\":\"decimal128\",\"precision\":10}", "missing field `scale`"},
        {"{\"kind\":\"decimal128\"}", "missing field `precision`"},
        {"{\"kind\":\"decimal128\",\"precision\":10,\"scale\":200}",
         "invalid value: integer `200`, expected i8"},
        {"{\"kind\":\"decimal128\",\"precision\":256,\"scale\":0}",
         "invalid value: integer `256`, expected u8"},
        {"{\"kind\":\"array\",\"element_type\":-1}", "invalid value: integer `-1`, expected u8"},
        {"{\"kind\":\"embedding\",\"dim\":4294967296}",
         "invalid value: integer `4294967296`, expected u32"},
        {"{\"kind\":\"embedding\",\"dim\":3.0}", "invalid type: floating point `3.0`, expected u32"},
        {"{\"kind\":\"enum\",\"variants\":[1]}", "invalid type: integer `1`, expected a string"},
        {"{\"kind\":\"enum\",\"variants\":\"a\"}",
         "invalid type: string \"a\", expected a sequence"},
        {"[\"array\"]", "invalid length 0, expected struct variant TypeId::Array with 1 element"},
        {"[\"embedding\"]",
         "invalid length 0, expected struct variant TypeId::Embedding with 1 element"},
        {"[\"enum\"]", "invalid length 0, expected struct variant TypeId::Enum with 1 element"},
        {"[\"decimal128\",10]",
         "invalid length 1, expected struct variant TypeId::Decimal128 with 2 elements"},
    };
    for (const auto& c : cases) {
        auto read = read_text(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().message, c.message) << c.text;
    }
}

TEST(TypeIdTest, EnumLabelsAreSharedBetweenCopies) {
    const TypeId original = TypeId::enumeration({"a", "b"});
    const TypeId copy = original;
    EXPECT_EQ(&copy.variants(), &original.variants());
    EXPECT_NE(TypeId::enumeration({"a", "b"}), TypeId::enumeration({"b", "a"}));
}

}  // namespace
}  // namespace rerazuder::core
