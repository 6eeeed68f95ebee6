// The IVF, product-quantized and DiskANN segments through the segment
// interface, and their checked restores.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "core/src/execution/cancellation_scope.h"
#include "core/src/index/ann/segment_backends.h"
#include "core/src/index/ann/product.h"

namespace rerazuder::core::index {
namespace {

// The values depend on the caller's generator state, so a fixed seed gives the same rows and query
// on every run, provided the calls keep their order.
std::vector<float> random_vector(std::mt19937& rng, std::size_t dim = 4) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(dim);
    for (float& x : v) x = u(rng);
    return v;
}

// Brute-force reference answer: it measures every row, sorts by distance and cuts the list at k,
// or returns every row when k is larger than the row count. Each result pair is row first and
// distance second, the reverse of the pairs it sorts.
SegmentHits exact(const std::vector<std::pair<uint64_t, std::vector<float>>>& rows, const std::vector<float>& q,
                  uint64_t k, float (*distance)(std::span<const float>, std::span<const float>)) {
    std::vector<std::pair<float, uint64_t>> all;
    for (const auto& [row, v] : rows) all.emplace_back(distance(q, v), row);
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        // The second half applies when neither distance is less than the other, and then the
        // smaller row id goes first. Without it, tied rows could come out in any order, because
        // std::sort is not stable.
        return total_less(a.first, b.first) || (!total_less(b.first, a.first) && a.second < b.second);
    });
    SegmentHits out;
    for (std::size_t i = 0; i < k && i < all.size(); ++i) out.emplace_back(all[i].second, all[i].first);
    return out;
}

float cosine(std::span<const float> a, std::span<const float> b) { return cosine_distance(a, b); }
float l2(std::span<const float> a, std::span<const float> b) { return squared_l2(a, b); }

// Neither backend is sealed here, so the answers must match the brute-force ones even though the
// IVF options probe only 2 of 8 lists. Each backend is compared under its own distance: cosine for
// IVF, squared L2 for the product-quantized one.
TEST(ScanBackends, UntrainedSegmentsSearchExactlyAndReplaceRepeatedRows) {
    struct Case {
        const char* name;
        std::unique_ptr<AnnBackend> backend;
        float (*distance)(std::span<const float>, std::span<const float>);
    };
    std::vector<Case> cases;
    cases.push_back({"ivf", make_ivf_backend(4, IvfOptions{8, 2, 100}), cosine});
    cases.push_back({"product", make_pq_backend(4, 2, 8, ProductQuantizerOptions{}), l2});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(1);
        std::vector<std::pair<uint64_t, std::vector<float>>> rows;
        for (uint64_t i = 0; i < 20; ++i) {
            rows.emplace_back(i, random_vector(rng));
            ASSERT_TRUE(c.backend->insert(rows.back().second, i, no_op_check()).has_value());
        }
        // The reference rows take the replacement too, so `exact` knows just the new vector of row
        // 4. A backend that kept the old one beside it would report 21 rows below instead of 20.
        rows[4].second = random_vector(rng);
        ASSERT_TRUE(c.backend->insert(rows[4].second, 4, no_op_check()).has_value());
        EXPECT_EQ(c.backend->len(), 20u);
        const std::vector<float> q = random_vector(rng);
        auto hits = c.backend->search(q, 6, 0, nullptr);
        ASSERT_TRUE(hits.has_value());
        EXPECT_EQ(*hits, exact(rows, q, 6, c.distance));
    }
}

