#pragma once

// The persisted snapshot of one column's learned-range index: its sorted
// 64-bit keys, the row id of each key, and the learned model over
// (key, position in keys). Stored as the payload of a global index record.

#include <cstdint>
#include <vector>

#include <span>

#include "core/src/error.h"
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
// Consumes the payload exactly and checks what the lookups rely on: as many
// row ids as keys, keys ascending, segments ascending by first key. A defect
// is InvalidArgument; counts are checked against the bytes there.
Result<ColumnLearnedRangeSnapshot> decode_learned_range_snapshot(std::span<const uint8_t> payload);

}  // namespace rerazuder::core
