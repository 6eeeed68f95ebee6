#pragma once

// What one change-capture request may read and hold, and the byte estimates
// its retained-bytes limits are charged with. Every sum stops at the largest
// u64 instead of wrapping.

#include <cstdint>
#include <vector>

#include "core/src/row.h"

namespace rerazuder::core {

inline constexpr std::uint64_t kCdcLogRecordLimit = 1'000'000;
inline constexpr std::uint64_t kCdcLogByteLimit = 268'435'456;
// One encoded row list (a put or a spilled chunk) or one before-image.
inline constexpr std::uint64_t kCdcEncodedRowsLimit = 33'554'432;
inline constexpr std::uint64_t kCdcBeforeImageRowLimit = 1'000'000;
inline constexpr std::uint64_t kCdcDecodedRowLimit = 1'000'000;
inline constexpr std::uint64_t kCdcRetainedByteLimit = 268'435'456;
inline constexpr std::uint64_t kCdcEventLimit = 100'000;

inline constexpr std::uint64_t kCdcTruncateEstimate = 512;

// A held before-image: the row's estimate plus 96.
std::uint64_t before_image_estimate(const Row& row);
// A list of rows in an event: 512 per row, plus 72 per unit of its cells (a
// byte of bytes or JSON, a vector component, else one per cell).
std::uint64_t event_rows_estimate(const std::vector<Row>& rows);

}  // namespace rerazuder::core
