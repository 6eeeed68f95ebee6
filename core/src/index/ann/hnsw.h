#pragma once

// The two HNSW forms: binary-sign vectors compared by Hamming distance, and
// dense 32-bit float vectors compared by cosine distance; their checkpoint
// records and the checked restore from those records.

#include <cstddef>
#include <cstdint>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "core/src/index/ann/hnsw_graph.h"
#include "core/src/index/vector_math.h"

namespace rerazuder::core::index {

// Packed sign bits, `bytes_per_vec` bytes per node, in one array.
class SignVectors {
public:
    using Dist = uint32_t;
    using Elem = uint8_t;
    struct Query {
        std::span<const uint8_t> bytes;
    };
    static constexpr Dist kFarthestStart = 0;

    explicit SignVectors(uint64_t bytes_per_vec) : width_(bytes_per_vec) {}
    uint64_t width() const { return width_; }
    std::size_t size() const { return width_ == 0 ? count_ : data_.size() / width_; }
    void append(std::span<const uint8_t> v);
    std::span<const uint8_t> at(std::size_t i) const { return {data_.data() + i * width_, width_}; }
    Query query(std::span<const uint8_t> v) const;
    Dist to_query(const Query& q, std::size_t node) const { return hamming_distance(q.bytes, at(node).data()); }
    Dist between(std::size_t a, std::size_t b) const { return hamming_distance(at(a), at(b).data()); }
    void to_query_batch(const Query& q, std::span<const uint32_t> nodes, Dist* out) const {
        for (std::size_t i = 0; i < nodes.size(); ++i) out[i] = to_query(q, nodes[i]);
    }
    void between_batch(std::size_t a, std::span<const uint32_t> nodes, Dist* out) const {
        for (std::size_t i = 0; i < nodes.size(); ++i) out[i] = between(a, nodes[i]);
    }
    void prefetch(std::size_t node) const {
        if (width_ != 0) __builtin_prefetch(data_.data() + node * width_);
    }
    static bool less(Dist a, Dist b) { return a < b; }
    static bool stops(Dist worst, Dist popped) { return worst < popped; }
    static bool ge(Dist a, Dist b) { return a >= b; }

private:
    uint64_t width_;
    std::size_t count_ = 0;
    GraphArray<uint8_t> data_;
};

// Float vectors, `dimension` components per node, in one array, with each
// node's norm (the root of its sum of squares: the same sum the distance
// would accumulate, so distances stay bit for bit those of the plain
// formula) in a second, four bytes a node: small enough to stay in the
// nearer caches, so a distance reads the vector's own lines and little more.
class DenseVectors {
public:
    using Dist = float;
    using Elem = float;
    struct Query {
        std::span<const float> values;
        float norm;
        bool full;  // as long as the stored vectors: the kept norms apply
    };
    static constexpr Dist kFarthestStart = -1.0f;

    explicit DenseVectors(uint64_t dimension) : width_(dimension) {}
    uint64_t width() const { return width_; }
    std::size_t size() const { return norms_.size(); }
    void append(std::span<const float> v);
    std::span<const float> at(std::size_t i) const { return {vector(i), width_}; }
    Query query(std::span<const float> v) const {
        const bool full = v.size() == width_;
        return {v, full ? std::sqrt(sum_of_squares(v.data(), v.size())) : 0.0f, full};
    }
    Dist to_query(const Query& q, std::size_t node) const {
        if (!q.full) return cosine_distance(q.values, at(node));
        if (width_ == 0) return 1.0f;
        return cosine_from_norms(dot_product(q.values.data(), vector(node), width_), q.norm, norm(node));
    }
    // Several stored vectors at once, one accumulator each, every one summed
    // in component order: the same bits as one at a time.
    void to_query_batch(const Query& q, std::span<const uint32_t> nodes, Dist* out) const;
    // Every cache line of the node's vector, and its norm.
    void prefetch(std::size_t node) const {
        const auto first = reinterpret_cast<std::uintptr_t>(vector(node));
        const std::uintptr_t end = first + width_ * sizeof(float);
        for (std::uintptr_t line = first & ~std::uintptr_t{63}; line < end; line += 64) {
            __builtin_prefetch(reinterpret_cast<const void*>(line));
        }
        __builtin_prefetch(norms_.data() + node);
    }
    // From node a to each of `nodes`: between(a, n) for each, bit for bit.
    void between_batch(std::size_t a, std::span<const uint32_t> nodes, Dist* out) const;
    Dist between(std::size_t a, std::size_t b) const {
        if (width_ == 0) return 1.0f;
        return cosine_from_norms(dot_product(vector(a), vector(b), width_), norm(a), norm(b));
    }
    static bool less(Dist a, Dist b) { return total_less(a, b); }
    static bool stops(Dist worst, Dist popped) { return worst < popped; }
    static bool ge(Dist a, Dist b) { return a >= b; }

private:
    const float* vector(std::size_t node) const { return data_.data() + node * width_; }
    float norm(std::size_t node) const { return norms_[node]; }

    uint64_t width_;
    GraphArray<float> data_;
    GraphArray<float> norms_;
};

using SignHnsw = HnswGraph<SignVectors>;
using DenseHnsw = HnswGraph<DenseVectors>;

using LayeredNeighbours = std::vector<std::vector<std::vector<uint64_t>>>;

// The checkpoint form of a binary-sign graph, fields in their stored order.
struct HnswRecord {
    uint64_t bytes_per_vec = 0;
    uint64_t m = 0;
    uint64_t ef_construction = 0;
    std::optional<uint64_t> entry_point;
    int32_t max_level = 0;
    std::vector<std::vector<uint8_t>> vectors;
    std::vector<uint64_t> row_ids;
    LayeredNeighbours neighbours;
    uint64_t rng_state = 0;

    friend bool operator==(const HnswRecord&, const HnswRecord&) = default;
};

// The checkpoint form of a dense graph.
struct DenseHnswRecord {
    uint64_t dimension = 0;
    uint64_t m = 0;
    uint64_t ef_construction = 0;
    std::optional<uint64_t> entry_point;
    int32_t max_level = 0;
    std::vector<std::vector<float>> vectors;
    std::vector<uint64_t> row_ids;
    LayeredNeighbours neighbours;
    uint64_t rng_state = 0;
};

HnswRecord to_record(const SignHnsw& graph);
DenseHnswRecord to_record(const DenseHnsw& graph);

// The graph of a record, or none when the record breaks an invariant of the
// graph: lengths, levels, links, entry point, vector widths (dense vectors
// must also be finite). A graph that passes can be searched and grown safely.
std::optional<SignHnsw> sign_graph_from_record(const HnswRecord& record);
std::optional<DenseHnsw> dense_graph_from_record(const DenseHnswRecord& record);

}  // namespace rerazuder::core::index
