#pragma once

// Unsigned decimal numbers as the engine's small text files write them.

#include <cstdint>
#include <string_view>

#include "platform/src/binary_codec.h"
#include "platform/src/expected.h"

namespace rerazuder::platform {

// `text` whole as an unsigned 64-bit number: decimal digits with an optional
// leading "+". The refusal is the reason as a fixed text: "cannot parse
// integer from empty string", "invalid digit found in string" or "number too
// large to fit in target type".
tl::expected<std::uint64_t, std::string_view> parse_decimal_u64(std::string_view text);
// The same for an unsigned 128-bit number (run ids).
tl::expected<uint128, std::string_view> parse_decimal_u128(std::string_view text);

}  // namespace rerazuder::platform
