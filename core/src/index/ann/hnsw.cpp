/*
 * Holds the level draw, the per-thread search state, the vector stores and the conversion to and
 * from checkpoint records. An insert draws a level, appends its vector to a store and searches
 * layer by layer, each search opening a new generation of the thread's visited set. Saving copies
 * a graph's fields into a record and widens its links to 64 bits. Restoring checks links, levels
 * and widths first, because the graph's own restore installs what it is given.
 */
#include "core/src/index/ann/hnsw.h"

#include "core/src/index/vector_math.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace rerazuder::core::index {

// Steps the state, mixes a copy of it and takes the whole part of -ln(u)/ln(m) as the level, so
// each further layer is about m times rarer. With m = 16, u = 0.5 gives 0.25 and level 0, while u
// = 1/300 gives about 2.06 and level 2.
int32_t random_level(uint64_t& rng_state, uint64_t m) {
    rng_state += 0x6D2B79F5ULL;
    uint64_t z = rng_state;
    z = (z ^ (z >> 15)) * (z | 1);
    z ^= (z | 61) * (z + ((z << 7) ^ (z >> 6)));
    const uint64_t v = (z >> 8) ^ (z >> 22);
    // v has at most 56 bits, so u lies between 0 and 1. At v = 0 the logarithm is minus infinity
    // and x plus infinity, which the clamp and the cap turn into kMaxHnswLevel.
    const double u = static_cast<double>(v) * 0x1p-56;
    // An m of 1 would divide by a logarithm of 0, so anything below 3 counts as 2.
    const double base = m >= 3 ? static_cast<double>(m) : 2.0;
    const double q = -1.0 / std::log(base);
    const double x = std::log(u) * q;
    // Clamp before converting: an out-of-range double has no integer value.
    if (std::isnan(x)) return 0;
    const double clamped = std::clamp(x, -2147483648.0, 2147483647.0);
    const auto level = static_cast<int64_t>(clamped);
    if (level < 1) return 0;
    return level > kMaxHnswLevel ? kMaxHnswLevel : static_cast<int32_t>(level);
}

void VisitedSet::begin(std::size_t nodes) {
    if (marks_.size() < nodes) marks_.resize(nodes, 0);
    // The 16-bit counter wraps from 65535 to 0. Old marks could then equal a reused generation and
    // pass for visited, so all are wiped and counting restarts at 1.
    if (++generation_ == 0) {
        std::fill(marks_.begin(), marks_.end(), 0);
        generation_ = 1;
    }
}

// One set serves every graph searched on the thread, so two layer searches there must not
// interleave: the second's begin drops the first's marks.
VisitedSet& thread_visited_set() {
    thread_local VisitedSet set;
    return set;
}

uint64_t& thread_hnsw_distances() {
    thread_local uint64_t count = 0;
    return count;
}

// count_ is kept because vectors of width 0 add no bytes from which size() could be derived.
void SignVectors::append(std::span<const uint8_t> v) {
    if (v.size() != width_) platform::invariant_failed("packed vector length differs from bytes_per_vec");
    data_.insert(data_.end(), v.begin(), v.end());
    ++count_;
}

SignVectors::Query SignVectors::query(std::span<const uint8_t> v) const {
    if (v.size() != width_) platform::invariant_failed("packed query length differs from bytes_per_vec");
    return {v};
}

// Each norm is pushed with its vector, so the two arrays stay in step and size() can count the
// norms, even at dimension 0.
void DenseVectors::append(std::span<const float> v) {
    if (v.size() != width_) platform::invariant_failed("dense vector length differs from the dimension");
    data_.insert(data_.end(), v.begin(), v.end());
    norms_.push_back(std::sqrt(sum_of_squares(v.data(), v.size())));
}

void DenseVectors::to_query_batch(const Query& q, std::span<const uint32_t> nodes, Dist* out) const {
    // The batched path reads width_ components of the query and relies on its norm. A query of
    // another length carries a norm of 0, so it is measured node by node instead.
    if (!q.full || width_ == 0) {
        for (std::size_t i = 0; i < nodes.size(); ++i) out[i] = to_query(q, nodes[i]);
        return;
    }
    dot_products(q.values.data(), data_.data(), width_, nodes, out);
    cosines_from_norms(q.norm, norms_.data(), nodes, out);
}

void DenseVectors::between_batch(std::size_t a, std::span<const uint32_t> nodes, Dist* out) const {
    if (width_ == 0) {
        std::fill(out, out + nodes.size(), 1.0f);
        return;
    }
    // A list's vectors lie anywhere: every one is asked for before the sums
    // of the first group wait on theirs.
    for (const uint32_t node : nodes) prefetch(node);
    dot_products(vector(a), data_.data(), width_, nodes, out);
    cosines_from_norms(norm(a), norms_.data(), nodes, out);
}

