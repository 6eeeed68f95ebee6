#pragma once

// The distances of the vector indexes and the orders they are compared in.
// Accumulation runs in 32-bit floats, component by component, with every
// product rounded before it is added: the index folder is compiled with
// -ffp-contract=off so that the compiler never fuses them, because stored
// graphs and checkpoints depend on these exact bits.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rerazuder::core::index {

// The IEEE 754 total order as a signed integer key: negative NaN below -inf,
// -0 below +0, positive NaN above +inf.
inline int32_t total_order_key(float value) {
    const auto bits = std::bit_cast<int32_t>(value);
    return bits < 0 ? static_cast<int32_t>(bits ^ 0x7fffffff) : bits;
}

inline bool total_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

// NaN or an infinity, judged on the bit pattern.
inline bool is_non_finite(float value) { return (std::bit_cast<uint32_t>(value) & 0x7fffffffu) > 0x7f7fffffu; }

inline bool all_finite(std::span<const float> values) {
    for (float v : values) {
        if (is_non_finite(v)) return false;
    }
    return true;
}

// The sums of one cosine distance, accumulated together in component order.
struct CosineSums {
    float dot = 0;
    float a_squares = 0;
    float b_squares = 0;
};

inline CosineSums cosine_sums(const float* a, const float* b, std::size_t n) {
    CosineSums s;
    for (std::size_t i = 0; i < n; ++i) {
        s.dot += a[i] * b[i];
        s.a_squares += a[i] * a[i];
        s.b_squares += b[i] * b[i];
    }
    return s;
}

inline float sum_of_squares(const float* a, std::size_t n) {
    float s = 0;
    for (std::size_t i = 0; i < n; ++i) s += a[i] * a[i];
    return s;
}

inline float dot_product(const float* a, const float* b, std::size_t n) {
    float s = 0;
    for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// The dot products of one query with many stored vectors at once:
// out[i] = dot_product(query, base + nodes[i] * width, width). Each product
// is its own sum, accumulated exactly as dot_product does; the batch only
// runs several such sums side by side (one SIMD lane per stored vector where
// the processor has AVX2), so every result has the bits of the single
// computation.
void dot_products(const float* query, const float* base, std::size_t width, std::span<const uint32_t> nodes,
                  float* out);

// Each of `dots` (the dot products of a vector of norm `norm` with the
// stored vectors `nodes`, whose norms are norms[node]) turned into the
// cosine distance as cosine_from_sums gives it (the norms are the roots of
// the sums of squares, and a root is zero only where its sum is): 1 where
// either norm is zero, else 1 - dot / (norm * norms[node]).
void cosines_from_norms(float norm, const float* norms, std::span<const uint32_t> nodes, float* dots);

// The distance from the three sums; a zero norm (not a NaN one) gives 1.
inline float cosine_from_sums(float dot, float a_squares, float b_squares) {
    if (a_squares == 0.0f || b_squares == 0.0f) return 1.0f;
    return 1.0f - dot / (std::sqrt(a_squares) * std::sqrt(b_squares));
}

// cosine_from_sums from the roots of the sums, the same bits.
inline float cosine_from_norms(float dot, float a_norm, float b_norm) {
    if (a_norm == 0.0f || b_norm == 0.0f) return 1.0f;
    return 1.0f - dot / (a_norm * b_norm);
}

// Over the common prefix of a and b; 1 when it is empty.
inline float cosine_distance(std::span<const float> a, std::span<const float> b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    if (n == 0) return 1.0f;
    const CosineSums s = cosine_sums(a.data(), b.data(), n);
    return cosine_from_sums(s.dot, s.a_squares, s.b_squares);
}

// The sum of (a - b)^2 over the common prefix.
inline float squared_l2(const float* a, const float* b, std::size_t n) {
    float s = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float d = a[i] - b[i];
        s += d * d;
    }
    return s;
}

inline float squared_l2(std::span<const float> a, std::span<const float> b) {
    return squared_l2(a.data(), b.data(), a.size() < b.size() ? a.size() : b.size());
}

// The set bits of a XOR b over the bytes of a; b holds at least as many.
uint32_t hamming_distance(std::span<const uint8_t> a, const uint8_t* b);

// Units of one budgeted distance over `width` bytes or components.
inline uint64_t distance_units(uint64_t width) { return width == 0 ? 1 : (width + 63) / 64; }

// ceil(count * width / 64), at least 1; the product saturates.
uint64_t block_units(uint64_t count, uint64_t width);

// SplitMix64's output for `seed`.
inline uint64_t splitmix64(uint64_t seed) {
    uint64_t z = seed + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The 32-bit float components of little-endian bytes; `count` components.
void decode_f32_le(std::span<const uint8_t> bytes, std::size_t count, float* out);
void append_f32_le(std::span<const float> values, std::vector<uint8_t>& out);

}  // namespace rerazuder::core::index

namespace rerazuder::core::index {

// `byte_count` bytes with bit (i mod 8) of byte i/8 set for each component i
// strictly greater than 0 (zero, -0 and NaN leave it clear); components
// beyond 8 * byte_count are ignored.
std::vector<uint8_t> to_sign_bits(std::span<const float> vector, uint64_t byte_count);

// ceil(dimension / 8) without overflow.
inline uint64_t sign_bytes(uint64_t dimension) { return dimension / 8 + (dimension % 8 != 0 ? 1 : 0); }

}  // namespace rerazuder::core::index
