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

// A fresh id: a keyed permutation of a per-process counter, so no two ids
// this process draws are equal and none can be told from the ids before it
// without the key, which the operating system's generator gives once, at the
// first draw. Other "query id randomness failed: {}" while the generator
// fails (a later draw tries again).
core::Result<QueryId> random_query_id();

}  // namespace rerazuder::query
