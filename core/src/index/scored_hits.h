#pragma once

// The raw score a scored read carries from an index to its caller, the
// visibility filter over candidates and the numbering of the survivors.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace rerazuder::core::index {

enum class RawScoreKind : uint8_t { AnnHammingDistance, AnnCosineDistance, SparseDotProduct, MinhashEstimatedJaccard };

// "ann_hamming_distance", "ann_cosine_distance", "sparse_dot_product",
// "minhash_estimated_jaccard".
std::string_view raw_score_kind_name(RawScoreKind kind);

// One score of one kind: a Hamming count, a cosine distance, a sparse dot
// product or a MinHash estimate.
class RawScore {
public:
    static RawScore ann_hamming_distance(uint32_t count) { return RawScore(RawScoreKind::AnnHammingDistance, count); }
    static RawScore ann_cosine_distance(float d) { return RawScore(RawScoreKind::AnnCosineDistance, d); }
    static RawScore sparse_dot_product(double s) { return RawScore(RawScoreKind::SparseDotProduct, s); }
    static RawScore minhash_estimated_jaccard(float j) {
        return RawScore(RawScoreKind::MinhashEstimatedJaccard, static_cast<double>(j));
    }

    RawScoreKind kind() const { return kind_; }
    // The payload of each kind; asking for another kind's payload is a bug.
    uint32_t hamming() const { return count_; }
    float as_f32() const { return static_cast<float>(value_); }
    double as_f64() const { return value_; }

    friend bool operator==(const RawScore&, const RawScore&) = default;

private:
    RawScore(RawScoreKind kind, uint32_t count) : kind_(kind), count_(count) {}
    RawScore(RawScoreKind kind, float value) : kind_(kind), value_(static_cast<double>(value)) {}
    RawScore(RawScoreKind kind, double value) : kind_(kind), value_(value) {}

    RawScoreKind kind_;
    uint32_t count_ = 0;
    double value_ = 0;  // a float payload widened exactly
};

struct ScoredHit {
    uint64_t row_id = 0;
    RawScore score = RawScore::ann_hamming_distance(0);

    friend bool operator==(const ScoredHit&, const ScoredHit&) = default;
};

struct RankedHit {
    RawScore score = RawScore::ann_hamming_distance(0);
    uint64_t row_id = 0;
    uint64_t rank = 0;  // 1-based

    friend bool operator==(const RankedHit&, const RankedHit&) = default;
};

using VisibilityMap = std::unordered_map<uint64_t, bool>;

// The first n candidates whose row is visible, in candidate order.
std::vector<ScoredHit> collect_visible_sparse_hits(std::span<const std::pair<uint64_t, double>> candidates,
                                                   const VisibilityMap& visible, uint64_t n);
std::vector<ScoredHit> collect_visible_minhash_hits(std::span<const std::pair<uint64_t, float>> candidates,
                                                    const VisibilityMap& visible, uint64_t n);
// Every candidate whose row is visible and carries a distance, each row once:
// a row's first occurrence takes it, visible or not.
std::vector<ScoredHit> collect_visible_typed_hits(
    std::span<const std::pair<uint64_t, std::optional<RawScore>>> candidates, const VisibilityMap& visible,
    std::unordered_set<uint64_t>& taken);

// Rank base + i + 1 for the i-th hit.
std::vector<RankedHit> rank_hits(std::vector<ScoredHit> hits, uint64_t base);

// Each vector as little-endian f32 bytes without a length, paired with its id.
std::vector<std::pair<std::vector<uint8_t>, uint64_t>> vector_payload_entries(
    std::span<const std::vector<float>> vectors, std::span<const uint64_t> ids);

}  // namespace rerazuder::core::index
