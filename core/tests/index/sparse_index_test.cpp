/*
 * Follows sparse postings from insertion through freezing to the stored form and back. Inserts go
 * to a live map, and a freeze moves that map into a layer, so a lookup has to join the layers with
 * whatever is still live. Saving merges both into one entry list, and a restore puts that list
 * into the live map with no layers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/src/index/sparse/sparse_index.h"
#include "core/src/schema/sparse_vector.h"

namespace rerazuder::core {
namespace {

std::vector<SparsePosting> postings_of(const std::vector<SparseTokenPostings>& entries, uint32_t token) {
    for (const auto& [t, postings] : entries) {
        if (t == token) return postings;
    }
    return {};
}

TEST(SparseIndex, ARepeatedTokenInOneVectorGivesTwoPostings) {
    SparseIndex index;
    const std::vector<SparseEntry> vector = {{5, 0.5f}, {5, 0.25f}, {9, 1.0f}};
    index.insert(42, vector);
    EXPECT_EQ(index.postings(5), (std::vector<SparsePosting>{{42, 0.5f}, {42, 0.25f}}));
    EXPECT_EQ(index.postings(9), (std::vector<SparsePosting>{{42, 1.0f}}));
    EXPECT_TRUE(index.postings(1).empty());
}

TEST(SparseIndex, FreezesKeepLayerOrderAndTheEighthMergesIntoOne) {
    SparseIndex index;
    // Freezing an empty index adds no layer; otherwise the counts in the loop would be one too
    // high.
    index.freeze();
    EXPECT_TRUE(index.is_empty());
    const SparseIndex empty_copy = index;
    for (uint64_t row = 1; row <= 8; ++row) {
        const std::vector<SparseEntry> vector = {{7, static_cast<float>(row)}};
        index.insert(row, vector);
        index.freeze();
        // The count grows from 1 to 7, and the eighth freeze folds all layers into one.
        EXPECT_EQ(index.layers().size(), row == 8 ? 1u : row) << row;
        EXPECT_TRUE(index.live().empty());
    }
    std::vector<SparsePosting> expected;
    for (uint64_t row = 1; row <= 8; ++row) expected.push_back({row, static_cast<float>(row)});
    EXPECT_EQ(index.postings(7), expected);
    EXPECT_EQ(postings_of(index.merged_entries(), 7), expected);
    EXPECT_TRUE(empty_copy.is_empty());  // copies keep the layers they saw
}

TEST(SparseIndex, StoredFormRoundTripsIntoTheLiveMap) {
    SparseIndex index;
    const std::vector<SparseEntry> first = {{1, 0.5f}, {2, -1.0f}};
    const std::vector<SparseEntry> second = {{2, NAN}, {3, 4.0f}};
    index.insert(10, first);
    index.freeze();
    index.insert(11, second);
    auto entries = decode_sparse_entries(encode_sparse_entries(index.merged_entries()));
    ASSERT_TRUE(entries.has_value());
    const SparseIndex restored = SparseIndex::from_entries(std::move(*entries));
    EXPECT_TRUE(restored.layers().empty());
    // Token 2 joins a frozen posting with a live one whose weight is NaN. NaN never equals itself
    // under float comparison, so this check relies on postings comparing weights in another way.
    // Token 4 was never inserted and is empty on both sides.
    for (uint32_t token : {1u, 2u, 3u, 4u}) EXPECT_EQ(restored.postings(token), index.postings(token)) << token;
}

TEST(SparseIndex, FromEntriesKeepsTheLaterEntryOfARepeatedToken) {
    // The later entry replaces the earlier one; the lists are not joined.
    const SparseIndex index = SparseIndex::from_entries({{4, {{1, 1.0f}}}, {4, {{2, 2.0f}, {3, 3.0f}}}});
    EXPECT_EQ(index.postings(4), (std::vector<SparsePosting>{{2, 2.0f}, {3, 3.0f}}));
}

TEST(SparseIndex, StoredFormAndCellsTrustNoCount) {
    const std::vector<uint8_t> stored = encode_sparse_entries({{4, {{1, 1.0f}, {2, 2.0f}}}});
    // Every shorter prefix is refused, including the empty one.
    for (std::size_t cut = 0; cut < stored.size(); ++cut) {
        EXPECT_FALSE(decode_sparse_entries(std::span(stored).first(cut)).has_value()) << cut;
    }
    std::vector<uint8_t> longer = stored;
    longer.push_back(0);
    EXPECT_FALSE(decode_sparse_entries(longer).has_value());
    // A 7-byte cell, or one whose count promises more pairs than follow, is
    // not a vector: maintenance leaves such a row out of the index.
    EXPECT_FALSE(decode_sparse_vector(std::vector<uint8_t>(7, 0)).has_value());
    // The count says 2 pairs, which need 8 + 16 = 24 bytes, but the cell has 16, room for one.
    std::vector<uint8_t> short_cell(8 + 8, 0);
    short_cell[0] = 2;
    EXPECT_FALSE(decode_sparse_vector(short_cell).has_value());
}

}  // namespace
}  // namespace rerazuder::core
