#include "platform/src/hash/crc32c.h"

#include <random>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace rerazuder::platform {
namespace {

std::vector<uint8_t> iota_bytes(size_t n, uint8_t first, int step) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(first + step * static_cast<int>(i));
    return out;
}

TEST(Crc32c, PublishedVectors) {
    const std::string_view digits = "123456789";
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        uint32_t expected;
    };
    const Case cases[] = {
        {"empty", {}, 0},
        {"123456789", {digits.begin(), digits.end()}, 0xE3069283},
        {"32 zeros", std::vector<uint8_t>(32, 0x00), 0x8A9136AA},
        {"32 ones", std::vector<uint8_t>(32, 0xFF), 0x62A8AB43},
        {"32 incrementing", iota_bytes(32, 0, 1), 0x46DD794E},
        {"32 decrementing", iota_bytes(32, 31, -1), 0x113FDB5C},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crc32c(c.input), c.expected) << c.name;
        EXPECT_EQ(detail::crc32c_extend_table(0, c.input), c.expected) << c.name;
        if (detail::crc32c_hardware_available()) {
            EXPECT_EQ(detail::crc32c_extend_hardware(0, c.input), c.expected) << c.name;
        }
    }
}

TEST(Crc32c, BothPathsAgreeAndExtendingEqualsOneShot) {
    std::mt19937_64 rng(20240611);
    // Long enough for several rounds of the hardware path's three lanes.
    std::vector<uint8_t> buf(16384 + 16);
    for (auto& b : buf) b = static_cast<uint8_t>(rng());
    const bool hardware = detail::crc32c_hardware_available();
    for (int trial = 0; trial < 300; ++trial) {
        // Odd offsets and lengths exercise the unaligned heads and tails.
        const size_t offset = rng() % 16;
        const size_t len = rng() % 16385;
        const std::span<const uint8_t> data(buf.data() + offset, len);
        const uint32_t whole = detail::crc32c_extend_table(0, data);
        if (hardware) {
            ASSERT_EQ(detail::crc32c_extend_hardware(0, data), whole) << len;
        }

        const size_t split = len == 0 ? 0 : rng() % (len + 1);
        const uint32_t head = crc32c(data.first(split));
        ASSERT_EQ(crc32c_extend(head, data.subspan(split)), whole) << len << " split " << split;
        ASSERT_EQ(detail::crc32c_extend_table(head, data.subspan(split)), whole);
        if (hardware) {
            ASSERT_EQ(detail::crc32c_extend_hardware(head, data.subspan(split)), whole);
        }
    }
}

}  // namespace
}  // namespace rerazuder::platform
