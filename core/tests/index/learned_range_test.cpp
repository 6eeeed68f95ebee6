// The learned-range index: exact answers from bounds that a model only
// narrows (good, useless or wildly wrong models alike), the integer and float
// lookups with their edge values, and a snapshot reader that checks lengths
// and key order.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/index/learned_range/learned_range_lookup.h"
#include "core/src/index/learned_range/learned_range_snapshot.h"
#include "core/src/table/run_range_indexes.h"

namespace rerazuder::core {
namespace {

// Row id i + 100 for the i-th value, sorted by key, the model fitted over
// (key, position).
template <class Value, class ToKey>
ColumnLearnedRangeSnapshot model_over(const std::vector<Value>& values, ToKey to_key, uint64_t epsilon = 4) {
    // Pairs are passed on in the order of the values, and build_learned_range does the sorting.
    // For 7, -5, 0 the ids are 100, 101, 102, and sorted by key they read 101, 102, 100.
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    for (std::size_t i = 0; i < values.size(); ++i) pairs.emplace_back(to_key(values[i]), i + 100);
    return build_learned_range(std::move(pairs), epsilon);
}

TEST(LearnedRangeTest, IntegerRangesOverMinusFiveZeroAndSeven) {
    const auto index = model_over(std::vector<int64_t>{7, -5, 0}, order_key_i64);
    struct Case {
        int64_t lo, hi;
        std::vector<uint64_t> rows;
    };
    // The full range returns 100, 101, 102 although the key order would be 101, 102, 100, so
    // answers come sorted by row id. A range whose low end lies above its high end, such as 8 to
    // 1, is empty and not an error.
    for (const Case& c : std::vector<Case>{{-5, 0, {101, 102}},
                                           {1, 6, {}},
                                           {8, 1, {}},
                                           {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                                            {100, 101, 102}},
                                           {7, 7, {100}}}) {
        SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi));
        EXPECT_EQ(learned_range_lookup(index, c.lo, c.hi), c.rows);
    }
    // A default snapshot has neither keys nor model segments, and the lookup has to cope with both
    // being empty.
    EXPECT_TRUE(learned_range_lookup(ColumnLearnedRangeSnapshot{}, -10, 10).empty());
}

TEST(LearnedRangeTest, FloatRangesHonourTheTotalOrderAndTheEndFlags) {
    const auto index = model_over(std::vector<double>{-0.0, 0.0, 1.0, 1.5, 2.0}, order_key_f64);
    struct Case {
        double lo;
        bool lo_in;
        double hi;
        bool hi_in;
        std::vector<uint64_t> rows;
    };
    // In the total order -0.0 lies below 0.0. That is why the closed range from -0.0 to -0.0 finds
    // only row 100, and why -1.0 up to an excluded 0.0 still finds it. Plain double comparison
    // would treat both zeros as equal.
    for (const Case& c : std::vector<Case>{{-0.0, true, -0.0, true, {100}},
                                           {1.5, false, 1.5, false, {}},
                                           {1.0, false, 2.0, true, {103, 104}},
                                           {2.0, true, 1.0, true, {}},
                                           {-1.0, true, 0.0, false, {100}}}) {
        EXPECT_EQ(learned_range_lookup_f64(index, c.lo, c.lo_in, c.hi, c.hi_in), c.rows)
            << c.lo << (c.lo_in ? "[" : "(") << c.hi << (c.hi_in ? "]" : ")");
    }
}

// The standard library's binary search over the same keys serves as the reference. The model may
// only suggest where to begin, so a bad one must not change any bound.
TEST(LearnedRangeTest, BoundsAreExactWhateverTheModelPredicts) {
    std::mt19937_64 rng(7);
    std::vector<int64_t> values;
    // 3000 draws over the 500 values from -250 to 249 give about six copies of each, so lower and
    // upper bounds of a stored key usually lie apart. The fixed seed keeps every run the same.
    for (int i = 0; i < 3000; ++i) values.push_back(static_cast<int64_t>(rng() % 500) - 250);
    ColumnLearnedRangeSnapshot good = model_over(values, order_key_i64, 2);
    ColumnLearnedRangeSnapshot zero = good;  // every position predicted as 0
    zero.model.segments = {{0, 0.0, 0.0}};
    ColumnLearnedRangeSnapshot huge = good;  // beyond 2^64: clamped, then corrected
    huge.model.segments = {{0, 0.0, 1e30}};
    ColumnLearnedRangeSnapshot none = good;
    // Leaves no segment to predict from, so the bounds have to come from the keys alone.
    none.model.segments.clear();
    for (const auto* index : {&good, &zero, &huge, &none}) {
        for (int trial = 0; trial < 200; ++trial) {
            // Probes run from -300 to 299 and so pass both ends of the stored values, where the
            // bounds are 0 and the number of keys.
            const uint64_t key = order_key_i64(static_cast<int64_t>(rng() % 600) - 300);
            const auto& keys = index->keys;
            EXPECT_EQ(learned_lower_bound(*index, key),
                      static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin()));
            EXPECT_EQ(learned_upper_bound(*index, key),
                      static_cast<std::size_t>(std::upper_bound(keys.begin(), keys.end(), key) - keys.begin()));
        }
    }
}

TEST(LearnedRangeTest, SnapshotsRoundTripBitForBitAndDefectsAreRefused) {
    // The value 9 occurs twice, so the round trip also shows that equal neighbouring keys are
    // accepted; only falling keys are refused.
    const auto index = model_over(std::vector<int64_t>{3, -1, 9, 9, 4}, order_key_i64);
    const std::vector<uint8_t> payload = encode_learned_range_snapshot(index);
    auto decoded = decode_learned_range_snapshot(payload);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, index);

    // Encodes the altered snapshot and reads it back, so the refusal is taken from the decoder.
    // Each altered copy below breaks one rule and leaves the rest as built.
    auto refused = [](const ColumnLearnedRangeSnapshot& s) {
        return !decode_learned_range_snapshot(encode_learned_range_snapshot(s)).has_value();
    };
    ColumnLearnedRangeSnapshot fewer_ids = index;
    fewer_ids.row_ids.pop_back();
    EXPECT_TRUE(refused(fewer_ids));
    ColumnLearnedRangeSnapshot unsorted = index;
    // The sorted keys stand for -1, 3, 4, 9, 9; swapping the ends puts a 9 first and the -1 last,
    // which breaks the order that the binary search needs.
    std::swap(unsorted.keys.front(), unsorted.keys.back());
    EXPECT_TRUE(refused(unsorted));
    ColumnLearnedRangeSnapshot segments = index;
    // The first fields go from 5 down to 1, so the segments are out of order although the keys
    // themselves are still sorted.
    segments.model.segments = {{5, 0, 0}, {1, 0, 0}};
    EXPECT_TRUE(refused(segments));

    std::vector<uint8_t> longer = payload;
    longer.push_back(0);
    EXPECT_FALSE(decode_learned_range_snapshot(longer));
    // Tries every shorter length, the empty payload included, so no cut may fall on a place where
    // the reader would accept a partial snapshot.
    for (std::size_t cut = 0; cut < payload.size(); ++cut) {
        EXPECT_FALSE(decode_learned_range_snapshot(std::span(payload).first(cut))) << cut;
    }
    // A count far beyond the bytes is an early end, not an allocation.
    std::vector<uint8_t> boastful = payload;
    boastful[7] = 0x7F;
    EXPECT_FALSE(decode_learned_range_snapshot(boastful));
}

}  // namespace
}  // namespace rerazuder::core
