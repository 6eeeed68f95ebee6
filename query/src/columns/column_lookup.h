#pragma once

// Two helpers of statement rewriting: finding a table column's definition by
// its exact name, and the bytes a set of decoded columns occupies, which the
// rewriting compares with the statement's byte limit.

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "core/include/values.h"
#include "core/include/schema.h"

namespace rerazuder::query {

// The next definition in `rest` named exactly `name` (bytes compared, no
// case folding or unquoting), with `rest` moved past it; nullptr with `rest`
// emptied when none is left.
const core::ColumnDef* find_next_named(std::span<const core::ColumnDef>& rest, std::string_view name);

// Lengths, not capacities: 8 bytes a value for Int64 and Float64, 1 for Bool,
// 4 an offset plus the value bytes for Bytes, and the validity bytes of each.
// Saturates at the largest u64 rather than wrapping.
uint64_t native_columns_footprint(std::span<const std::pair<uint16_t, core::NativeColumn>> columns);

// The footprint's two pieces: one column's bytes, and the total grown by
// them, which stops at the largest u64. Apart so that the saturation can be
// shown without columns of 2^64 bytes.
uint64_t native_column_footprint(const core::NativeColumn& column);
uint64_t add_to_footprint(uint64_t total, uint64_t column_bytes);

}  // namespace rerazuder::query
