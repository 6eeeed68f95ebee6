#pragma once

// The estimated in-memory size of a row, the one measure behind the sizing
// decisions of commits and change capture: 32 for the row plus, per cell, a
// fixed size by kind or the length of its bytes, text or vector. Sums
// saturate at the largest u64 instead of wrapping.

#include <cstdint>
#include <ranges>

#include "core/src/saturating.h"
#include "core/src/value.h"

namespace rerazuder::core {

// Null and Bool 1; Int64 and Float64 8; Decimal and Uuid 16; Interval 20;
// Bytes and Json their length + 16; Embedding 4 per component + 16;
// GeneratedEmbedding 4 per component + its four metadata texts + 64.
std::uint64_t estimate_value_bytes(const Value& value);

// 32 plus the size of every value the range yields.
template <std::ranges::input_range Values>
std::uint64_t estimate_row_bytes(Values&& values) {
    std::uint64_t bytes = 32;
    for (const Value& value : values) bytes = saturating_add_u64(bytes, estimate_value_bytes(value));
    return bytes;
}

}  // namespace rerazuder::core
