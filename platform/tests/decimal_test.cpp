#include "platform/src/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace rerazuder::platform {
namespace {

TEST(DecimalTest, ParsesWholeUnsignedNumbersAndNamesEachRefusal) {
    struct Case {
        std::string_view text;
        tl::expected<std::uint64_t, std::string_view> parsed;
    };
    const std::string_view empty = "cannot parse integer from empty string";
    const std::string_view digit = "invalid digit found in string";
    const std::string_view large = "number too large to fit in target type";
    const Case cases[] = {
        {"0", 0},
        {"0042", 42},
        {"+7", 7},
        {"18446744073709551615", UINT64_MAX},
        {"", tl::unexpected(empty)},
        {"+", tl::unexpected(empty)},
        {"-1", tl::unexpected(digit)},
        {" 1", tl::unexpected(digit)},
        {"1x", tl::unexpected(digit)},
        {"++1", tl::unexpected(digit)},
        {"18446744073709551616", tl::unexpected(large)},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_decimal_u64(c.text), c.parsed) << c.text;
}

TEST(DecimalTest, ParsesUnsigned128BitNumbersUpToTheirLargest) {
    const uint128 largest = ~uint128{0};
    EXPECT_EQ(parse_decimal_u128("340282366920938463463374607431768211455"), largest);
    EXPECT_EQ(parse_decimal_u128("+18446744073709551616"), uint128{1} << 64);
    EXPECT_EQ(parse_decimal_u128("007"), uint128{7});
    EXPECT_EQ(parse_decimal_u128("340282366920938463463374607431768211456"),
              tl::unexpected(std::string_view("number too large to fit in target type")));
    EXPECT_EQ(parse_decimal_u128("+"), tl::unexpected(std::string_view("cannot parse integer from empty string")));
    EXPECT_EQ(parse_decimal_u128("1a"), tl::unexpected(std::string_view("invalid digit found in string")));
}

}  // namespace
}  // namespace rerazuder::platform