TEST(IvfBackend, TrainingFilingAndProbes) {
    // Fewer vectors than nlist: one centroid per vector; nprobe covering
    // every list answers exactly.
    auto ivf = make_ivf_backend(2, IvfOptions{8, 8, 100});
    // The four vectors are fewer than the 8 lists asked for, so sealing has to lower the centroid
    // count to 4.
    const std::vector<std::vector<float>> vectors = {{1, 0}, {0, 1}, {-1, 0}, {1, 1}};
    for (uint64_t i = 0; i < vectors.size(); ++i) ASSERT_TRUE(ivf->insert(vectors[i], i, no_op_check()).has_value());
    ASSERT_TRUE(ivf->prepare_seal(no_op_check()).has_value());
    const auto state = std::get<IvfPayload>(ivf->checkpoint_state().value);
    EXPECT_EQ(state.centroids.size(), 4u);
    std::size_t filed = 0;
    // The list sizes are summed because the vectors may be spread over the lists in any way. A
    // total of 4 means that none was dropped or filed twice.
    for (const auto& [key, list] : state.lists) filed += list.size();
    EXPECT_EQ(filed, 4u);
    // The query points almost along row 0: its cosine with (1, 0) is about 0.995, against about
    // 0.774 with (1, 1), so row 0 must lead. All four rows come back because every list is probed.
    auto hits = ivf->search(std::vector<float>{1, 0.1f}, 4, 0, nullptr);
    ASSERT_TRUE(hits.has_value());
    ASSERT_EQ(hits->size(), 4u);
    EXPECT_EQ(hits->front().first, 0u);

    // Identical samples all land in centroid 0's list.
    auto same = make_ivf_backend(2, IvfOptions{4, 1, 100});
    for (uint64_t i = 0; i < 5; ++i) ASSERT_TRUE(same->insert(std::vector<float>{2, 3}, i, no_op_check()).has_value());
    ASSERT_TRUE(same->prepare_seal(no_op_check()).has_value());
    const auto same_state = std::get<IvfPayload>(same->checkpoint_state().value);
    // The map holds key 0 alone, so a list that received no vector does not appear as an empty
    // entry.
    ASSERT_EQ(same_state.lists.size(), 1u);
    EXPECT_EQ(same_state.lists.begin()->first, 0u);
    EXPECT_EQ(same_state.lists.begin()->second.size(), 5u);

    // An empty segment seals to nothing and checkpoints one zero centroid,
    // which the restore check accepts.
    auto empty = make_ivf_backend(3, IvfOptions{4, 2, 10});
    // The counter shows that sealing runs the caller's check once even when there is nothing to
    // train, so a cancellation can still be noticed on an empty segment.
    int checks = 0;
    ASSERT_TRUE(empty->prepare_seal([&checks] {
                         ++checks;
                         return Result<void>();
                     }).has_value());
    EXPECT_EQ(checks, 1);
    const auto blank = std::get<IvfPayload>(empty->checkpoint_state().value);
    // The single centroid has the segment's 3 components. A checkpoint with no centroid at all
    // would not do, since the restore check refuses an empty centroid list.
    EXPECT_EQ(blank.centroids, (std::vector<std::vector<float>>{{0, 0, 0}}));
    EXPECT_NE(ivf_from_checkpoint(3, 4, 2, 10, blank.centroids, blank.lists, blank.seed), nullptr);

    // A failing check leaves the segment untrained with its vectors.
    auto failing = make_ivf_backend(2, IvfOptions{4, 2, 100});
    ASSERT_TRUE(failing->insert(std::vector<float>{1, 2}, 1, no_op_check()).has_value());
    EXPECT_FALSE(failing->prepare_seal([] { return Result<void>(fail(Error::cancelled())); }).has_value());
    EXPECT_EQ(failing->entries().size(), 1u);
}

