#pragma once

// A uuid written as text: 32 hexadecimal digits, or 36 characters with
// hyphens at the 8-4-4-4-12 places, in either letter case. Values reach a
// uuid column as text from JSON and SQL alike; this is the one reading of it.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/src/value.h"

namespace rerazuder::core {

// The value of one hexadecimal digit in either case; -1 for any other
// character.
[[nodiscard]] int hex_digit_value(char c);

// The 16 bytes the text spells, or nothing when it is no uuid text.
[[nodiscard]] std::optional<Uuid> uuid_from_text(std::string_view text);
[[nodiscard]] std::optional<Uuid> uuid_from_text(std::span<const uint8_t> bytes);

}  // namespace rerazuder::core
