#pragma once

// The search a frozen layer's row ids and a key order's keys share: both are
// sorted arrays whose values are mostly dense between their ends, so a guess
// by interpolation usually answers at its first probe.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace rerazuder::core {

// The index of the first of `n` ascending values (`value_at(i)`, unsigned
// order) that is at least `target`, or `n` when none is. Starts where the
// target would sit if the values were dense between the ends and gallops
// from there: never worse than a few times a binary search. The distances
// are unsigned and multiplied in 128 bits, so values far apart cannot
// overflow.
template <class ValueAt>
std::size_t interpolated_lower_bound(std::size_t n, uint64_t target, ValueAt value_at) {
    if (n == 0 || value_at(std::size_t{0}) >= target) return 0;
    if (value_at(n - 1) < target) return n;
    // Now value 0 is below the target and value n - 1 is not, so the guess
    // lies below n.
    const uint64_t low = value_at(std::size_t{0});
    const uint64_t high = value_at(n - 1);
    const auto offset = static_cast<unsigned __int128>(target - low);
    const auto guess = static_cast<std::size_t>(offset * (n - 1) / (high - low));
    const auto below = [&](std::size_t i) { return value_at(i) < target; };
    // The answer lies in (lo, hi]: value lo is below the target, value hi not.
    std::size_t lo = 0;
    std::size_t hi = n - 1;
    std::size_t step = 1;
    if (below(guess)) {
        lo = guess;
        while (lo + step < n - 1 && below(lo + step)) {
            lo += step;
            step *= 2;
        }
        hi = std::min(n - 1, lo + step);
    } else {
        hi = guess;
        while (hi >= step && !below(hi - step)) {
            hi -= step;
            step *= 2;
        }
        lo = hi >= step ? hi - step : 0;
    }
    // Binary search of (lo, hi).
    std::size_t first = lo + 1;
    std::size_t count = hi - first;
    while (count > 0) {
        const std::size_t half = count / 2;
        if (below(first + half)) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

}  // namespace rerazuder::core
