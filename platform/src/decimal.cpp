#include "platform/src/decimal.h"

#include <algorithm>
#include <charconv>

namespace rerazuder::platform {

tl::expected<std::uint64_t, std::string_view> parse_decimal_u64(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return tl::unexpected(std::string_view("cannot parse integer from empty string"));
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return tl::unexpected(std::string_view("invalid digit found in string"));
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return tl::unexpected(std::string_view("number too large to fit in target type"));
    }
    return value;
}

}  // namespace rerazuder::platform
