#pragma once

// One aggregate of one column: the function asked for and the answer.

#include <cstdint>

#include "platform/include/codec.h"

namespace rerazuder::core {

// The byte values are the kit's order.
enum class AggregateFunction : uint8_t { Count = 0, Sum = 1, Min = 2, Max = 3, Avg = 4 };

// A sum of integers is exact whatever its size: IntSum holds it in 128 bits
// with the number of values summed, and never overflows (2^64 values of
// 2^63 each still fit).
struct AggregateValue {
    enum class Kind : uint8_t { Count, Int, Float, Null, IntSum };

    Kind kind = Kind::Null;
    uint64_t count = 0;
    int64_t int_value = 0;
    double float_value = 0;
    platform::int128 int_sum = 0;

    static AggregateValue of_count(uint64_t n) { return {Kind::Count, n, 0, 0, 0}; }
    static AggregateValue of_int(int64_t v) { return {Kind::Int, 0, v, 0, 0}; }
    static AggregateValue of_float(double v) { return {Kind::Float, 0, 0, v, 0}; }
    static AggregateValue of_int_sum(platform::int128 sum, uint64_t values) {
        return {Kind::IntSum, values, 0, 0, sum};
    }
    static AggregateValue null() { return {}; }

    bool operator==(const AggregateValue&) const = default;
};

}  // namespace rerazuder::core
