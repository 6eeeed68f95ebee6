#include "core/src/index/vector_math.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rerazuder::core::index {
namespace {

// N sums side by side in plain code: independent chains the processor can
// overlap, each still added in component order.
template <std::size_t N>
void dot_chains(const float* query, const float* const* rows, std::size_t width, float* out) {
    float sums[N] = {};
    for (std::size_t j = 0; j < width; ++j) {
        const float x = query[j];
        for (std::size_t l = 0; l < N; ++l) sums[l] += x * rows[l][j];
    }
    for (std::size_t l = 0; l < N; ++l) out[l] = sums[l];
}

void dot_products_portable(const float* query, const float* base, std::size_t width, std::span<const uint32_t> nodes,
                           float* out) {
    const float* rows[4];
    std::size_t i = 0;
    for (; i + 4 <= nodes.size(); i += 4) {
        for (std::size_t l = 0; l < 4; ++l) rows[l] = base + static_cast<std::size_t>(nodes[i + l]) * width;
        dot_chains<4>(query, rows, width, out + i);
    }
    for (; i < nodes.size(); ++i) out[i] = dot_product(query, base + static_cast<std::size_t>(nodes[i]) * width, width);
}

#if defined(__x86_64__)

// G groups of eight stored vectors, a group's eight sums in the lanes of one
// register. Four components of the eight vectors are loaded and transposed
// so that each register holds one component of every vector; the lane sums
// then take the components one after the other. Multiply and add stay two
// instructions (this target has no fused form), so each product is rounded.
template <int G>
__attribute__((target("avx2"))) void dot_groups_avx2(const float* query, const float* const* rows, std::size_t width,
                                                     float* out) {
    __m256 acc[G];
    for (int g = 0; g < G; ++g) acc[g] = _mm256_setzero_ps();
    std::size_t j = 0;
    for (; j + 4 <= width; j += 4) {
        const __m256 q0 = _mm256_broadcast_ss(query + j);
        const __m256 q1 = _mm256_broadcast_ss(query + j + 1);
        const __m256 q2 = _mm256_broadcast_ss(query + j + 2);
        const __m256 q3 = _mm256_broadcast_ss(query + j + 3);
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            const float* const* r = rows + 8 * g;
            // Lanes 0-3 hold vectors 0-3 of the group, lanes 4-7 vectors 4-7.
            const __m256 a0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(r[0] + j)), _mm_loadu_ps(r[4] + j), 1);
            const __m256 a1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(r[1] + j)), _mm_loadu_ps(r[5] + j), 1);
            const __m256 a2 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(r[2] + j)), _mm_loadu_ps(r[6] + j), 1);
            const __m256 a3 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(r[3] + j)), _mm_loadu_ps(r[7] + j), 1);
            const __m256 t0 = _mm256_unpacklo_ps(a0, a1);
            const __m256 t1 = _mm256_unpackhi_ps(a0, a1);
            const __m256 t2 = _mm256_unpacklo_ps(a2, a3);
            const __m256 t3 = _mm256_unpackhi_ps(a2, a3);
            __m256 s = acc[g];
            s = _mm256_add_ps(s, _mm256_mul_ps(q0, _mm256_shuffle_ps(t0, t2, 0x44)));
            s = _mm256_add_ps(s, _mm256_mul_ps(q1, _mm256_shuffle_ps(t0, t2, 0xEE)));
            s = _mm256_add_ps(s, _mm256_mul_ps(q2, _mm256_shuffle_ps(t1, t3, 0x44)));
            s = _mm256_add_ps(s, _mm256_mul_ps(q3, _mm256_shuffle_ps(t1, t3, 0xEE)));
            acc[g] = s;
        }
    }
    for (int g = 0; g < G; ++g) _mm256_storeu_ps(out + 8 * g, acc[g]);
    // The last components, still in order, lane by lane.
    for (; j < width; ++j) {
        for (int l = 0; l < 8 * G; ++l) out[l] += query[j] * rows[l][j];
    }
}

