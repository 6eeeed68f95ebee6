#pragma once

// The piecewise-linear learned index over sorted keys: every build key lies
// within epsilon of the position its segment predicts. Runs store one over
// their row ids; the learned-range index reuses the same model and encoding.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/include/codec.h"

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

// The model built a point at a time, points (key, position) in
// non-decreasing key order: a run's row ids are handed over as they are
// read, never held as a list of points. A segment closes at the first point
// its cone cannot keep, which then opens the next.
class PgmBuilder {
public:
    explicit PgmBuilder(uint64_t epsilon) { model_.epsilon = epsilon; }

    void add(uint64_t key, uint64_t position);
    // The model of the points added; the builder is spent.
    PgmModel finish();

private:
    PgmModel model_;
    // The open segment's first point, and how many points it holds (0 when
    // none is open); past its second point, the slopes that keep them all.
    uint64_t first_key_ = 0;
    uint64_t first_position_ = 0;
    std::size_t held_ = 0;
    double hi_ = 0;
    double lo_ = 0;
};

// Points are (key, position) in non-decreasing key order.
PgmModel pgm_build(std::span<const std::pair<uint64_t, uint64_t>> points, uint64_t epsilon);
// Segment count u64, each segment's key, slope and intercept, then epsilon:
// 24 * segments + 16 bytes.
std::vector<uint8_t> pgm_serialize(const PgmModel& model);
platform::CodecResult<PgmModel> pgm_deserialize(platform::BinaryReader& in);

}  // namespace rerazuder::core
