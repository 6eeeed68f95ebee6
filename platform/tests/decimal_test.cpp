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

}  // namespace
}  // namespace rerazuder::platform
