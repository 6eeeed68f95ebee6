#pragma once

// The search a frozen layer's row ids and a key order's keys share: both are
// sorted arrays whose values are mostly dense between their ends, so a guess
// by interpolation usually answers at its first probe.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace rerazuder::core {

// The index of the first of `n` ascending values (`value_at(i)`, unsigned
// order) that is at least `target`, searched forward from `from`, whose
// value is below the target: steps double until one passes it, then a
// binary search of the last step. A read that moves a little at a time pays
// in proportion to how far it moves, not to `n`.
template <class ValueAt>
std::size_t galloping_lower_bound(std::size_t n, std::size_t from, uint64_t target, ValueAt value_at) {
    // Value lo is below the target; the answer lies in (lo, hi].
    std::size_t lo = from;
    std::size_t step = 1;
    while (lo + step < n && value_at(lo + step) < target) {
        lo += step;
        step *= 2;
    }
    std::size_t first = lo + 1;
    std::size_t count = std::min(n, lo + step) - first;
    while (count > 0) {
        const std::size_t half = count / 2;
        if (value_at(first + half) < target) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

// The index of the first of `n` ascending values (`value_at(i)`, unsigned
// order) that is at least `target`, or `n` when none is. Starts where the
// target would sit if the values were dense between the ends and gallops
// from there: never worse than a few times a binary search. The distances
// are unsigned and multiplied in 128 bits where 64 could overflow, so values
// far apart cannot.
template <class ValueAt>
std::size_t interpolated_lower_bound(std::size_t n, uint64_t target, ValueAt value_at) {
    if (n == 0 || value_at(std::size_t{0}) >= target) return 0;
    if (value_at(n - 1) < target) return n;
    // Now value 0 is below the target and value n - 1 is not, so the guess
    // lies below n.
    const uint64_t low = value_at(std::size_t{0});
    const uint64_t high = value_at(n - 1);
    const uint64_t offset = target - low;
    const uint64_t width = high - low;
    // Values one apart from end to end (a layer of fresh rows) put the
    // target at its offset; otherwise the product is taken in 128 bits only
    // when 64 would overflow.
    std::size_t guess;
    if (width == n - 1) {
        guess = static_cast<std::size_t>(offset);
    } else if (offset <= UINT64_MAX / (n - 1)) {
        guess = static_cast<std::size_t>(offset * (n - 1) / width);
    } else {
        guess = static_cast<std::size_t>(static_cast<unsigned __int128>(offset) * (n - 1) / width);
    }
    if (value_at(guess) < target) return galloping_lower_bound(n, guess, target, value_at);
    // A hit whose neighbour below is under the target is the answer itself
    // (value 0 is below it, so the guess is above 0).
    if (value_at(guess - 1) < target) return guess;
    // Backwards from the guess: the answer lies in (lo, hi], value lo below
    // the target, value hi not. Value 0 is below it, so hi stays above 0.
    std::size_t hi = guess;
    std::size_t step = 1;
    while (hi >= step && !(value_at(hi - step) < target)) {
        hi -= step;
        step *= 2;
    }
    const std::size_t lo = hi >= step ? hi - step : 0;
    return galloping_lower_bound(hi + 1, lo, target, value_at);
}

}  // namespace rerazuder::core
