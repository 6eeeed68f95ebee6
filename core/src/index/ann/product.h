#pragma once

// The product quantizer: 256 codewords per subspace learnt by k-means, a
// vector coded as one byte per subspace, and the asymmetric distance table of
// a query. Distances are squared Euclidean.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/index/ann/backend.h"

namespace rerazuder::core::index {

struct ProductQuantizer {
    uint64_t dimension = 0;
    uint64_t num_subvectors = 0;
    uint64_t subvector_dimension = 0;
    uint8_t bits = 8;
    // Component j of codeword c of subspace s at (s*256 + c)*subvector_dimension + j.
    std::vector<float> codebooks;
    uint64_t seed = 0;

    friend bool operator==(const ProductQuantizer&, const ProductQuantizer&) = default;
};

// Learns the codebooks over `vectors` (sampled); none when the parameters
// cannot train (no vector, m = 0, dimension 0, bits other than 8, m not a
// divisor of the dimension); the check's error otherwise ends it.
Result<std::optional<ProductQuantizer>> pq_train(uint64_t dimension, uint64_t num_subvectors, uint8_t bits,
                                                 const std::vector<std::span<const float>>& vectors,
                                                 uint64_t training_samples, uint64_t seed, const AnnCheck& check);

std::vector<uint8_t> pq_encode(const ProductQuantizer& pq, std::span<const float> vector);
std::vector<float> pq_decode(const ProductQuantizer& pq, std::span<const uint8_t> code);
// 256*m entries: entry s*256 + c is the squared distance of subspace s of the
// query to codeword c of subspace s.
std::vector<float> adc_table(const ProductQuantizer& pq, std::span<const float> query);

// The positions `strided_sample` takes of n items: all of them when
// `samples` >= n, else every (n div samples)-th from a seeded offset.
std::vector<std::size_t> strided_sample_positions(std::size_t n, uint64_t samples, uint64_t seed);

}  // namespace rerazuder::core::index
