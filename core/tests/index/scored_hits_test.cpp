/*
 * Turns ranked index candidates into visible, typed and ranked hits, and packs vectors into the
 * bytes that are stored. The collectors walk the candidates in the order given and drop rows that
 * the visibility map does not show. The typed one also shares a set of taken rows with its caller.
 * Sparse terms are encoded and then read back through the schema decoder, so both sides must agree
 * on the layout.
 */
#include "core/src/index/scored_hits.h"

#include <gtest/gtest.h>

#include "core/src/schema/sparse_vector.h"

namespace rerazuder::core::index {
namespace {

TEST(ScoredHits, VisibleCandidatesInOrderUpToTheCount) {
    const std::vector<std::pair<uint64_t, double>> sparse = {{5, 0.9}, {3, 0.8}, {8, 0.7}};
    const VisibilityMap visible = {{5, true}, {3, false}};
    // Row 3 is marked invisible and row 8 is absent from the map, which counts the same, so one
    // hit comes back although two were allowed.
    EXPECT_EQ(collect_visible_sparse_hits(sparse, visible, 2),
              (std::vector<ScoredHit>{{5, RawScore::sparse_dot_product(0.9)}}));
    EXPECT_TRUE(collect_visible_sparse_hits(sparse, visible, 0).empty());
    EXPECT_TRUE(collect_visible_sparse_hits(sparse, {}, 3).empty());

    const std::vector<std::pair<uint64_t, float>> minhash = {{1, 0.5f}, {2, 0.25f}, {3, 0.125f}};
    const auto hits = collect_visible_minhash_hits(minhash, {{1, true}, {2, true}, {3, true}}, 2);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[1].score.kind(), RawScoreKind::MinhashEstimatedJaccard);
    EXPECT_EQ(hits[1].score.as_f32(), 0.25f);
}

TEST(ScoredHits, TypedCandidatesTakeEachRowOnceAtItsFirstOccurrence) {
    const std::vector<std::pair<uint64_t, std::optional<RawScore>>> candidates = {
        {4, RawScore::ann_cosine_distance(0.1f)},
        {7, std::nullopt},
        {4, RawScore::ann_cosine_distance(0.2f)},
        {9, RawScore::ann_hamming_distance(3)},
        {7, RawScore::ann_hamming_distance(1)},
    };
    std::unordered_set<uint64_t> taken;
    // The first occurrence settles a row even when it yields no hit. Row 4 is invisible and row 7
    // has no score at first, so both are taken and the later scored 7 is skipped.
    const auto hits = collect_visible_typed_hits(candidates, {{4, false}, {7, true}, {9, true}}, taken);
    EXPECT_EQ(hits, (std::vector<ScoredHit>{{9, RawScore::ann_hamming_distance(3)}}));
    EXPECT_EQ(taken, (std::unordered_set<uint64_t>{4, 7, 9}));

    const auto ranked = rank_hits({{1, RawScore::ann_hamming_distance(0)},
                                   {2, RawScore::ann_hamming_distance(1)},
                                   {3, RawScore::ann_hamming_distance(2)}},
                                  0);
    // Ranks count from 1 and follow the input order.
    ASSERT_EQ(ranked.size(), 3u);
    EXPECT_EQ(ranked[0].rank, 1u);
    EXPECT_EQ(ranked[2].rank, 3u);
    EXPECT_EQ(ranked[2].row_id, 3u);
    EXPECT_EQ(raw_score_kind_name(RawScoreKind::AnnCosineDistance), "ann_cosine_distance");
}

TEST(VectorPayloads, LittleEndianFloatsAndSparseTermsThatDecode) {
    const auto entries = vector_payload_entries(std::vector<std::vector<float>>{{1.0f}, {}}, std::vector<uint64_t>{8, 9});
    ASSERT_EQ(entries.size(), 2u);
    // 1.0f is 0x3F800000, written low byte first.
    EXPECT_EQ(entries[0].first, (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(entries[0].second, 8u);
    EXPECT_TRUE(entries[1].first.empty());

    auto empty = encode_sparse_terms({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, std::vector<uint8_t>(8, 0));
    const std::vector<SparseEntry> terms = {{3, 0.5f}, {1, -2.0f}};
    auto bytes = encode_sparse_terms(terms);
    ASSERT_TRUE(bytes.has_value());
    // An 8-byte count and two pairs of 4-byte index and 4-byte weight: 8 + 2 * 8 = 24.
    EXPECT_EQ(bytes->size(), 24u);
    auto decoded = decode_sparse_vector(*bytes);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->size(), 2u);
    // Terms keep their given order; index 1 stays behind index 3.
    EXPECT_EQ((*decoded)[1].index, 1u);
    EXPECT_EQ((*decoded)[1].weight, -2.0f);
}

}  // namespace
}  // namespace rerazuder::core::index
