#include "platform/src/decimal.h"

#include <algorithm>
#include <charconv>

namespace rerazuder::platform {

namespace {

constexpr std::string_view kTooLarge = "number too large to fit in target type";

// The digits after an optional leading "+", or the refusal of the text.
tl::expected<std::string_view, std::string_view> decimal_digits(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return tl::unexpected(std::string_view("cannot parse integer from empty string"));
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return tl::unexpected(std::string_view("invalid digit found in string"));
    }
    return text;
}

}  // namespace

tl::expected<std::uint64_t, std::string_view> parse_decimal_u64(std::string_view text) {
    auto digits = decimal_digits(text);
    if (!digits) return tl::unexpected(digits.error());
    text = *digits;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return tl::unexpected(kTooLarge);
    }
    return value;
}

tl::expected<uint128, std::string_view> parse_decimal_u128(std::string_view text) {
    auto digits = decimal_digits(text);
    if (!digits) return tl::unexpected(digits.error());
    constexpr uint128 kMax = ~uint128{0};
    uint128 value = 0;
    for (char c : *digits) {
        const auto digit = static_cast<uint128>(c - '0');
        if (value > (kMax - digit) / 10) return tl::unexpected(kTooLarge);
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace rerazuder::platform
