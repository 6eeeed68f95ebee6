#include "types/src/hlc/hlc_timestamp_forms.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/include/json.h"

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

// Every cut short of sixteen bytes fails with the same message, whichever
// field it falls in.
TEST(HlcTimestampFormsTest, BinaryCutAnywhereGivesTheEndMessage) {
    const auto bytes = platform::encode_exact([](auto& sink) { write_hlc_timestamp(sink, kSample); });
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        platform::BinaryReader in(std::span<const std::uint8_t>(bytes).first(cut));
        const auto read = read_hlc_timestamp(in);
        ASSERT_FALSE(read.has_value()) << cut;
        EXPECT_EQ(read.error().message, "io error: failed to fill whole buffer") << cut;
    }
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

// Every message the reader gives, from the tree and from buffered content.
TEST(HlcTimestampFormsTest, JsonReaderOutcomes) {
    struct Case {
        const char* input;
        const char* tree;
        const char* buffered;
    };
    const Case cases[] = {
        {R"({"node_tiebreaker":3,"logical":2,"physical_micros":1,"x":[]})", "ok 1 2 3", "ok 1 2 3"},
        {"[1,2,3]", "ok 1 2 3", "ok 1 2 3"},
        {"[1,2]", "invalid length 2, expected struct HlcTimestamp with 3 elements",
         "invalid length 2, expected struct HlcTimestamp with 3 elements"},
        {"[1,2,3,4]", "invalid length 4, expected fewer elements in array",
         "invalid length 4, expected 3 elements in sequence"},
        {R"({"logical":2,"node_tiebreaker":3})", "missing field `physical_micros`", "missing field `physical_micros`"},
        {R"({"physical_micros":1,"node_tiebreaker":3})", "missing field `logical`", "missing field `logical`"},
        {R"({"physical_micros":1,"logical":4294967296,"node_tiebreaker":3})",
         "invalid value: integer `4294967296`, expected u32", "invalid value: integer `4294967296`, expected u32"},
        {R"({"physical_micros":1.5,"logical":2,"node_tiebreaker":3})",
         "invalid type: floating point `1.5`, expected u64", "invalid type: floating point `1.5`, expected u64"},
        {R"("x")", R"(invalid type: string "x", expected struct HlcTimestamp)",
         R"(invalid type: string "x", expected struct HlcTimestamp)"},
    };
    for (const Case& c : cases) {
        const auto tree = platform::json::parse_json(c.input);
        ASSERT_TRUE(tree.has_value()) << c.input;
        for (const auto& [form, expected] : {std::pair{platform::json::NodeForm::tree, c.tree},
                                             std::pair{platform::json::NodeForm::buffered, c.buffered}}) {
            const auto read = read_hlc_timestamp_json(platform::json::Node(*tree, form));
            const std::string outcome = read ? "ok " + std::to_string(read->physical_micros) + " " +
                                                   std::to_string(read->logical) + " " +
                                                   std::to_string(read->node_tiebreaker)
                                             : read.error().message;
            EXPECT_EQ(outcome, expected) << c.input;
        }
    }
}

}  // namespace
}  // namespace rerazuder::types
