#pragma once

// The persisted snapshot of one column's learned-range index: its sorted
// 64-bit keys, the row id of each key, and the learned model over
// (key, position in keys). Stored as the payload of a global index record.

#include <cstdint>
#include <vector>

#include "core/src/sorted_run/pgm_model.h"

namespace rerazuder::core {

inline constexpr uint8_t kLearnedRangeRecordKind = 10;

struct ColumnLearnedRangeSnapshot {
    std::vector<uint64_t> keys;
    std::vector<uint64_t> row_ids;
    PgmModel model;

    bool operator==(const ColumnLearnedRangeSnapshot&) const = default;
};

// 32 + 8 per key + 8 per row id + 24 per model segment.
uint64_t encoded_learned_range_snapshot_len(const ColumnLearnedRangeSnapshot& snapshot);
// Keys, row ids, then the model in its own encoding; buffer sized exactly.
std::vector<uint8_t> encode_learned_range_snapshot(const ColumnLearnedRangeSnapshot& snapshot);

}  // namespace rerazuder::core
