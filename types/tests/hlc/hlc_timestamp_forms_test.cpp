#include "types/src/hlc/hlc_timestamp_forms.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/src/json/json_reader.h"

namespace rerazuder::types {
namespace {

const HlcTimestamp kSample{0x0102030405060708ull, 0x0a0b0c0du, std::numeric_limits<std::uint32_t>::max()};

TEST(HlcTimestampFormsTest, BinaryIsSixteenLittleEndianBytes) {
    const auto bytes = platform::encode_exact([](auto& sink) { write_hlc_timestamp(sink, kSample); });
    const std::vector<std::uint8_t> expected = {8, 7, 6, 5, 4, 3, 2, 1, 0x0d, 0x0c, 0x0b, 0x0a, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(bytes, expected);
    platform::BinaryReader reader(bytes);
    EXPECT_EQ(read_hlc_timestamp(reader), kSample);
    EXPECT_EQ(reader.remaining(), 0u);

    platform::BinaryReader truncated(std::span<const std::uint8_t>(bytes).first(15));
    const auto short_read = read_hlc_timestamp(truncated);
    ASSERT_FALSE(short_read.has_value());
    EXPECT_EQ(short_read.error().kind, platform::CodecErrorKind::UnexpectedEnd);
}

TEST(HlcTimestampFormsTest, JsonObjectRoundTripsAndArrayFormReads) {
    std::string text;
    platform::json::JsonWriter writer(text);
    write_hlc_timestamp_json(writer, HlcTimestamp{1000, 2, 3});
    EXPECT_EQ(text, R"({"physical_micros":1000,"logical":2,"node_tiebreaker":3})");

    for (const char* doc : {R"({"physical_micros":1000,"logical":2,"node_tiebreaker":3})", "[1000,2,3]"}) {
        const auto tree = platform::json::parse_json(doc);
        ASSERT_TRUE(tree.has_value()) << doc;
        EXPECT_EQ(read_hlc_timestamp_json(*tree), (HlcTimestamp{1000, 2, 3})) << doc;
    }
    // Every width at its largest, and zero, in plain decimal digits.
    for (const auto& [ts, expected] :
         {std::pair{HlcTimestamp{UINT64_MAX, UINT32_MAX, UINT32_MAX},
                    R"({"physical_micros":18446744073709551615,"logical":4294967295,"node_tiebreaker":4294967295})"},
          std::pair{HlcTimestamp{0, 0, 0}, R"({"physical_micros":0,"logical":0,"node_tiebreaker":0})"}}) {
        std::string written;
        platform::json::JsonWriter out(written);
        write_hlc_timestamp_json(out, ts);
        EXPECT_EQ(written, expected);
    }
    const auto missing = platform::json::parse_json(R"({"physical_micros":1,"logical":2})");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(read_hlc_timestamp_json(*missing).has_value());
}

}  // namespace
}  // namespace rerazuder::types
