#pragma once

// The shortest digits that read back as a float widened to double, found
// from the float's 24-bit significand in exact integer arithmetic.
//
// A widened float is m * 2^e with m below 2^24. Scaled by the power of ten
// 10^s that puts it in [10^16, 2 * 10^17), it is (m * 5^s) / 2^t: one
// product of at most 88 bits, exact, whose whole part I and t-bit fraction
// are a shift and a mask apart. The double's rounding interval around it
// is half a double unit either way (a quarter below when m is 2^23, the
// bottom of a binade), 0.55 to 11 units of I's last digit: its ends are
// found exactly from a per-exponent table, and the shortest digits are
// the nearest multiple of the largest power of ten the interval holds
// (ties to even), the same digits as the general shortest-digits search
// gives the double, without its wide multiplication and its removal of
// trailing zeros. A float outside the table's binades is left to that
// general search.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rerazuder::platform::json {

// Shortest digits: the significand without trailing zeros, and the
// decimal exponent of its last digit.
struct ShortestDigits {
    uint64_t significand = 0;
    int exponent = 0;
};

namespace widened_float {

// The binades taken, by the exponent of their lowest power of two: 2^-36
// (about 1.5e-11) up to below 2^11, so that I stays whole (t >= 0) and 5^s
// fits 64 bits; an embedding's components lie well inside.
inline constexpr int kLowestBinade = -36;
inline constexpr int kHighestBinade = 10;

struct Binade {
    uint64_t power_of_five = 0;  // 5^s
    int fraction_bits = 0;       // t
    int scale = 0;               // s
    // Half a double unit, 2 * 5^s in units of 2^-(t + 31), split into
    // whole units of I's last digit and the rest; and the same for the
    // quarter unit below the bottom of a binade.
    uint64_t half_units = 0;
    uint64_t half_rest = 0;
    uint64_t quarter_units = 0;
    uint64_t quarter_rest = 0;
};

inline constexpr auto kBinades = [] {
    std::array<Binade, kHighestBinade - kLowestBinade + 1> out{};
    for (int binade = kLowestBinade; binade <= kHighestBinade; ++binade) {
        // floor(binade * log10(2)), exact over this range.
        const int decimal = (binade * 78913) >> 18;
        Binade& b = out[static_cast<std::size_t>(binade - kLowestBinade)];
        b.scale = 16 - decimal;
        b.fraction_bits = 23 - binade - b.scale;
        uint64_t power = 1;
        for (int i = 0; i < b.scale; ++i) power *= 5;
        b.power_of_five = power;
        const int shift = b.fraction_bits + 31;
        const unsigned __int128 half = static_cast<unsigned __int128>(power) << 1;
        const unsigned __int128 unit_mask = (static_cast<unsigned __int128>(1) << shift) - 1;
        b.half_units = static_cast<uint64_t>(half >> shift);
        b.half_rest = static_cast<uint64_t>(half & unit_mask);
        b.quarter_units = static_cast<uint64_t>((half >> 1) >> shift);
        b.quarter_rest = static_cast<uint64_t>((half >> 1) & unit_mask);
    }
    return out;
}();

// The scaled value to the nearest multiple of 10^p, `quotient` being I's
// by 10^p and `twice_below` twice what lies above it (in units of 2^-t),
// `power_scaled` 10^p in those units; ties to even; then into [low, high],
// the multiples the interval holds at that power.
template <class Wide>
[[gnu::always_inline]] inline uint64_t nearest_within(uint64_t quotient, Wide twice_below, Wide power_scaled,
                                                      uint64_t low, uint64_t high) {
    const bool up = twice_below > power_scaled || (twice_below == power_scaled && (quotient & 1) != 0);
    const uint64_t nearest = quotient + static_cast<uint64_t>(up);
    return nearest > high ? high : (nearest < low ? low : nearest);
}

}  // namespace widened_float

// The shortest digits of `value` widened to double, exactly as the general
// search finds them for that double; false, with `out` untouched, for a
// zero, a non-finite value or one outside the table's binades.
[[gnu::always_inline]] inline bool widened_float_digits(float value, ShortestDigits& out) {
    using namespace widened_float;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int binade = static_cast<int>((bits >> 23) & 0xFF) - 127;
    if (binade < kLowestBinade || binade > kHighestBinade) return false;
    const uint64_t m = (bits & 0x7FFFFF) | 0x800000;
    const Binade& b = kBinades[static_cast<std::size_t>(binade - kLowestBinade)];
    const int t = b.fraction_bits;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(m) * b.power_of_five;
    const auto whole = static_cast<uint64_t>(scaled >> t);
    const uint64_t fraction = static_cast<uint64_t>(scaled) & ((uint64_t{1} << t) - 1);
    // The interval's ends in I's units, rounded inwards: [low, high].
    const uint64_t below = fraction << 31;
    const uint64_t unit = uint64_t{1} << (t + 31);
    const uint64_t high = whole + b.half_units + static_cast<uint64_t>(below + b.half_rest >= unit);
    const bool bottom = m == 0x800000;
    const uint64_t low_units = bottom ? b.quarter_units : b.half_units;
    const uint64_t low_rest = bottom ? b.quarter_rest : b.half_rest;
    const uint64_t low = whole - low_units + static_cast<uint64_t>(low_rest < below);
    const uint64_t high10 = high / 10;
    const uint64_t low10 = (low + 9) / 10;
    const uint64_t high100 = high / 100;
    const uint64_t low100 = (low + 99) / 100;
    if (high100 / 10 * 10 >= low100) [[unlikely]] {
        // Three digits or more fewer: a short decimal, or close to one.
        uint64_t high_p = high100;
        uint64_t low_p = low100;
        uint64_t power = 100;
        int p = 2;
        while (high_p / 10 * 10 >= low_p) {
            high_p /= 10;
            low_p = (low_p + 9) / 10;
            power *= 10;
            ++p;
        }
        const uint64_t quotient = whole / power;
        const uint64_t rest = whole - quotient * power;
        const unsigned __int128 twice_below = ((static_cast<unsigned __int128>(rest) << t) + fraction) << 1;
        out.significand = nearest_within(quotient, twice_below, static_cast<unsigned __int128>(power) << t, low_p,
                                         high_p);
        out.exponent = p - b.scale;
        return true;
    }
    // One digit fewer when a multiple of ten lies in [low, high], two when
    // a multiple of a hundred does: chosen without a branch.
    const bool tens = high10 * 10 >= low;
    const bool hundreds = high100 * 100 >= low;
    const uint64_t power = hundreds ? 100 : (tens ? 10 : 1);
    const uint64_t high_p = hundreds ? high100 : (tens ? high10 : high);
    const uint64_t low_p = hundreds ? low100 : (tens ? low10 : low);
    const uint64_t quotient = hundreds ? whole / 100 : (tens ? whole / 10 : whole);
    const uint64_t rest = whole - quotient * power;
    // rest < 100 and t <= 32: both sides fit 64 bits.
    const uint64_t twice_below = ((rest << t) + fraction) << 1;
    out.significand = nearest_within(quotient, twice_below, power << t, low_p, high_p);
    out.exponent = static_cast<int>(hundreds) + static_cast<int>(tens) - b.scale;
    return true;
}

}  // namespace rerazuder::platform::json
