#pragma once

// widened_float_digits for eight floats at once, in AVX-512 lanes of 64
// bits, with the decimal digits of each ready to store: the same
// arithmetic step for step, on a processor that has the instructions
// (AVX-512 F, DQ). Where scalar code divides a wide number by a constant
// (I by 1000, the digits by 10^16 and 10^8), the lanes take the quotient
// from a double, off by at most one, and put it right by the remainder.

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/src/json/widened_float_digits.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define RERAZUDER_WIDENED_FLOAT_LANES 1
#endif

namespace rerazuder::platform::json {

#if defined(RERAZUDER_WIDENED_FLOAT_LANES)

// The found digits of eight floats, lane by lane: `digits` and `dropped`
// as WidenedDigits has them; `lead` the first of seventeen digits (after
// the 1 of eighteen) and `high`, `low` the next sixteen as ASCII bytes, the
// first in the lowest byte. A lane outside `taken` is to be searched as
// widened_float_digits refuses it.
struct WidenedLanes {
    alignas(64) uint64_t digits[8];
    alignas(64) uint64_t dropped[8];
    alignas(64) uint64_t lead[8];
    alignas(64) uint64_t high[8];
    alignas(64) uint64_t low[8];
    uint8_t taken = 0;
};

bool widened_float_lanes_run_here();

#define RERAZUDER_LANES_TARGET __attribute__((target("avx512f,avx512dq")))

// GCC's AVX-512 intrinsics start from a vector they leave undefined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace widened_float {

// The binades' multipliers alone, in three registers' pairs' worth.
alignas(64) inline constexpr auto kMultipliers = [] {
    std::array<uint64_t, 48> out{};
    static_assert(kBinades.size() <= out.size());
    for (std::size_t i = 0; i < kBinades.size(); ++i) out[i] = kBinades[i].multiplier;
    return out;
}();

[[gnu::always_inline]] RERAZUDER_LANES_TARGET inline __m512i all(long long value) { return _mm512_set1_epi64(value); }

// x / divisor for x below 2^58 (`reciprocal` its reciprocal), with the
// remainder: from the double's quotient, then one step either way.
[[gnu::always_inline]] RERAZUDER_LANES_TARGET inline __m512i divided(__m512i x, uint64_t divisor, double reciprocal,
                                                                    __m512i& remainder) {
    const __m512i by = _mm512_set1_epi64(static_cast<long long>(divisor));
    __m512i quotient = _mm512_cvttpd_epu64(_mm512_mul_pd(_mm512_cvtepu64_pd(x), _mm512_set1_pd(reciprocal)));
    __m512i rest = _mm512_sub_epi64(x, _mm512_mullo_epi64(quotient, by));
    const __mmask8 under = _mm512_cmplt_epi64_mask(rest, _mm512_setzero_si512());
    rest = _mm512_mask_add_epi64(rest, under, rest, by);
    quotient = _mm512_mask_sub_epi64(quotient, under, quotient, _mm512_set1_epi64(1));
    const __mmask8 over = _mm512_cmpge_epi64_mask(rest, by);
    rest = _mm512_mask_sub_epi64(rest, over, rest, by);
    quotient = _mm512_mask_add_epi64(quotient, over, quotient, _mm512_set1_epi64(1));
    remainder = rest;
    return quotient;
}

// x / divisor for x below 2^32 through `multiplier` and `shift`, exact
// over the values given.
[[gnu::always_inline]] RERAZUDER_LANES_TARGET inline __m512i small_divided(__m512i x, uint32_t multiplier, int shift) {
    return _mm512_srli_epi64(_mm512_mul_epu32(x, _mm512_set1_epi64(multiplier)), static_cast<unsigned>(shift));
}

// The eight decimal digits of each lane (below 10^8) as ASCII bytes, as
// eight_digit_bytes writes them.
[[gnu::always_inline]] RERAZUDER_LANES_TARGET inline __m512i eight_digit_lanes(__m512i value) {
    const __m512i upper = small_divided(value, 0xD1B71759u, 45);
    const __m512i lower = _mm512_sub_epi64(value, _mm512_mul_epu32(upper, _mm512_set1_epi64(10000)));
    const __m512i halves = _mm512_or_si512(upper, _mm512_slli_epi64(lower, 32));
    const __m512i hundreds = _mm512_and_si512(_mm512_srli_epi64(_mm512_mullo_epi64(halves, _mm512_set1_epi64(5243)), 19),
                                              _mm512_set1_epi64(0x0000007F0000007FLL));
    const __m512i pairs = _mm512_or_si512(
        hundreds, _mm512_slli_epi64(_mm512_sub_epi64(halves, _mm512_mullo_epi64(hundreds, _mm512_set1_epi64(100))), 16));
    const __m512i tens = _mm512_and_si512(_mm512_srli_epi64(_mm512_mullo_epi64(pairs, _mm512_set1_epi64(103)), 10),
                                          _mm512_set1_epi64(0x000F000F000F000FLL));
    const __m512i ones = _mm512_sub_epi64(pairs, _mm512_mullo_epi64(tens, _mm512_set1_epi64(10)));
    return _mm512_add_epi64(_mm512_or_si512(tens, _mm512_slli_epi64(ones, 8)),
                            _mm512_set1_epi64(0x3030303030303030LL));
}

}  // namespace widened_float

