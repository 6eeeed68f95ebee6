#pragma once

// The piecewise-linear learned index over sorted keys: every build key lies
// within epsilon of the position its segment predicts. Runs store one over
// their row ids; the learned-range index reuses the same model and encoding.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/src/binary_codec.h"

namespace rerazuder::core {

struct PgmSegment {
    uint64_t first_key = 0;
    double slope = 0;
    double intercept = 0;

    bool operator==(const PgmSegment&) const = default;
};

struct PgmModel {
    std::vector<PgmSegment> segments;
    uint64_t epsilon = 0;

    bool operator==(const PgmModel&) const = default;

    // The position predicted for `key`, or nothing for a model without segments.
    std::optional<uint64_t> predict(uint64_t key) const;
};

// Points are (key, position) in non-decreasing key order.
PgmModel pgm_build(std::span<const std::pair<uint64_t, uint64_t>> points, uint64_t epsilon);
// Segment count u64, each segment's key, slope and intercept, then epsilon:
// 24 * segments + 16 bytes.
std::vector<uint8_t> pgm_serialize(const PgmModel& model);
platform::CodecResult<PgmModel> pgm_deserialize(platform::BinaryReader& in);

}  // namespace rerazuder::core
