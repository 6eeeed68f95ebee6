#pragma once

// The shortest digits that read back as a float widened to double, found
// from the float's 24-bit significand in exact integer arithmetic.
//
// A widened float is m * 2^e with m below 2^24. Scaled by the power of ten
// 10^s that puts it in [10^16, 2 * 10^17), it is I + f, I whole and f a
// fraction of 30 bits: m times a per-binade multiplier M = 5^s * 2^(30 - t)
// (the value being m * 5^s / 2^t) is (I + f) * 2^30 exactly, one product of
// at most 88 bits. The same M is half a double unit in units of 2^-60 of
// I, so the double's rounding interval, closed since a widened float's
// double significand is even, has its ends at I plus the whole parts of
// (f * 2^60 + M) / 2^60 above and of (M - f * 2^60) / 2^60 below: 1 to 11
// units above and 0 to 11 below, never whole (so rounding them is exact). The shortest
// digits are the nearest multiple of the largest power of ten the interval
// holds (ties to even), the same digits as the general shortest-digits
// search gives the double, found from I's last three digits alone: whether
// a multiple of 10 or 100 lies within the interval, and which one is the
// nearest, are questions about numbers below a thousand.
//
// Left to that general search: a float outside the table's binades, the
// bottom of a binade (whose interval is narrower below, by a quarter unit
// that M does not give exactly), and a float whose interval holds a
// multiple of a thousand (a short decimal or close to one).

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

// The binades taken, by the exponent of their lowest power of two: 2^-34
// (about 5.8e-11) up to below 2^11, so that I stays whole (t <= 30) and M
// fits 64 bits; an embedding's components lie well inside.
inline constexpr int kLowestBinade = -34;
inline constexpr int kHighestBinade = 10;

inline constexpr uint64_t kTenTo16 = 10000000000000000ULL;
inline constexpr uint64_t kTenTo17 = 100000000000000000ULL;

struct Binade {
    uint64_t multiplier = 0;  // M
    int scale = 0;            // s
};

inline constexpr auto kBinades = [] {
    std::array<Binade, kHighestBinade - kLowestBinade + 1> out{};
    for (int binade = kLowestBinade; binade <= kHighestBinade; ++binade) {
        // floor(binade * log10(2)), exact over this range.
        const int decimal = (binade * 78913) >> 18;
        Binade& b = out[static_cast<std::size_t>(binade - kLowestBinade)];
        b.scale = 16 - decimal;
        const int fraction_bits = 23 - binade - b.scale;
        uint64_t power = 1;
        for (int i = 0; i < b.scale; ++i) power *= 5;
        b.multiplier = power << (30 - fraction_bits);
    }
    return out;
}();

}  // namespace widened_float

// A widened float's shortest digits as the general search finds them for
// its double, kept whole: `digits` is those digits followed by `dropped`
// zeros (0 to 2), in [10^16, 2 * 10^17), and the value is digits * 10^-scale.
struct WidenedDigits {
    uint64_t digits = 0;
    int dropped = 0;
    int scale = 0;
};

// `value`'s digits into `out`; false, with `out` untouched, for a zero, a
// non-finite value or any the general search is left (above).
[[gnu::always_inline]] inline bool widened_float_digits(float value, WidenedDigits& out) {
    using namespace widened_float;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t mantissa = bits & 0x7FFFFF;
    const uint32_t index = ((bits >> 23) & 0xFF) - static_cast<uint32_t>(127 + kLowestBinade);
    if (index >= kBinades.size() || mantissa == 0) return false;
    const Binade& b = kBinades[index];
    const unsigned __int128 product = static_cast<unsigned __int128>(mantissa | 0x800000) * b.multiplier;
    const auto whole = static_cast<uint64_t>(product >> 30);
    const auto fraction = static_cast<uint64_t>(product) & ((uint64_t{1} << 30) - 1);
    // The interval is [whole - below, whole + above].
    const auto above = static_cast<uint32_t>(((fraction << 30) + b.multiplier) >> 60);
    const auto below = static_cast<uint32_t>((b.multiplier - (fraction << 30)) >> 60);
    const auto last3 = static_cast<uint32_t>(whole % 1000);
    if (last3 <= below || 1000 - last3 <= above) [[unlikely]] return false;
    // Whether a multiple of 100, or of 10, lies within, and the nearest
    // multiple of each, all without a branch: which way each goes is as
    // good as random from one float to the next. In I's last three digits,
    // the interval is [lowest + 1, highest], below 1000; it holds at most
    // one multiple of 100. The nearest multiple of 10 (or whole number) is
    // the one below when I + f is below half way, or at it with that
    // multiple even; the interval reaches as far either way within a unit,
    // so the nearest is always within (as every float the table takes
    // bears out). Divisions by multiplications exact below 1000.
    const uint32_t lowest = last3 - below - 1;
    const uint32_t highest = last3 + above;
    const uint32_t highest100 = (highest * 5243) >> 19;
    const bool hundreds = highest100 != (lowest * 5243) >> 19;
    const bool tens = (highest * 205) >> 11 != (lowest * 205) >> 11;
    const uint32_t tens_below = (last3 * 205) >> 11;
    const uint32_t past_tens = last3 - tens_below * 10;
    const uint32_t up_tens = static_cast<uint32_t>(
        (static_cast<uint64_t>(past_tens) << 30) + fraction + (tens_below & 1) > (uint64_t{5} << 30));
    const uint32_t up_one = static_cast<uint32_t>(fraction + (last3 & 1) > (uint64_t{1} << 29));
    // Chosen by masks, which the compiler keeps as they are.
    const uint32_t one = last3 + up_one;
    const uint32_t ten = ((tens_below + up_tens) * 10 - one) & (0u - static_cast<uint32_t>(tens));
    const uint32_t hundred = (highest100 * 100 - one - ten) & (0u - static_cast<uint32_t>(hundreds));
    const uint32_t nearest = one + ten + hundred;
    const uint32_t dropped = static_cast<uint32_t>(hundreds) + static_cast<uint32_t>(tens);
    out.digits = whole - last3 + nearest;
    out.dropped = static_cast<int>(dropped);
    out.scale = b.scale;
    return true;
}

// The same digits as significand and exponent.
inline ShortestDigits shortest_of(const WidenedDigits& found) {
    const uint64_t significand =
        found.dropped == 2 ? found.digits / 100 : (found.dropped == 1 ? found.digits / 10 : found.digits);
    return ShortestDigits{significand, found.dropped - found.scale};
}

}  // namespace rerazuder::platform::json