// The sums of `lanes`-wide groups: entry g - 1 sums g groups side by side.
using GroupSums = void (*)(const float* query, const float* const* rows, std::size_t width, float* out);

// The dot products in chunks of up to four groups at once: four independent
// chains of additions hide the adder's latency. Spare lanes repeat the
// chunk's first vector; their sums are dropped.
template <std::size_t Lanes>
void chunked_dots(const float* query, const float* base, std::size_t width, std::span<const uint32_t> nodes,
                  float* out, const GroupSums (&sums_of)[4]) {
    constexpr std::size_t kChunk = 4 * Lanes;
    const float* rows[kChunk];
    float sums[kChunk];
    for (std::size_t i = 0; i < nodes.size(); i += kChunk) {
        const std::size_t count = std::min(kChunk, nodes.size() - i);
        const std::size_t groups = (count + Lanes - 1) / Lanes;
        for (std::size_t l = 0; l < groups * Lanes; ++l) {
            const uint32_t node = nodes[i + (l < count ? l : 0)];
            rows[l] = base + static_cast<std::size_t>(node) * width;
        }
        sums_of[groups - 1](query, rows, width, sums);
        std::copy(sums, sums + count, out + i);
    }
}

void dot_products_avx2(const float* query, const float* base, std::size_t width, std::span<const uint32_t> nodes,
                       float* out) {
    static constexpr GroupSums kGroups[4] = {dot_groups_avx2<1>, dot_groups_avx2<2>, dot_groups_avx2<3>,
                                             dot_groups_avx2<4>};
    chunked_dots<8>(query, base, width, nodes, out, kGroups);
}

// This compiler's AVX-512 shuffles and gathers pass an undefined register as
// their unused merge source, which it then reports as maybe uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The same sums sixteen vectors to a register: four vectors' four
// components in each 128-bit lane, transposed within the lanes as above.
// Components j..j+3 of vectors i, 4 + i, 8 + i and 12 + i of `r`, one
// vector per 128-bit lane.
__attribute__((target("avx512f"), always_inline)) inline __m512 lanes_avx512(const float* const* r, int i,
                                                                            std::size_t j) {
    const __m512 v = _mm512_insertf32x4(_mm512_zextps128_ps512(_mm_loadu_ps(r[i] + j)), _mm_loadu_ps(r[4 + i] + j), 1);
    return _mm512_insertf32x4(_mm512_insertf32x4(v, _mm_loadu_ps(r[8 + i] + j), 2), _mm_loadu_ps(r[12 + i] + j), 3);
}

// Four components of the sixteen vectors of `r`, one register per component.
__attribute__((target("avx512f"), always_inline)) inline void transposed4_avx512(const float* const* r,
                                                                                std::size_t j, __m512* c) {
    const __m512 a0 = lanes_avx512(r, 0, j);
    const __m512 a1 = lanes_avx512(r, 1, j);
    const __m512 a2 = lanes_avx512(r, 2, j);
    const __m512 a3 = lanes_avx512(r, 3, j);
    const __m512 t0 = _mm512_unpacklo_ps(a0, a1);
    const __m512 t1 = _mm512_unpackhi_ps(a0, a1);
    const __m512 t2 = _mm512_unpacklo_ps(a2, a3);
    const __m512 t3 = _mm512_unpackhi_ps(a2, a3);
    c[0] = _mm512_shuffle_ps(t0, t2, 0x44);
    c[1] = _mm512_shuffle_ps(t0, t2, 0xEE);
    c[2] = _mm512_shuffle_ps(t1, t3, 0x44);
    c[3] = _mm512_shuffle_ps(t1, t3, 0xEE);
}

