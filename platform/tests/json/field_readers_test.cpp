#include "platform/src/json/field_readers.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/src/json/json_reader.h"
#include "platform/tests/json/test_documents.h"

namespace rerazuder::platform::json {
namespace {

using test_support::doc;

// The error text of a reader on a document, "" when it reads.
template <class R>
std::string error_of(R reader, std::string_view text, NodeForm form = NodeForm::tree,
                     NullWording wording = NullWording::null) {
    const JsonValue& value = doc(text);
    auto read = reader(Node(value, form, wording));
    return read ? "" : read.error().message;
}

TEST(FieldReaders, RefusalsNameTheNodeAndTheExpectation) {
    struct Case {
        std::function<std::string(std::string_view)> read;
        const char* text;
        const char* message;
    };
    const auto with = [](auto reader) {
        return [reader](std::string_view text) { return error_of(reader, text); };
    };
    const Case cases[] = {
        {with(read_u8), "255", ""},
        {with(read_u8), "300", "invalid value: integer `300`, expected u8"},
        {with(read_u8), "true", "invalid type: boolean `true`, expected u8"},
        {with(read_i8), "-129", "invalid value: integer `-129`, expected i8"},
        {with(read_i8), "-128", ""},
        {with(read_u16), "65535", ""},
        {with(read_u16), "65536", "invalid value: integer `65536`, expected u16"},
        {with(read_u16), "-1", "invalid value: integer `-1`, expected u16"},
        {with(read_u16), "1.0", "invalid type: floating point `1.0`, expected u16"},
        {with(read_i32), "2147483648", "invalid value: integer `2147483648`, expected i32"},
        {with(read_u32), "\"7\"", "invalid type: string \"7\", expected u32"},
        {with(read_u64), "18446744073709551615", ""},
        {with(read_u64), "-1", "invalid value: integer `-1`, expected u64"},
        {with(read_u64), "18446744073709551616",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {with(read_i64), "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
        {with(read_i64), "-9223372036854775808", ""},
        {with(read_i128), "18446744073709551615", ""},
        {with(read_i128), "1e2", "invalid type: floating point `100.0`, expected i128"},
        {with(read_f64), "null", "invalid type: null, expected f64"},
        {with(read_f32), "[1]", "invalid type: sequence, expected f32"},
        {with(read_bool), "{}", "invalid type: map, expected a boolean"},
        {with(read_string), "\"a\\\"\\n\\u0001\"", ""},
        {with(read_string), "5", "invalid type: integer `5`, expected a string"},
        {with(list_of(read_u8)), "\"a\\\"\\n\"", "invalid type: string \"a\\\"\\n\", expected a sequence"},
        {with(list_of(read_u8)), "[1,256]", "invalid value: integer `256`, expected u8"},
        {with(optional_of(read_u8)), "null", ""},
        {with(optional_of(read_u8)), "-2", "invalid value: integer `-2`, expected u8"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.message) << c.text;
}

TEST(FieldReaders, NullIsNamedPerReaderFamily) {
    EXPECT_EQ(error_of(read_string, "null", NodeForm::tree, NullWording::unit_value),
              "invalid type: unit value, expected a string");
    EXPECT_EQ(error_of(read_string, "null", NodeForm::buffered), "invalid type: null, expected a string");
}

TEST(FieldReaders, FloatsRoundToTheirWidth) {
    const auto f32 = [](std::string_view text) { return *read_f32(doc(text)); };
    EXPECT_EQ(f32("16777217"), 16777216.0f);
    EXPECT_EQ(f32("0.1"), 0.1f);
    EXPECT_EQ(f32("-3"), -3.0f);
    EXPECT_EQ(f32("18446744073709551615"), 18446744073709551616.0f);
    EXPECT_EQ(f32("1e39"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(f32("-1e300"), -std::numeric_limits<float>::infinity());
    // Just above the largest float but nearer to it than to 2^128.
    EXPECT_EQ(f32("3.402823500e38"), std::numeric_limits<float>::max());
    EXPECT_EQ(f32("3.4028236e38"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(*read_f64(doc("3")), 3.0);
    EXPECT_EQ(*read_f64(doc("-9223372036854775808")), -9223372036854775808.0);
}

TEST(FieldReaders, WideIntegers) {
    EXPECT_EQ(*read_i128(doc("18446744073709551615")), static_cast<__int128>(UINT64_MAX));
    EXPECT_EQ(*read_i128(doc("-9223372036854775808")), static_cast<__int128>(INT64_MIN));
}

TEST(FieldReaders, FixedLengthArraysAndPairs) {
    const auto uuid = &read_byte_array<16>;
    const std::string sixteen = "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]";
    EXPECT_EQ(error_of(uuid, sixteen), "");
    EXPECT_EQ((*read_byte_array<16>(doc(sixteen)))[15], 15);
    EXPECT_EQ(error_of(uuid, "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14]"),
              "invalid length 15, expected an array of length 16");
    EXPECT_EQ(error_of(uuid, "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]"),
              "invalid length 17, expected fewer elements in array");
    EXPECT_EQ(error_of(uuid, "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]", NodeForm::buffered),
              "invalid length 17, expected 16 elements in sequence");
    EXPECT_EQ(error_of(uuid, "\"x\""), "invalid type: string \"x\", expected an array of length 16");
    EXPECT_EQ(error_of(&read_byte_array<2>, "[1,256]"), "invalid value: integer `256`, expected u8");

    const auto pair = pair_of(read_string, read_i64);
    auto read = pair(doc(R"(["a",-1])"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->first, "a");
    EXPECT_EQ(read->second, -1);
    EXPECT_EQ(error_of(pair, R"(["a"])"), "invalid length 1, expected a tuple of size 2");
    EXPECT_EQ(error_of(pair, R"(["a",1,2])"), "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(error_of(pair, R"(["a",1,2])", NodeForm::buffered),
              "invalid length 3, expected 2 elements in sequence");
    EXPECT_EQ(error_of(pair, "{}"), "invalid type: map, expected a tuple of size 2");
    EXPECT_EQ(error_of(pair, "[1,1]"), "invalid type: integer `1`, expected a string");
}

TEST(FieldReaders, PlainReadersComposeByType) {
    auto read = read_as<std::vector<std::optional<std::pair<std::string, float>>>>(
        doc(R"([null,["x",0.5]])"));
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 2u);
    EXPECT_FALSE((*read)[0].has_value());
    EXPECT_EQ((*read)[1]->first, "x");
    EXPECT_EQ((*read)[1]->second, 0.5f);
}

TEST(FieldReaders, ListReservationIsCappedAtOneMebibyte) {
    EXPECT_EQ(list_reserve_count<std::uint8_t>(std::size_t{1} << 40), 1048576u);
    EXPECT_EQ(list_reserve_count<float>(std::size_t{1} << 40), 262144u);
    EXPECT_EQ(list_reserve_count<float>(3), 3u);
}

}  // namespace
}  // namespace rerazuder::platform::json