// The eight floats at `values` into `out`.
RERAZUDER_LANES_TARGET inline void widened_float_lanes(const float* values, WidenedLanes& out) {
    using namespace widened_float;
    const __m512i bits = _mm512_cvtepu32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(values)));
    const __m512i mantissa = _mm512_and_si512(bits, all(0x7FFFFF));
    const __m512i index =
        _mm512_sub_epi64(_mm512_and_si512(_mm512_srli_epi64(bits, 23), all(0xFF)), all(127 + kLowestBinade));
    __mmask8 taken = _mm512_cmplt_epu64_mask(index, all(static_cast<long long>(kBinades.size()))) &
                     _mm512_test_epi64_mask(mantissa, mantissa);
    // Each lane's multiplier picked from registers, sixteen binades at a
    // time (quicker than a gather); a lane not taken picks the first.
    const __m512i safe = _mm512_maskz_mov_epi64(taken, index);
    const auto sixteen_from = [&](std::size_t from) RERAZUDER_LANES_TARGET {
        return _mm512_permutex2var_epi64(_mm512_load_si512(kMultipliers.data() + from), safe,
                                         _mm512_load_si512(kMultipliers.data() + from + 8));
    };
    const __m512i multiplier = _mm512_mask_blend_epi64(
        _mm512_cmpge_epu64_mask(safe, all(32)),
        _mm512_mask_blend_epi64(_mm512_cmpge_epu64_mask(safe, all(16)), sixteen_from(0), sixteen_from(16)),
        sixteen_from(32));
    const __m512i m = _mm512_or_si512(mantissa, all(0x800000));
    // m * M as m * (M's low half) and m * (M's high half) * 2^32: I is the
    // second times 4 plus the first's bits above 30, f the first's below.
    const __m512i low_product = _mm512_mul_epu32(m, multiplier);
    const __m512i high_product = _mm512_mul_epu32(m, _mm512_srli_epi64(multiplier, 32));
    const __m512i whole = _mm512_add_epi64(_mm512_slli_epi64(high_product, 2), _mm512_srli_epi64(low_product, 30));
    const __m512i fraction = _mm512_and_si512(low_product, all((1 << 30) - 1));
    const __m512i shifted = _mm512_slli_epi64(fraction, 30);
    const __m512i above = _mm512_srli_epi64(_mm512_add_epi64(shifted, multiplier), 60);
    const __m512i below = _mm512_srli_epi64(_mm512_sub_epi64(multiplier, shifted), 60);
    __m512i last3;
    static_cast<void>(divided(whole, 1000, 1e-3, last3));
    taken &= static_cast<__mmask8>(~(_mm512_cmple_epu64_mask(last3, below) |
                                     _mm512_cmple_epu64_mask(_mm512_sub_epi64(all(1000), last3), above)));
    const __m512i lowest = _mm512_sub_epi64(_mm512_sub_epi64(last3, below), all(1));
    const __m512i highest = _mm512_add_epi64(last3, above);
    const __m512i highest100 = small_divided(highest, 5243, 19);
    const __mmask8 hundreds = _mm512_cmpneq_epu64_mask(highest100, small_divided(lowest, 5243, 19));
    const __mmask8 tens = _mm512_cmpneq_epu64_mask(small_divided(highest, 205, 11), small_divided(lowest, 205, 11));
    const __m512i tens_below = small_divided(last3, 205, 11);
    const __m512i past_tens = _mm512_sub_epi64(last3, _mm512_mul_epu32(tens_below, all(10)));
    const __mmask8 up_tens = _mm512_cmpgt_epu64_mask(
        _mm512_add_epi64(_mm512_add_epi64(_mm512_slli_epi64(past_tens, 30), fraction), _mm512_and_si512(tens_below, all(1))),
        all(5LL << 30));
    const __mmask8 up_one =
        _mm512_cmpgt_epu64_mask(_mm512_add_epi64(fraction, _mm512_and_si512(last3, all(1))), all(1LL << 29));
    const __m512i one = _mm512_mask_add_epi64(last3, up_one, last3, all(1));
    const __m512i ten = _mm512_mul_epu32(_mm512_mask_add_epi64(tens_below, up_tens, tens_below, all(1)), all(10));
    const __m512i hundred = _mm512_mul_epu32(highest100, all(100));
    const __m512i nearest = _mm512_mask_blend_epi64(hundreds, _mm512_mask_blend_epi64(tens, one, ten), hundred);
    const __m512i digits = _mm512_add_epi64(_mm512_sub_epi64(whole, last3), nearest);
    const __m512i dropped = _mm512_add_epi64(_mm512_maskz_mov_epi64(tens, all(1)), _mm512_maskz_mov_epi64(hundreds, all(1)));
    // The digits: a 1 of eighteen aside, the first, then two groups of eight.
    const __mmask8 eighteen = _mm512_cmpge_epu64_mask(digits, all(static_cast<long long>(kTenTo17)));
    const __m512i below_top = _mm512_mask_sub_epi64(digits, eighteen, digits, all(static_cast<long long>(kTenTo17)));
    __m512i sixteen;
    const __m512i lead = divided(below_top, kTenTo16, 1e-16, sixteen);
    __m512i low8;
    const __m512i high8 = divided(sixteen, 100000000, 1e-8, low8);
    _mm512_store_si512(out.digits, digits);
    _mm512_store_si512(out.dropped, dropped);
    _mm512_store_si512(out.lead, lead);
    _mm512_store_si512(out.high, eight_digit_lanes(high8));
    _mm512_store_si512(out.low, eight_digit_lanes(low8));
    out.taken = taken;
}

#pragma GCC diagnostic pop
#undef RERAZUDER_LANES_TARGET

#endif

}  // namespace rerazuder::platform::json
