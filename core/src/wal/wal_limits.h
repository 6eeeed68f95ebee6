#pragma once

// The fixed sizes and limits of the log's files, shared by writers and
// readers so that a writer never produces what its reader refuses.

#include <cstdint>

namespace rerazuder::core {

inline constexpr uint64_t kSegmentHeaderSize = 62;
inline constexpr uint64_t kFrameHeaderSize = 24;
// The largest frame payload a reader accepts (and so a writer produces).
inline constexpr uint64_t kMaxFramePayload = 67'108'864;
inline constexpr uint64_t kFrameTagSize = 16;
inline constexpr uint16_t kSegmentVersion = 4;
inline constexpr uint64_t kFrameCounterLimit = uint64_t{1} << 32;

// Recovery budgets: what one plan may read and hold in memory.
inline constexpr uint64_t kRecoveryByteBudget = 536'870'912;
inline constexpr uint64_t kRecoveryRecordBudget = 1'000'000;

// The active segment is closed and a new one started at the next sync once
// it holds this many bytes or frames, so that a sync's cost and the size of
// any one segment stay bounded however long the log stays open. Several
// full segments fit the recovery budgets, leaving room for reclaim to run.
inline constexpr uint64_t kDefaultRotateBytes = 64ull << 20;
inline constexpr uint64_t kDefaultRotateFrames = 131'072;

}  // namespace rerazuder::core
