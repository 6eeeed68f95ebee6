#pragma once

// Generic JSON values given to the SQL layer: documents of the JSON
// functions, the argument object of CALL, the payload of a Json cell and
// set-member literals of DML. One whole document, nested at most 127 levels,
// followed only by white space. A number is unsigned when it is a
// non-negative integer that fits 64 bits, signed when a negative one that
// fits, a double otherwise; a key repeated in one object keeps its first
// place and its last value. Errors end with " at line L column C".

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/include/expected.h"
#include "platform/include/json.h"

namespace rerazuder::query {

tl::expected<platform::json::JsonValue, std::string> parse_json_value(std::string_view text);

// From raw bytes: every string must be valid UTF-8 ("invalid unicode code
// point").
tl::expected<platform::json::JsonValue, std::string> parse_json_value_bytes(std::span<const std::uint8_t> bytes);

// An array of any values; the caller checks what its elements may be.
tl::expected<std::vector<platform::json::JsonValue>, std::string> parse_json_value_list_bytes(
    std::span<const std::uint8_t> bytes);

}  // namespace rerazuder::query
