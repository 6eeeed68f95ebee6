#include "core/src/index/scored_hits.h"

#include "core/src/index/vector_math.h"
#include "platform/include/expected.h"

namespace rerazuder::core::index {

std::string_view raw_score_kind_name(RawScoreKind kind) {
    switch (kind) {
        case RawScoreKind::AnnHammingDistance:
            return "ann_hamming_distance";
        case RawScoreKind::AnnCosineDistance:
            return "ann_cosine_distance";
        case RawScoreKind::SparseDotProduct:
            return "sparse_dot_product";
        case RawScoreKind::MinhashEstimatedJaccard:
            return "minhash_estimated_jaccard";
    }
    return "";
}

namespace {

bool is_visible(const VisibilityMap& visible, uint64_t row) {
    const auto it = visible.find(row);
    return it != visible.end() && it->second;
}

template <class Score, class Make>
std::vector<ScoredHit> first_visible(std::span<const std::pair<uint64_t, Score>> candidates,
                                     const VisibilityMap& visible, uint64_t n, Make&& make) {
    std::vector<ScoredHit> out;
    for (const auto& [row, score] : candidates) {
        if (out.size() >= n) break;
        if (is_visible(visible, row)) out.push_back({row, make(score)});
    }
    return out;
}

}  // namespace

std::vector<ScoredHit> collect_visible_sparse_hits(std::span<const std::pair<uint64_t, double>> candidates,
                                                   const VisibilityMap& visible, uint64_t n) {
    return first_visible(candidates, visible, n, RawScore::sparse_dot_product);
}

std::vector<ScoredHit> collect_visible_minhash_hits(std::span<const std::pair<uint64_t, float>> candidates,
                                                    const VisibilityMap& visible, uint64_t n) {
    return first_visible(candidates, visible, n, RawScore::minhash_estimated_jaccard);
}

std::vector<ScoredHit> collect_visible_typed_hits(
    std::span<const std::pair<uint64_t, std::optional<RawScore>>> candidates, const VisibilityMap& visible,
    std::unordered_set<uint64_t>& taken) {
    std::vector<ScoredHit> out;
    for (const auto& [row, score] : candidates) {
        if (!taken.insert(row).second) continue;
        if (score && is_visible(visible, row)) out.push_back({row, *score});
    }
    return out;
}

std::vector<RankedHit> rank_hits(std::vector<ScoredHit> hits, uint64_t base) {
    std::vector<RankedHit> out;
    out.reserve(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) out.push_back({hits[i].score, hits[i].row_id, base + i + 1});
    return out;
}

std::vector<std::pair<std::vector<uint8_t>, uint64_t>> vector_payload_entries(
    std::span<const std::vector<float>> vectors, std::span<const uint64_t> ids) {
    if (vectors.size() != ids.size()) platform::invariant_failed("vector payload ids differ in number from vectors");
    std::vector<std::pair<std::vector<uint8_t>, uint64_t>> out;
    out.reserve(vectors.size());
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        std::vector<uint8_t> bytes;
        bytes.reserve(4 * vectors[i].size());
        append_f32_le(vectors[i], bytes);
        out.emplace_back(std::move(bytes), ids[i]);
    }
    return out;
}

}  // namespace rerazuder::core::index
