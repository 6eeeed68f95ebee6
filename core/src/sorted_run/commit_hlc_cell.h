#pragma once

// The cells of a run's commit timestamp column. A cell counts only when it is
// Bytes of exactly 16 bytes: physical micros u64, logical u32, node
// tie-breaker u32, little-endian; any other cell reads as no timestamp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/columnar/native_column.h"
#include "core/src/sorted_run/kept_page.h"
#include "core/src/value.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

// The cell bytes the writer stores for a commit timestamp.
std::vector<uint8_t> hlc_cell_bytes(const types::HlcTimestamp& t);

std::optional<types::HlcTimestamp> hlc_from_cell(const std::optional<Value>& cell);
// A cell's bytes read as a timestamp.
std::optional<types::HlcTimestamp> hlc_from_bytes(std::span<const uint8_t> bytes);
std::optional<types::HlcTimestamp> hlc_from_value(const Value& value);

// The cells of a decoded Bytes column read as commit timestamps, one per row.
std::vector<std::optional<types::HlcTimestamp>> hlcs_of(const NativeColumn& column);
// The one cell `row` of that column, as hlcs_of reads it, without copying it
// out as a value; none past the end.
std::optional<types::HlcTimestamp> hlc_at(const NativeColumn& column, std::size_t row);
// The same for a run's kept page at the page's row `row` (none for a row it
// does not hold): its bitmap is read only when a row of the
// page is null.
std::optional<types::HlcTimestamp> hlc_at(const KeptPage& page, std::size_t row);

}  // namespace rerazuder::core
