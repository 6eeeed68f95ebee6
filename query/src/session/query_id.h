#pragma once

// The 128-bit identity of a registered SQL statement and its text form.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/include/errors.h"

namespace rerazuder::query {

using QueryId = std::array<std::uint8_t, 16>;

// 32 lower-case hexadecimal digits, two per byte, first byte first.
std::string query_id_to_string(const QueryId& id);

// Exactly 32 ASCII hexadecimal digits, either case; InvalidArgument
// "query id must be exactly 32 hexadecimal characters" otherwise.
core::Result<QueryId> parse_query_id(std::string_view text);

// 16 bytes from the operating system's generator, used as they come; Other
// "query id randomness failed: {}" when the generator fails.
core::Result<QueryId> random_query_id();

}  // namespace rerazuder::query