template <int G>
__attribute__((target("avx512f"))) void dot_groups_avx512(const float* query, const float* const* rows,
                                                           std::size_t width, float* out) {
    __m512 acc[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) acc[g] = _mm512_setzero_ps();
    std::size_t j = 0;
    for (; j + 4 <= width; j += 4) {
        const __m512 q0 = _mm512_set1_ps(query[j]);
        const __m512 q1 = _mm512_set1_ps(query[j + 1]);
        const __m512 q2 = _mm512_set1_ps(query[j + 2]);
        const __m512 q3 = _mm512_set1_ps(query[j + 3]);
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            __m512 c[4];
            transposed4_avx512(rows + 16 * g, j, c);
            __m512 s = acc[g];
            s = _mm512_add_ps(s, _mm512_mul_ps(q0, c[0]));
            s = _mm512_add_ps(s, _mm512_mul_ps(q1, c[1]));
            s = _mm512_add_ps(s, _mm512_mul_ps(q2, c[2]));
            s = _mm512_add_ps(s, _mm512_mul_ps(q3, c[3]));
            acc[g] = s;
        }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) _mm512_storeu_ps(out + 16 * g, acc[g]);
    for (; j < width; ++j) {
        for (int l = 0; l < 16 * G; ++l) out[l] += query[j] * rows[l][j];
    }
}

void dot_products_avx512(const float* query, const float* base, std::size_t width, std::span<const uint32_t> nodes,
                         float* out) {
    // Eight or fewer fill one register of eight as well, loading half as much.
    if (nodes.size() <= 8) {
        dot_products_avx2(query, base, width, nodes, out);
        return;
    }
    static constexpr GroupSums kGroups[4] = {dot_groups_avx512<1>, dot_groups_avx512<2>, dot_groups_avx512<3>,
                                             dot_groups_avx512<4>};
    chunked_dots<16>(query, base, width, nodes, out, kGroups);
}

bool has_avx512() {
    static const bool supported = __builtin_cpu_supports("avx512f");
    return supported;
}

// cosines_from_norms sixteen lanes at a time: the same product, quotient
// and difference per lane as the plain loop, so the same bits.
__attribute__((target("avx512f"))) void cosines_avx512(float norm, const float* norms,
                                                      std::span<const uint32_t> nodes, float* dots) {
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 zero = _mm512_setzero_ps();
    const __m512 query_norm = _mm512_set1_ps(norm);
    std::size_t i = 0;
    for (; i + 16 <= nodes.size(); i += 16) {
        const __m512i at = _mm512_loadu_si512(nodes.data() + i);
        // The gather takes signed indices: a node past 2^31 goes the plain way.
        if (_mm512_cmplt_epi32_mask(at, _mm512_setzero_si512()) != 0) break;
        const __m512 nn = _mm512_i32gather_ps(at, norms, 4);
        const __m512 d = _mm512_loadu_ps(dots + i);
        const __m512 cosine = _mm512_sub_ps(one, _mm512_div_ps(d, _mm512_mul_ps(query_norm, nn)));
        const __mmask16 unit = _mm512_cmp_ps_mask(nn, zero, _CMP_EQ_OQ);
        _mm512_storeu_ps(dots + i, _mm512_mask_mov_ps(cosine, unit, one));
    }
    for (; i < nodes.size(); ++i) {
        const float n = norms[nodes[i]];
        dots[i] = n == 0.0f ? 1.0f : 1.0f - dots[i] / (norm * n);
    }
}

#pragma GCC diagnostic pop

bool has_avx2() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

#endif

}  // namespace

void dot_products(const float* query, const float* base, std::size_t width, std::span<const uint32_t> nodes,
                  float* out) {
#if defined(__x86_64__)
    if (has_avx512()) {
        dot_products_avx512(query, base, width, nodes, out);
        return;
    }
    if (has_avx2()) {
        dot_products_avx2(query, base, width, nodes, out);
        return;
    }
#endif
    dot_products_portable(query, base, width, nodes, out);
}

void cosines_from_norms(float norm, const float* norms, std::span<const uint32_t> nodes, float* dots) {
    if (norm == 0.0f) {
        std::fill(dots, dots + nodes.size(), 1.0f);
        return;
    }
#if defined(__x86_64__)
    if (has_avx512()) {
        cosines_avx512(norm, norms, nodes, dots);
        return;
    }
#endif
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const float n = norms[nodes[i]];
        dots[i] = n == 0.0f ? 1.0f : 1.0f - dots[i] / (norm * n);
    }
}

}  // namespace rerazuder::core::index
