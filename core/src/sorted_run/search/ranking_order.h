#pragma once

// The fixed orders in which ranked reads put their candidates, and the top-k
// cut. Floats compare by the IEEE 754 totalOrder predicate on their bits, so
// -0 and +0 differ, NaNs sort at the ends and never disturb a sort; every
// order but the distance-only one ends with a unique id, so a cut equals a
// full sort followed by truncation whatever the algorithm.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rerazuder::core {

// Signed keys whose order is totalOrder: -NaN < -inf < ... < -0 < +0 < ... <
// +inf < +NaN.
inline int64_t total_order_key(double v) {
    const auto bits = std::bit_cast<int64_t>(v);
    return bits < 0 ? bits ^ INT64_MAX : bits;
}
inline int32_t total_order_key(float v) {
    const auto bits = std::bit_cast<int32_t>(v);
    return bits < 0 ? bits ^ INT32_MAX : bits;
}

// Exact vector candidates and hybrid hits (by one of their scores): score
// descending, then row id ascending.
struct ScoredCandidate {
    uint64_t row_id = 0;
    double score = 0;
};
// MinHash candidates: estimated similarity descending, then row id ascending.
struct SimilarityCandidate {
    uint64_t row_id = 0;
    float similarity = 0;
};
// Quantized candidates: distance ascending, then id ascending.
struct QuantizedCandidate {
    float distance = 0;
    uint64_t id = 0;
};
// Typed-distance candidates: counts (kind 0) before floats (kind 1), each
// ascending, then row id ascending.
struct TypedDistanceCandidate {
    enum class Kind : uint8_t { Count = 0, Float = 1 };
    uint64_t row_id = 0;
    Kind kind = Kind::Count;
    uint32_t count = 0;  // kind Count
    float distance = 0;  // kind Float
};

bool ranks_before(const ScoredCandidate& a, const ScoredCandidate& b);
bool ranks_before(const SimilarityCandidate& a, const SimilarityCandidate& b);
bool ranks_before(const QuantizedCandidate& a, const QuantizedCandidate& b);
bool ranks_before(const TypedDistanceCandidate& a, const TypedDistanceCandidate& b);

// The k best by `ranks_before`, sorted: a partial selection first when the
// list is longer than k, so the cost is linear in the list plus k log k.
template <class Candidate>
void top_k_cut(std::vector<Candidate>& candidates, std::size_t k) {
    auto before = [](const Candidate& a, const Candidate& b) { return ranks_before(a, b); };
    if (candidates.size() > k) {
        std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(k), candidates.end(),
                         before);
        candidates.resize(k);
    }
    std::sort(candidates.begin(), candidates.end(), before);
}

// Graph neighbour lists: distance ascending by totalOrder; equal distances
// keep the order in which they were appended.
template <class Entry, class Distance>
void sort_by_distance_only(std::vector<Entry>& entries, Distance distance_of) {
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        return total_order_key(distance_of(a)) < total_order_key(distance_of(b));
    });
}

}  // namespace rerazuder::core
