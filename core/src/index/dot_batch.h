#pragma once

// The dot products of one query with many stored vectors at once. Each
// product is its own sum, accumulated in component order from 0 with every
// product rounded before it is added, exactly as dot_product does; the batch
// only runs several such sums side by side (one SIMD lane per stored vector
// where the processor has AVX2), so every result has the bits of the single
// computation.

#include <cstddef>
#include <cstdint>
#include <span>

namespace rerazuder::core::index {

// out[i] = dot_product(query, base + nodes[i] * width, width).
void dot_products(const float* query, const float* base, std::size_t width, std::span<const uint32_t> nodes,
                  float* out);

}  // namespace rerazuder::core::index
