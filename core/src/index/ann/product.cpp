#include "core/src/index/ann/product.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/src/index/vector_math.h"

namespace rerazuder::core::index {

std::vector<std::size_t> strided_sample_positions(std::size_t n, uint64_t samples, uint64_t seed) {
    std::vector<std::size_t> out;
    // A sample size of 0 would divide by zero; take one vector instead.
    const uint64_t s = std::max<uint64_t>(samples, 1);
    if (s < n) {
        const uint64_t step = n / s;
        const uint64_t offset = splitmix64(seed) % step;
        out.reserve(static_cast<std::size_t>(s));
        for (uint64_t i = 0; i < s; ++i) out.push_back(static_cast<std::size_t>((i * step + offset) % n));
    } else {
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) out.push_back(i);
    }
    return out;
}

namespace {

// The strictly nearest of `count` codewords of width d starting at `book`;
// ties to the lowest index.
std::size_t nearest_codeword(const float* point, const float* book, std::size_t count, std::size_t d) {
    float best = std::numeric_limits<float>::infinity();
    std::size_t at = 0;
    for (std::size_t c = 0; c < count; ++c) {
        const float dist = squared_l2(point, book + c * d, d);
        if (dist < best) {
            best = dist;
            at = c;
        }
    }
    return at;
}

}  // namespace

Result<std::optional<ProductQuantizer>> pq_train(uint64_t dimension, uint64_t num_subvectors, uint8_t bits,
                                                 const std::vector<std::span<const float>>& vectors,
                                                 uint64_t training_samples, uint64_t seed, const AnnCheck& check) {
    const uint64_t m = num_subvectors;
    if (m == 0 || dimension == 0 || vectors.empty() || bits != 8 || dimension % m != 0) {
        return std::optional<ProductQuantizer>();
    }
    const std::size_t d = static_cast<std::size_t>(dimension / m);
    const std::vector<std::size_t> picks = strided_sample_positions(vectors.size(), training_samples, seed);
    const std::size_t w = picks.size();
    std::vector<float> codebooks(static_cast<std::size_t>(m) * 256 * d, 0.0f);
    std::vector<float> points(w * d);
    std::vector<uint32_t> assigned(w);
    for (uint64_t s = 0; s < m; ++s) {
        if (auto ok = check(); !ok) return tl::make_unexpected(ok.error());
        for (std::size_t i = 0; i < w; ++i) {
            std::copy_n(vectors[picks[i]].data() + s * d, d, points.data() + i * d);
        }
        float* book = codebooks.data() + s * 256 * d;
        const std::size_t f = std::min<std::size_t>(w, 256);
        const std::size_t stride = std::max<std::size_t>(1, w / f);
        const uint64_t start = splitmix64(seed + s) % w;
        for (std::size_t t = 0; t < f; ++t) std::copy_n(points.data() + ((start + t * stride) % w) * d, d, book + t * d);
        for (int pass = 0; pass < 25; ++pass) {
            if (auto ok = check(); !ok) return tl::make_unexpected(ok.error());
            for (std::size_t i = 0; i < w; ++i) {
                if (i % 64 == 0) {
                    if (auto ok = check(); !ok) return tl::make_unexpected(ok.error());
                }
                assigned[i] = static_cast<uint32_t>(nearest_codeword(points.data() + i * d, book, 256, d));
            }
            std::vector<float> sums(256 * d, 0.0f);
            std::vector<uint32_t> counts(256, 0);
            for (std::size_t i = 0; i < w; ++i) {
                if (i % 64 == 0) {
                    if (auto ok = check(); !ok) return tl::make_unexpected(ok.error());
                }
                const float* p = points.data() + i * d;
                float* sum = sums.data() + assigned[i] * d;
                for (std::size_t j = 0; j < d; ++j) sum[j] += p[j];
                ++counts[assigned[i]];
            }
            float largest = 0.0f;
            for (std::size_t c = 0; c < 256; ++c) {
                if (counts[c] == 0) continue;
                const float n = static_cast<float>(counts[c]);
                for (std::size_t j = 0; j < d; ++j) {
                    const float next = sums[c * d + j] / n;
                    const float change = std::fabs(next - book[c * d + j]);
                    if (change > largest) largest = change;
                    book[c * d + j] = next;
                }
            }
            if (largest < 1e-6f && pass >= 1) break;
        }
    }
    return std::optional<ProductQuantizer>(ProductQuantizer{dimension, m, d, 8, std::move(codebooks), seed});
}

std::vector<uint8_t> pq_encode(const ProductQuantizer& pq, std::span<const float> vector) {
    const std::size_t d = pq.subvector_dimension;
    std::vector<uint8_t> code(pq.num_subvectors);
    for (std::size_t s = 0; s < pq.num_subvectors; ++s) {
        code[s] = static_cast<uint8_t>(nearest_codeword(vector.data() + s * d, pq.codebooks.data() + s * 256 * d, 256, d));
    }
    return code;
}

std::vector<float> pq_decode(const ProductQuantizer& pq, std::span<const uint8_t> code) {
    const std::size_t d = pq.subvector_dimension;
    std::vector<float> out(pq.dimension, 0.0f);
    for (std::size_t s = 0; s < pq.num_subvectors && s < code.size(); ++s) {
        std::copy_n(pq.codebooks.data() + (s * 256 + code[s]) * d, d, out.data() + s * d);
    }
    return out;
}

std::vector<float> adc_table(const ProductQuantizer& pq, std::span<const float> query) {
    const std::size_t d = pq.subvector_dimension;
    std::vector<float> table(pq.num_subvectors * 256);
    for (std::size_t s = 0; s < pq.num_subvectors; ++s) {
        // The query's subspace over the components it has.
        const std::size_t from = std::min(query.size(), s * d);
        const std::size_t n = std::min(query.size() - from, d);
        for (std::size_t c = 0; c < 256; ++c) {
            table[s * 256 + c] = squared_l2(query.data() + from, pq.codebooks.data() + (s * 256 + c) * d, n);
        }
    }
    return table;
}

}  // namespace rerazuder::core::index
