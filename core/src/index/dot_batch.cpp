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

__attribute__((target("avx2"))) void dot_products_avx2(const float* query, const float* base, std::size_t width,
                                                       std::span<const uint32_t> nodes, float* out) {
    // Up to four groups at once: four independent chains of additions hide
    // the adder's latency.
    constexpr std::size_t kChunk = 32;
    const float* rows[kChunk];
    float sums[kChunk];
    for (std::size_t i = 0; i < nodes.size(); i += kChunk) {
        const std::size_t count = std::min(kChunk, nodes.size() - i);
        const std::size_t groups = (count + 7) / 8;
        for (std::size_t l = 0; l < groups * 8; ++l) {
            // Spare lanes repeat the first vector; their sums are dropped.
            const uint32_t node = nodes[i + (l < count ? l : 0)];
            rows[l] = base + static_cast<std::size_t>(node) * width;
        }
        switch (groups) {
            case 1: dot_groups_avx2<1>(query, rows, width, sums); break;
            case 2: dot_groups_avx2<2>(query, rows, width, sums); break;
            case 3: dot_groups_avx2<3>(query, rows, width, sums); break;
            default: dot_groups_avx2<4>(query, rows, width, sums); break;
        }
        std::copy(sums, sums + count, out + i);
    }
}

bool has_avx2() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

#endif

}  // namespace

void dot_products(const float* query, const float* base, std::size_t width, std::span<const uint32_t> nodes,
                  float* out) {
#if defined(__x86_64__)
    if (has_avx2()) {
        dot_products_avx2(query, base, width, nodes, out);
        return;
    }
#endif
    dot_products_portable(query, base, width, nodes, out);
}

}  // namespace rerazuder::core::index