namespace {

template <class Graph>
LayeredNeighbours widen_links(const Graph& graph) {
    LayeredNeighbours out;
    out.reserve(graph.size());
    for (const auto& layers : graph.neighbours()) {
        auto& node = out.emplace_back();
        node.reserve(layers.size());
        for (const auto& list : layers) node.emplace_back(list.begin(), list.end());
    }
    return out;
}

// The structural invariants shared by both forms; the narrowed links on
// success.
std::optional<std::vector<std::vector<std::vector<uint32_t>>>> checked_links(
    std::size_t n, std::size_t row_ids, const LayeredNeighbours& neighbours, const std::optional<uint64_t>& entry,
    int32_t max_level, uint64_t m) {
    // Indexes must fit the graph's 32 bits, and m is capped because prune collects dropped links
    // in a fixed array sized from kMaxHnswM.
    if (row_ids != n || neighbours.size() != n || n >= UINT32_MAX || m > kMaxHnswM) return std::nullopt;
    if (entry.has_value() != (n > 0)) return std::nullopt;
    if (max_level < 0 || max_level > kMaxHnswLevel) return std::nullopt;
    if (n == 0) return max_level == 0 ? std::optional(std::vector<std::vector<std::vector<uint32_t>>>()) : std::nullopt;
    // Searches start from the entry point at the top layer, so it needs a list on each one:
    // max_level 2 means 3 lists.
    if (*entry >= n || neighbours[*entry].size() != static_cast<std::size_t>(max_level) + 1) return std::nullopt;
    for (const auto& layers : neighbours) {
        if (layers.empty() || layers.size() > static_cast<std::size_t>(kMaxHnswLevel) + 1) return std::nullopt;
    }
    const uint64_t upper_bound = m;
    // Layer 0 may hold twice as many links, as in insertion: for m = 16, 32 there and 16 above.
    const uint64_t lower_bound = m > UINT64_MAX / 2 ? UINT64_MAX : 2 * m;
    std::vector<std::vector<std::vector<uint32_t>>> links(n);
    std::vector<uint32_t> sorted;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& layers = neighbours[i];
        links[i].resize(layers.size());
        for (std::size_t l = 0; l < layers.size(); ++l) {
            const auto& list = layers[l];
            if (list.size() > (l == 0 ? lower_bound : upper_bound)) return std::nullopt;
            auto& out = links[i][l];
            out.reserve(list.size());
            for (uint64_t t : list) {
                // A search follows the link and reads the target's list on this same layer, so
                // that list must exist. The range test comes first because it guards the lookup.
                if (t >= n || t == i || neighbours[t].size() <= l) return std::nullopt;
                out.push_back(static_cast<uint32_t>(t));
            }
            // Duplicates are sought in a sorted copy, since searches take neighbours in list order
            // and that order must survive.
            sorted.assign(out.begin(), out.end());
            std::sort(sorted.begin(), sorted.end());
            if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
        }
    }
    return links;
}

}  // namespace

namespace {

template <class Record, class Graph>
Record record_of(const Graph& graph) {
    Record r;
    if constexpr (std::is_same_v<Record, HnswRecord>) {
        r.bytes_per_vec = graph.width();
    } else {
        r.dimension = graph.width();
    }
    r.m = graph.m();
    r.ef_construction = graph.ef_construction();
    r.entry_point = graph.entry_point();
    r.max_level = graph.max_level();
    r.vectors.reserve(graph.size());
    for (std::size_t i = 0; i < graph.size(); ++i) {
        const auto v = graph.vectors().at(i);
        r.vectors.emplace_back(v.begin(), v.end());
    }
    r.row_ids = graph.row_ids();
    r.neighbours = widen_links(graph);
    r.rng_state = graph.rng_state();
    return r;
}

// `vector_ok` judges one stored vector of the record.
template <class Graph, class Vectors, class Record, class VectorOk>
std::optional<Graph> graph_of(const Record& record, uint64_t width, VectorOk&& vector_ok) {
    auto links = checked_links(record.vectors.size(), record.row_ids.size(), record.neighbours, record.entry_point,
                               record.max_level, record.m);
    if (!links) return std::nullopt;
    Vectors vectors(width);
    for (const auto& v : record.vectors) {
        // The width is tested before append, which treats a wrong length as a broken invariant
        // rather than a bad record.
        if (v.size() != width || !vector_ok(v)) return std::nullopt;
        vectors.append(v);
    }
    Graph graph(width, record.m, record.ef_construction);
    // The record holds no counts of incoming links; restore recounts them from the lists.
    graph.restore(std::move(vectors), record.row_ids, std::move(*links), record.entry_point, record.max_level,
                  record.rng_state);
    return graph;
}

}  // namespace

HnswRecord to_record(const SignHnsw& graph) { return record_of<HnswRecord>(graph); }

DenseHnswRecord to_record(const DenseHnsw& graph) { return record_of<DenseHnswRecord>(graph); }

std::optional<SignHnsw> sign_graph_from_record(const HnswRecord& record) {
    return graph_of<SignHnsw, SignVectors>(record, record.bytes_per_vec, [](const auto&) { return true; });
}

std::optional<DenseHnsw> dense_graph_from_record(const DenseHnswRecord& record) {
    return graph_of<DenseHnsw, DenseVectors>(record, record.dimension,
                                             [](const std::vector<float>& v) { return all_finite(v); });
}

}  // namespace rerazuder::core::index