// A restore signals refusal by returning null. The first case is accepted, and each later one
// breaks a single rule, so a failure points at the rule named in its trace.
TEST(IvfBackend, RestoreCheckRefusals) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::vector<float>> centroids = {{1, 0}, {0, 1}};
    // Row 7 is filed under centroid 1, with the vector (0, 2) that points the same way as that
    // centroid.
    const std::map<uint64_t, IvfList> lists = {{1, {{7, {0, 2}}}}};
    struct Case {
        const char* what;
        uint64_t dimension, nlist, nprobe, samples;
        std::vector<std::vector<float>> centroids;
        std::map<uint64_t, IvfList> lists;
        bool accepted;
    };
    // The other values are picked so that they do not cause the refusal themselves. With nlist 1,
    // nprobe is lowered to 1 as well, leaving the two centroids as the fault; with dimension 0,
    // the one centroid has length 0 and so matches it. Keys count from 0, so key 2 is the first
    // one beyond two centroids.
    const std::vector<Case> cases = {
        {"valid", 2, 4, 2, 10, centroids, lists, true},
        {"no centroids", 2, 4, 2, 10, {}, {}, false},
        {"more centroids than nlist", 2, 1, 1, 10, centroids, {}, false},
        {"short centroid", 2, 4, 2, 10, {{1}}, {}, false},
        {"NaN centroid", 2, 4, 2, 10, {{1, nan}}, {}, false},
        {"list key beyond centroids", 2, 4, 2, 10, centroids, {{2, {{7, {0, 2}}}}}, false},
        {"entry of the wrong length", 2, 4, 2, 10, centroids, {{0, {{7, {0}}}}}, false},
        {"infinite entry", 2, 4, 2, 10, centroids, {{0, {{7, {0, std::numeric_limits<float>::infinity()}}}}}, false},
        {"nprobe 0", 2, 4, 0, 10, centroids, {}, false},
        {"nprobe above nlist", 2, 4, 5, 10, centroids, {}, false},
        {"dimension 0", 0, 4, 2, 10, {{}}, {}, false},
        {"training_samples 0", 2, 4, 2, 0, centroids, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ivf_from_checkpoint(c.dimension, c.nlist, c.nprobe, c.samples, c.centroids, c.lists, kBackendSeed) !=
                      nullptr,
                  c.accepted);
    }
    // Equal arguments must pick equal positions, which keeps training repeatable.
    EXPECT_EQ(strided_sample_positions(10, 3, 0), strided_sample_positions(10, 3, 0));
    // Asking for 10 positions out of 4 gives each position once, in order, with no repeats to fill
    // the count.
    EXPECT_EQ(strided_sample_positions(4, 10, 0), (std::vector<std::size_t>{0, 1, 2, 3}));
}

