#include "core/src/schema/column_type_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/serialization/read_cases.h"

namespace rerazuder::core {
namespace {

using testing::read_failure;
using testing::read_text;

const std::string kAllKinds =
    "one of `bool`, `int8`, `int16`, `int32`, `int64`, `uint8`, `uint16`, `uint32`, `uint64`, "
    "`float32`, `float64`, `timestampnanos`, `date32`, `date64`, `time64`, `interval`, `uuid`, "
    "`json`, `array`, `bytes`, `embedding`, `decimal128`, `enum`";

std::string written(const TypeId& type) {
    std::string out;
    platform::json::JsonWriter writer(out);
    serialize_type_id(type, writer);
    return out;
}

TEST(ColumnTypeFormTest, WritesKindFirstThenFields) {
    EXPECT_EQ(written(TypeId(TypeKind::Int64)), R"({"kind":"int64"})");
    EXPECT_EQ(written(TypeId(TypeKind::TimestampNanos)), R"({"kind":"timestampnanos"})");
    EXPECT_EQ(written(TypeId::array(0)), R"({"kind":"array","element_type":0})");
    EXPECT_EQ(written(TypeId::embedding(384)), R"({"kind":"embedding","dim":384})");
    EXPECT_EQ(written(TypeId::decimal128(38, 10)),
              R"({"kind":"decimal128","precision":38,"scale":10})");
    EXPECT_EQ(written(TypeId::enumeration({"low", "high"})),
              R"({"kind":"enum","variants":["low","high"]})");
}

TEST(ColumnTypeFormTest, ReadsObjectAndArrayForms) {
    struct Case {
        const char* text;
        TypeId type;
    };
    const std::vector<Case> cases = {
        {R"({"kind":"timestampnanos"})", TypeId(TypeKind::TimestampNanos)},
        {R"({"precision":10,"kind":"decimal128","scale":2})", TypeId::decimal128(10, 2)},
        {R"({"kind":"int64","precision":5,"note":"x"})", TypeId(TypeKind::Int64)},
        {R"(["decimal128",38,10])", TypeId::decimal128(38, 10)},
        {R"(["int8"])", TypeId(TypeKind::Int8)},
        {R"({"kind":"enum","variants":[]})", TypeId::enumeration({})},
        {R"({"kind":"enum","variants":["","a","a"]})", TypeId::enumeration({"", "a", "a"})},
        {R"({"kind":"embedding","dim":4294967295})", TypeId::embedding(4294967295u)},
        {R"({"kind":"decimal128","precision":255,"scale":-128})", TypeId::decimal128(255, -128)},
        {R"(["array",7])", TypeId::array(7)},
    };
    for (const auto& c : cases) {
        auto read = read_text(&deserialize_type_id, c.text);
        ASSERT_TRUE(read) << c.text << ": " << read.error().message;
        EXPECT_EQ(*read, c.type) << c.text;
    }
}

TEST(ColumnTypeFormTest, ReaderMessages) {
    struct Case {
        const char* text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"({"kind":"timestamp_nanos"})", "unknown variant `timestamp_nanos`, expected " + kAllKinds},
        {R"({"kind":"Int64"})", "unknown variant `Int64`, expected " + kAllKinds},
        {R"("int64")", R"(invalid type: string "int64", expected internally tagged enum TypeId)"},
        {"null", "invalid type: null, expected internally tagged enum TypeId"},
        {"[]", "missing field `kind`"},
        {"{}", "missing field `kind`"},
        {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
        {R"(["decimal128",38])",
         "invalid length 1, expected struct variant TypeId::Decimal128 with 2 elements"},
        {R"(["decimal128",38,10,0])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["array"])", "invalid length 0, expected struct variant TypeId::Array with 1 element"},
        {R"(["embedding"])",
         "invalid length 0, expected struct variant TypeId::Embedding with 1 element"},
        {R"(["enum"])", "invalid length 0, expected struct variant TypeId::Enum with 1 element"},
        {R"(["array",1,2])", "invalid length 2, expected 1 element in sequence"},
        {R"(["int8",1,2])", "invalid length 2, expected 0 elements in sequence"},
        {R"({"kind":"array"})", "missing field `element_type`"},
        {R"({"kind":"decimal128","scale":1})", "missing field `precision`"},
        {R"({"kind":"array","element_type":256})",
         "invalid value: integer `256`, expected u8"},
        {R"({"kind":"decimal128","precision":38,"scale":-129})",
         "invalid value: integer `-129`, expected i8"},
        {R"({"kind":"embedding","dim":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"kind":"embedding","dim":1.0})", "invalid type: floating point `1.0`, expected u32"},
        {R"({"kind":"enum","variants":"a"})", R"(invalid type: string "a", expected a sequence)"},
        {R"({"kind":"enum","variants":["a",1]})", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_failure(&deserialize_type_id, c.text), c.message) << c.text;
    }
}

TEST(ColumnTypeFormTest, EveryKindReadsBackAsWritten) {
    std::vector<TypeId> types;
    for (std::size_t k = 0; k < kTypeKindCount; ++k) types.emplace_back(static_cast<TypeKind>(k));
    types.push_back(TypeId::array(200));
    types.push_back(TypeId::embedding(3));
    types.push_back(TypeId::decimal128(9, -3));
    types.push_back(TypeId::enumeration({"x", "y \"quoted\""}));
    for (const TypeId& type : types) {
        auto read = read_text(&deserialize_type_id, written(type));
        ASSERT_TRUE(read) << written(type);
        EXPECT_EQ(*read, type) << written(type);
    }
}

}  // namespace
}  // namespace rerazuder::core