// The 300 rows exceed the 256 codewords that 8 bits can address, so the codes cannot simply give
// each vector a codeword of its own.
TEST(ProductBackend, TrainsRerankesAndRestores) {
    std::mt19937 rng(4);
    auto pq = make_pq_backend(4, 2, 8, ProductQuantizerOptions{1000, 7, 5});
    std::vector<std::pair<uint64_t, std::vector<float>>> rows;
    for (uint64_t i = 0; i < 300; ++i) {
        rows.emplace_back(i, random_vector(rng));
        ASSERT_TRUE(pq->insert(rows.back().second, i, no_op_check()).has_value());
    }
    ASSERT_TRUE(pq->prepare_seal(no_op_check()).has_value());
    EXPECT_EQ(pq->len(), 300u);
    const auto state = std::get<ProductPayload>(pq->checkpoint_state().value);
    EXPECT_EQ(state.codes.size(), 300u);
    // Two subvectors, each with 256 codewords of 2 floats, make 2 * 256 * 2 = 1,024 floats.
    EXPECT_EQ(state.quantizer.codebooks.size(), 4u * 256);

    // After re-ranking the distances are those to the decoded vectors.
    const std::vector<float> q = random_vector(rng);
    auto hits = pq->search(q, 3, 0, nullptr);
    ASSERT_TRUE(hits.has_value());
    ASSERT_EQ(hits->size(), 3u);
    for (const auto& [row, d] : *hits) {
        // The distance is cast back to float because hits carry a wider type. The comparison is
        // exact, so the search must measure against the same decoded vector that `pq_decode` gives
        // for the stored code, not against the vector that was inserted.
        EXPECT_EQ(static_cast<float>(d), squared_l2(q, pq_decode(state.quantizer, state.codes.at(row))));
    }
    // Entries carry the row id before the decoded vector; a rebuild retrains.
    const auto entries = pq->entries();
    ASSERT_EQ(entries.size(), 300u);
    // 8 bytes of row id and four 4-byte floats make 24 bytes.
    EXPECT_EQ(entries[5].bytes.size(), 8u + 16);
    // Entry 5 belongs to row 5, and its first byte is 5, so the id is stored low byte first; the
    // other way round this byte would be 0.
    EXPECT_EQ(entries[5].bytes[0], 5u);
    EXPECT_EQ(pq->rebuild_from(entries)->len(), 300u);

    // A checkpoint of an empty segment: a quantizer of zero codewords, no codes.
    auto empty = make_pq_backend(4, 2, 8, ProductQuantizerOptions{});
    const auto blank = std::get<ProductPayload>(empty->checkpoint_state().value);
    EXPECT_TRUE(blank.codes.empty());
    // An untrained quantizer still has its full 1,024 floats, since a codebook of any other length
    // would not pass the restore check, as the "codebook short" case below shows for one float
    // less.
    EXPECT_EQ(blank.quantizer.codebooks, std::vector<float>(4 * 256, 0.0f));
    EXPECT_NE(pq_from_checkpoint(4, 2, 8, ProductQuantizerOptions{}, blank.quantizer, {}), nullptr);

    struct Case {
        const char* what;
        std::function<void(ProductQuantizer&, std::map<uint64_t, std::vector<uint8_t>>&)> damage;
    };
    // Each case spoils one thing in a state that training really produced. The fields must agree
    // with the arguments of the restore as well as with each other: 2 subvectors of 2 components
    // for dimension 4, and 2 bytes in each code.
    const std::vector<Case> cases = {
        {"dimension", [](ProductQuantizer& q, auto&) { q.dimension = 8; }},
        {"num_subvectors", [](ProductQuantizer& q, auto&) { q.num_subvectors = 4; }},
        {"subvector_dimension", [](ProductQuantizer& q, auto&) { q.subvector_dimension = 1; }},
        {"bits", [](ProductQuantizer& q, auto&) { q.bits = 4; }},
        {"codebook short", [](ProductQuantizer& q, auto&) { q.codebooks.pop_back(); }},
        {"codebook NaN", [](ProductQuantizer& q, auto&) { q.codebooks[9] = std::numeric_limits<float>::quiet_NaN(); }},
        {"code short", [](ProductQuantizer&, auto& codes) { codes[3].pop_back(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh copies for each case keep one case's damage from reaching the next.
        ProductQuantizer quantizer = state.quantizer;
        auto codes = state.codes;
        c.damage(quantizer, codes);
        EXPECT_EQ(pq_from_checkpoint(4, 2, 8, ProductQuantizerOptions{1000, 7, 5}, quantizer, codes), nullptr);
    }
}

// With factor 0 or 1 the search returns the distances estimated from the lookup table, not those
// measured again on decoded vectors. Only 50 rows are inserted, so this also trains with fewer
// vectors than the 256 codewords.
TEST(ProductBackend, RerankFactorsThatSkipReranking) {
    for (uint64_t factor : {uint64_t{0}, uint64_t{1}}) {
        SCOPED_TRACE(factor);
        std::mt19937 rng(6);
        auto pq = make_pq_backend(4, 2, 8, ProductQuantizerOptions{1000, 7, factor});
        for (uint64_t i = 0; i < 50; ++i) ASSERT_TRUE(pq->insert(random_vector(rng), i, no_op_check()).has_value());
        ASSERT_TRUE(pq->prepare_seal(no_op_check()).has_value());
        const auto state = std::get<ProductPayload>(pq->checkpoint_state().value);
        const std::vector<float> q = random_vector(rng);
        const std::vector<float> table = adc_table(state.quantizer, q);
        auto hits = pq->search(q, 2, 0, nullptr);
        ASSERT_TRUE(hits.has_value());
        for (const auto& [row, d] : *hits) {
            const auto& code = state.codes.at(row);
            // The table holds 256 entries for the first subvector, followed by 256 for the second.
            // A code of (3, 10) would therefore add entries 3 and 266.
            EXPECT_EQ(static_cast<float>(d), table[code[0]] + table[256 + code[1]]);
        }
    }
}

TEST(DiskAnnBackend, LinksBoundsAndRebuild) {
    auto disk = make_diskann_backend(3, DiskAnnOptions{2, 8, 4, 120});
    ASSERT_TRUE(disk->insert(std::vector<float>{1, 0, 0}, 10, no_op_check()).has_value());
    ASSERT_TRUE(disk->insert(std::vector<float>{0, 1, 0}, 11, no_op_check()).has_value());
    auto first = std::get<DiskAnnPayload>(disk->checkpoint_state().value).graph;
    // The entry point and the neighbour lists hold positions in insertion order, not row ids:
    // position 0 is row 10 and position 1 is row 11, and the two link to each other.
    EXPECT_EQ(first.entry_point, 0u);
    EXPECT_EQ(first.neighbours, (std::vector<std::vector<uint64_t>>{{1}, {0}}));

    // A zero query is at distance 1 from everything: rows in id order.
    ASSERT_TRUE(disk->insert(std::vector<float>{0, 0, 1}, 5, no_op_check()).has_value());
    auto hits = disk->search(std::vector<float>{0, 0, 0}, 3, 0, nullptr);
    ASSERT_TRUE(hits.has_value());
    // Row 5 was inserted last yet comes first, so ties are settled by row id and not by position
    // in the graph.
    EXPECT_EQ(*hits, (SegmentHits{{5, 1.0}, {10, 1.0}, {11, 1.0}}));

    std::mt19937 rng(8);
    for (uint64_t i = 0; i < 60; ++i) ASSERT_TRUE(disk->insert(random_vector(rng, 3), 20 + i, no_op_check()).has_value());
    const auto graph = std::get<DiskAnnPayload>(disk->checkpoint_state().value).graph;
    // The first option, 2, caps the neighbours of a node. The cap must hold for all 63 nodes,
    // including older ones that gain links as later rows arrive.
    for (const auto& list : graph.neighbours) EXPECT_LE(list.size(), 2u);
    const auto rebuilt = std::get<DiskAnnPayload>(disk->rebuild_from(disk->entries())->checkpoint_state().value).graph;
    // Rebuilding from the entries must give the very same links, so construction may depend only
    // on the vectors, their order and the options, not on chance.
    EXPECT_EQ(rebuilt.neighbours, graph.neighbours);
    EXPECT_EQ(rebuilt.entry_point, graph.entry_point);

    // Asking for zero hits is a valid request with an empty answer, not an error.
    auto none = disk->search(std::vector<float>{0, 0, 1}, 0, 0, nullptr);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    // 65 components cost 2 units a distance: 1 unit fails at the first
    // unvisited neighbour, the counter untouched.
    auto wide = make_diskann_backend(65, DiskAnnOptions{});
    ASSERT_TRUE(wide->insert(std::vector<float>(65, 1), 1, no_op_check()).has_value());
    // The second vector is needed to give the entry point a neighbour, since the refusal comes
    // when the search goes to measure one.
    ASSERT_TRUE(wide->insert(std::vector<float>(65, 2), 2, no_op_check()).has_value());
    AiQueryBudget budget(new_cancellation_scope(std::nullopt), 1, 10);
    auto refused = wide->search(std::vector<float>(65, 1), 2, 2, &budget);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::WorkBudgetExceeded);
    // A charge that does not fit takes nothing: the one unit is still there, not spent down to 0.
    EXPECT_EQ(budget.work_remaining(), 1u);
}

TEST(IvfBackend, CentroidDistances) {
    EXPECT_TRUE(centroid_distances(std::vector<float>{1, 0}, {}).empty());
    // Against (1, 0), the same direction gives 0, the opposite gives 2 and a right angle gives 1.
    // A zero centroid has no direction and counts as 1 instead of yielding NaN. In the last
    // centroid the 9 lies past the query's length and is ignored; counting it would give about
    // 0.89, not 0.
    const auto d = centroid_distances(std::vector<float>{1, 0}, {{2, 0}, {-1, 0}, {0, 3}, {0, 0}, {1, 0, 9}});
    ASSERT_EQ(d.size(), 5u);
    EXPECT_NEAR(d[0].first, 0.0f, 1e-6);
    EXPECT_NEAR(d[1].first, 2.0f, 1e-6);
    EXPECT_EQ(d[2].first, 1.0f);
    EXPECT_EQ(d[3].first, 1.0f);
    EXPECT_NEAR(d[4].first, 0.0f, 1e-6);
    // Results stay in centroid order, each paired with its index, and are not sorted by distance.
    EXPECT_EQ(d[4].second, 4u);
}

}  // namespace
}  // namespace rerazuder::core::index
