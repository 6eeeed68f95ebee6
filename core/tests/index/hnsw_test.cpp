/*
 * Checks the HNSW graphs and the vector arithmetic beneath them against fixed outcomes: level
 * draws, sign packing, link limits, result order, work charges, interrupted insertions, record
 * round trips and batched distances. Each test builds its own graph or vectors, and the randomized
 * ones use seeded generators, so an added draw shifts all later data in that test. Graph state is
 * read through neighbours() and the record functions. The anonymous namespace is reopened further
 * down, where random_vector is used again.
 */
#include "core/src/index/ann/hnsw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <functional>
#include <random>
#include <set>

#include "core/src/execution/ai_query_budget.h"
#include "core/src/execution/cancellation_scope.h"

namespace rerazuder::core::index {
namespace {

// Each call starts from the initial state, and random_level advances that state through the
// reference, so equal m gives equal sequences.
std::vector<int32_t> first_levels(uint64_t m, int count) {
    uint64_t state = kInitialRngState;
    std::vector<int32_t> out;
    for (int i = 0; i < count; ++i) out.push_back(random_level(state, m));
    return out;
}

TEST(HnswLevels, FixedSequencesOfANewGraph) {
    // These values are pinned exactly: a change to the generator or to the level formula would
    // alter the shape of every graph built from the same insertions.
    EXPECT_EQ(first_levels(2, 10), (std::vector<int32_t>{0, 5, 1, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(first_levels(16, 10), (std::vector<int32_t>{0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    // m of 0, 1 and 2 share the base 2.
    EXPECT_EQ(first_levels(0, 10), first_levels(2, 10));
    EXPECT_EQ(first_levels(1, 10), first_levels(2, 10));
}

TEST(HnswLevels, NeverAboveTheCapWhateverTheDraw) {
    // The state carries on through all 20000 draws of one m and starts from 0 instead of the usual
    // initial state. The extremes of m cover the smallest and largest values the formula has to
    // take.
    for (uint64_t m : {uint64_t{0}, uint64_t{2}, uint64_t{3}, uint64_t{16}, std::numeric_limits<uint64_t>::max()}) {
        uint64_t state = 0;
        for (int i = 0; i < 20000; ++i) {
            const int32_t level = random_level(state, m);
            ASSERT_GE(level, 0);
            ASSERT_LE(level, kMaxHnswLevel);
        }
    }
}

TEST(SignBits, PackingOfSignsAndSpareBits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first value goes into the lowest bit. Indexes 0, 3, 5 and 7 are positive, giving 1 + 8 +
    // 32 + 128 = 0xA9, and the ninth value opens the second byte. Zero, negative zero and NaN
    // leave their bits clear.
    EXPECT_EQ(to_sign_bits(std::vector<float>{0.5f, -1, 0, 2, nan, 3, -0.0f, 1, 4}, 2),
              (std::vector<uint8_t>{0xA9, 0x01}));
    // The output has the requested width even without input, and bits with no value behind them
    // are 0.
    EXPECT_EQ(to_sign_bits(std::vector<float>{}, 2), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(to_sign_bits(std::vector<float>{1, 1, 1}, 1), (std::vector<uint8_t>{0x07}));
}

std::vector<float> random_vector(std::mt19937& rng, std::size_t dim) {
    // A new distribution for each call keeps no leftover draw between vectors, so the caller's
    // generator is the only state carried over.
    std::normal_distribution<float> normal;
    std::vector<float> v(dim);
    for (float& x : v) x = normal(rng);
    return v;
}

// Every invariant a graph keeps after any insertion.
template <class Graph>
void expect_invariants(const Graph& g) {
    const auto& links = g.neighbours();
    // Fatal, because the checks below index links by node and would read out of range if the sizes
    // disagreed.
    ASSERT_EQ(links.size(), g.size());
    ASSERT_EQ(g.entry_point().has_value(), !g.empty());
    if (!g.empty()) {
        // The entry point must itself reach the top layer, where each descent starts.
        EXPECT_EQ(links[*g.entry_point()].size(), static_cast<std::size_t>(g.max_level()) + 1);
    }
    for (std::size_t i = 0; i < links.size(); ++i) {
        for (std::size_t l = 0; l < links[i].size(); ++l) {
            const auto& list = links[i][l];
            // Layer 0 may hold twice as many links as the layers above: 10 against 5 for m 5.
            EXPECT_LE(list.size(), l == 0 ? 2 * g.m() : g.m());
            std::set<uint32_t> seen;
            for (uint32_t t : list) {
                EXPECT_NE(t, i);
                // A link on layer l must lead to a node that has a list there, or a walk would
                // index past that node's layers.
                EXPECT_GT(links[t].size(), l);
                EXPECT_TRUE(seen.insert(t).second);
            }
        }
    }
}

TEST(DenseHnsw, GrowsWithinItsBoundsAndFindsItsOwnVectors) {
    std::mt19937 rng(7);
    for (uint64_t m : {uint64_t{2}, uint64_t{5}}) {
        DenseHnsw g(8, m, 16);
        std::vector<std::vector<float>> stored;
        for (uint64_t i = 0; i < 300; ++i) {
            stored.push_back(random_vector(rng, 8));
            // Row ids start at 1000, so a search that returned node indexes instead of row ids
            // would match nothing.
            g.insert(stored.back(), 1000 + i);
        }
        expect_invariants(g);
        int found = 0;
        for (uint64_t i = 0; i < stored.size(); ++i) {
            // The last argument asks for the exact scan, which compares the query with the stored
            // vectors instead of following links.
            auto hits = g.search(stored[i], 1, 32, nullptr, true);
            ASSERT_TRUE(hits.has_value());
            found += !hits->empty() && hits->front().first == 1000 + i;
        }
        // At least nine in ten of the 300 vectors must come back as their own nearest hit.
        EXPECT_GE(found, 270) << "m " << m;
    }
}

// The visited marks are reused from search to search under a generation
// that wraps: a mark left untouched until its generation comes round again
// does not read as visited then.
TEST(VisitedSet, MarksFromBeforeTheGenerationWrapsAreNotVisited) {
    // test_and_set reports whether the node was already marked in this generation and marks it.
    // Asking is therefore not neutral, which is why nodes 7, 8 and 9 are each asked only once
    // after the first round.
    VisitedSet visited;
    visited.begin(16);
    for (uint32_t node = 7; node < 10; ++node) EXPECT_FALSE(visited.test_and_set(node));
    EXPECT_TRUE(visited.test_and_set(8));
    // Nodes 7, 8 and 9 asked for again one at each turn around the
    // wrap of a 16-bit generation, the turn whose generation their marks
    // carry among them.
    for (uint32_t turn = 1; turn <= 65537; ++turn) {
        visited.begin(16);
        EXPECT_FALSE(visited.test_and_set(3)) << turn;
        // Turn 65534 asks for node 7, 65535 for node 8 and 65536 for node 9. Asking for the same
        // node on each turn would renew its mark and hide a stale one.
        if (turn >= 65534 && turn <= 65536) EXPECT_FALSE(visited.test_and_set(7 + (turn - 65534))) << turn;
    }
    // Still inside the last generation, where node 3 was marked a moment ago.
    EXPECT_TRUE(visited.test_and_set(3));
}

TEST(SignHnsw, FirstNodesAndZeroM) {
    SignHnsw g(1, 1, 4);
    g.insert(std::vector<uint8_t>{0x0F}, 5);
    EXPECT_EQ(g.entry_point(), 0u);
    // The first node has nothing to link to, so its lists are empty on each of its layers.
    const auto first = g.neighbours();
    for (const auto& list : first[0]) EXPECT_TRUE(list.empty());
    g.insert(std::vector<uint8_t>{0x0E}, 6);
    // With m 1 the pair must still link both ways, so either node can be reached from the other.
    EXPECT_EQ(g.neighbours()[0][0], (std::vector<uint32_t>{1}));
    EXPECT_EQ(g.neighbours()[1][0], (std::vector<uint32_t>{0}));

    // With m 0 the link limit is 0 on every layer, so insertion stores nodes but connects none of
    // them.
    SignHnsw none(1, 0, 4);
    for (uint8_t b : {0x01, 0x03, 0x07}) none.insert(std::vector<uint8_t>{b}, b);
    for (const auto& layers : none.neighbours()) {
        for (const auto& list : layers) EXPECT_TRUE(list.empty());
    }
    auto hits = none.search(std::vector<uint8_t>{0x07}, 5, 5, nullptr, false);
    ASSERT_TRUE(hits.has_value());
    ASSERT_EQ(hits->size(), 1u);
    // Only the entry point, the node of the highest level, is reachable.
    EXPECT_EQ(hits->front().first, none.row_ids()[*none.entry_point()]);
}

TEST(SignHnsw, ResultsByDistanceThenRowIdAndCounts) {
    SignHnsw g(1, 4, 16);
    const std::vector<std::pair<uint8_t, uint64_t>> nodes = {{0x00, 9}, {0x01, 3}, {0x02, 2}, {0x01, 3}, {0xFF, 1}};
    for (const auto& [bits, row] : nodes) g.insert(std::vector<uint8_t>{bits}, row);
    auto hits = g.search(std::vector<uint8_t>{0x00}, 10, 10, nullptr, false);
    ASSERT_TRUE(hits.has_value());
    // Against an all-zero query the distance is the number of set bits: 0 for 0x00, 1 for 0x01 and
    // 0x02, 8 for 0xFF. Row 2 precedes row 3 at distance 1, and row 3 appears twice because it was
    // inserted twice.
    const std::vector<std::pair<uint64_t, uint32_t>> expected = {{9, 0}, {2, 1}, {3, 1}, {3, 1}, {1, 8}};
    EXPECT_EQ(*hits, expected);
    // Asking for no results succeeds with an empty list, even with ef at 10.
    auto none = g.search(std::vector<uint8_t>{0x00}, 0, 10, nullptr, false);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST(HnswBudget, StepsChargedPerDistanceAndRefusedWhole) {
    SignHnsw empty(16, 4, 8);
    // A budget of no work is enough here, since an empty graph has no distance to compute.
    AiQueryBudget zero(new_cancellation_scope(std::nullopt), 0, 10);
    auto nothing = empty.search(std::vector<uint8_t>(16, 0), 3, 3, &zero, false);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->empty());

    // 130 bytes cost 3 units a distance; 2 units cannot pay the entry point.
    SignHnsw g(130, 4, 8);
    g.insert(std::vector<uint8_t>(130, 0), 1);
    AiQueryBudget short_budget(new_cancellation_scope(std::nullopt), 2, 10);
    auto refused = g.search(std::vector<uint8_t>(130, 0), 1, 1, &short_budget, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::WorkBudgetExceeded);
    // The refused charge takes nothing: both units are still there, not spent on part of a
    // distance.
    EXPECT_EQ(short_budget.work_remaining(), 2u);

    // The exact scan of a dense graph: one step per node.
    DenseHnsw d(65, 4, 8);
    for (uint64_t i = 0; i < 5; ++i) d.insert(std::vector<float>(65, static_cast<float>(i + 1)), i);
    AiQueryBudget budget(new_cancellation_scope(std::nullopt), 100, 10);
    auto hits = d.search(std::vector<float>(65, 1.0f), 2, 8, &budget, true);
    ASSERT_TRUE(hits.has_value());
    // 65 dimensions cost 2 units a distance, so five nodes take 10 of the 100 units and leave 90.
    EXPECT_EQ(budget.work_remaining(), 100u - 5 * 2);

    // Plenty of work is left in this budget, so the error has to come from the cancellation and
    // not from the charge.
    AiQueryBudget cancelled(new_cancellation_scope(std::nullopt), 100, 10);
    cancelled.cancel();
    auto stopped = d.search(std::vector<float>(65, 1.0f), 2, 8, &cancelled, true);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind(), ErrorKind::Cancelled);
}

TEST(DenseHnsw, ExactScanOrdersZeroQueryByRowIdAndComparesPrefixes) {
    DenseHnsw g(3, 4, 8);
    // Inserted out of row order on purpose: a zero query is at distance 1 from each node, so only
    // the row id tie-break can produce 10, 20, 30.
    for (uint64_t row : {uint64_t{30}, uint64_t{10}, uint64_t{20}}) g.insert(std::vector<float>{1, 2, 3}, row);
    auto hits = g.search(std::vector<float>{0, 0, 0}, 3, 3, nullptr, true);
    ASSERT_TRUE(hits.has_value());
    const std::vector<std::pair<uint64_t, float>> expected = {{10, 1.0f}, {20, 1.0f}, {30, 1.0f}};
    EXPECT_EQ(*hits, expected);
    // A query of another length is compared over the common prefix; none
    // gives 1.
    EXPECT_EQ(cosine_distance(std::vector<float>{1, 0}, std::vector<float>{1, 0, 5}), 0.0f);
    EXPECT_EQ(cosine_distance(std::vector<float>{}, std::vector<float>{1}), 1.0f);
    // The two-value query is compared with the first two of the three stored values, so the hit
    // must carry the same distance as the direct call.
    auto prefix = g.search(std::vector<float>{1, 2}, 1, 3, nullptr, true);
    ASSERT_TRUE(prefix.has_value());
    EXPECT_EQ(prefix->front().second, cosine_distance(std::vector<float>{1, 2}, std::vector<float>{1, 2, 3}));
}

TEST(DenseHnsw, FailedCheckLeavesTheGraphAsItWas) {
    DenseHnsw g(2, 4, 8);
    g.insert(std::vector<float>{1, 0}, 1);
    // Taken before the failing insertion, so generator state, vectors and row ids can be compared
    // afterwards.
    const DenseHnswRecord before = to_record(g);
    auto refused = g.insert_with_check(std::vector<float>{0, 1}, 2,
                                       [] { return Result<void>(fail(Error::cancelled())); });
    ASSERT_FALSE(refused.has_value());
    // A check that fails at once is consulted before anything is drawn.
    const DenseHnswRecord after = to_record(g);
    EXPECT_EQ(after.rng_state, before.rng_state);
    EXPECT_EQ(after.vectors, before.vectors);
    EXPECT_EQ(after.row_ids, before.row_ids);

    int calls = 0;
    // The first consultation passes and the second fails, which interrupts the insertion after the
    // node has been stored but before its linking is complete.
    auto later = g.insert_with_check(std::vector<float>{0, 1}, 2, [&calls]() -> Result<void> {
        if (++calls > 1) return fail(Error::cancelled());
        return {};
    });
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(g.size(), 2u);  // the node stays, its links unfinished
    // The interrupted node has not become the entry point, so searches still start from the
    // finished one.
    EXPECT_EQ(g.entry_point(), 0u);
}

TEST(HnswRecords, RebuildAndRestoreReproduceTheGraph) {
    std::mt19937 rng(3);
    DenseHnsw g(4, 3, 12);
    DenseHnsw rebuilt(4, 3, 12);
    for (uint64_t i = 0; i < 60; ++i) {
        const auto v = random_vector(rng, 4);
        g.insert(v, i);
        rebuilt.insert(v, i);
    }
    const DenseHnswRecord record = to_record(g);
    // Two graphs given the same insertions must agree link for link.
    EXPECT_EQ(to_record(rebuilt).neighbours, record.neighbours);
    auto restored = dense_graph_from_record(record);
    ASSERT_TRUE(restored.has_value());
    // The restored graph draws the same next levels and links as the original.
    const auto v = random_vector(rng, 4);
    // Inserting into both after the restore tests the saved generator state and not just the saved
    // links: a wrong state would show in the next level drawn or in rng_state itself.
    g.insert(v, 99);
    restored->insert(v, 99);
    EXPECT_EQ(to_record(*restored).neighbours, to_record(g).neighbours);
    EXPECT_EQ(to_record(*restored).rng_state, to_record(g).rng_state);
}

TEST(HnswRecords, EveryBrokenInvariantIsRefused) {
    SignHnsw g(1, 2, 8);
    for (uint8_t b = 0; b < 12; ++b) g.insert(std::vector<uint8_t>{static_cast<uint8_t>(b * 17)}, b);
    const HnswRecord good = to_record(g);
    ASSERT_TRUE(sign_graph_from_record(good).has_value());
    // The loop has no bound and relies on some node reaching layer 1. The level sequence for m 2
    // draws 5 second, so node 1 has six lists and the loop ends there.
    std::size_t upper = 0;
    while (good.neighbours[upper].size() < 2) ++upper;
    // Picks a node with a layer-0 link, because several cases below overwrite or repeat the first
    // entry of that list.
    std::size_t linked = 0;
    while (good.neighbours[linked][0].empty()) ++linked;
    struct Case {
        // Each case breaks a copy of a record that is known to load, and its label goes into the
        // failure trace.
        const char* what;
        std::function<void(HnswRecord&)> damage;
    };
    const std::vector<Case> cases = {
        {"row ids short", [](HnswRecord& r) { r.row_ids.pop_back(); }},
        {"neighbours short", [](HnswRecord& r) { r.neighbours.pop_back(); }},
        {"vector too wide", [](HnswRecord& r) { r.vectors[3].push_back(0); }},
        {"entry point absent", [](HnswRecord& r) { r.entry_point.reset(); }},
        {"entry point out of range", [](HnswRecord& r) { r.entry_point = 12; }},
        {"max level off the entry point", [](HnswRecord& r) { r.max_level += 1; }},
        {"max level negative", [](HnswRecord& r) { r.max_level = -1; }},
        {"node without layers", [](HnswRecord& r) { r.neighbours[2].clear(); }},
        {"neighbour out of range", [linked](HnswRecord& r) { r.neighbours[linked][0][0] = 12; }},
        {"neighbour itself", [linked](HnswRecord& r) { r.neighbours[linked][0][0] = linked; }},
        {"neighbour twice", [linked](HnswRecord& r) { r.neighbours[linked][0].push_back(r.neighbours[linked][0][0]); }},
        {"list above 2m", [](HnswRecord& r) { r.neighbours[0][0] = {1, 2, 3, 4, 5}; }},
        {"m beyond the schema's bound", [](HnswRecord& r) { r.m = kMaxHnswM + 1; }},
        {"neighbour without the layer",
         [upper](HnswRecord& r) {
             // Points a layer-1 link at a node that has layer 0 only. The index is in range and
             // not the node itself, so the missing layer is what makes the link invalid.
             for (uint64_t t = 0; t < r.neighbours.size(); ++t) {
                 if (r.neighbours[t].size() == 1 && t != upper) {
                     r.neighbours[upper][1] = {t};
                     return;
                 }
             }
         }},
        {"empty graph with entry", [](HnswRecord& r) {
             // The node data goes but entry_point stays set, which contradicts an empty graph.
             r.vectors.clear();
             r.row_ids.clear();
             r.neighbours.clear();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy per case, so one damage cannot mask or cause the refusal of the next.
        HnswRecord damaged = good;
        c.damage(damaged);
        EXPECT_FALSE(sign_graph_from_record(damaged).has_value());
    }
    DenseHnswRecord dense = to_record(DenseHnsw(2, 2, 4));
    // A hand-built graph of one node with an empty layer-0 list, sound except for the infinite
    // component.
    dense.vectors = {{1.0f, std::numeric_limits<float>::infinity()}};
    dense.row_ids = {1};
    dense.neighbours = {{{}}};
    dense.entry_point = 0;
    EXPECT_FALSE(dense_graph_from_record(dense).has_value());
    // Only the vector changes from the refused record, so its acceptance shows that the infinity
    // was the sole reason for the refusal.
    dense.vectors = {{1.0f, 2.0f}};
    EXPECT_TRUE(dense_graph_from_record(dense).has_value());
}

}  // namespace
}  // namespace rerazuder::core::index

namespace rerazuder::core::index {
namespace {

TEST(DenseVectors, BatchedDistancesAreTheBitsOfSingleOnes) {
    std::mt19937 rng(12);
    // The twenty random vectors take indexes 0 to 19, which makes the zero vector below node 20.
    DenseVectors vectors(37);
    for (int i = 0; i < 20; ++i) vectors.append(random_vector(rng, 37));
    // A zero vector: distance 1 inside a batch too.
    vectors.append(std::vector<float>(37, 0.0f));
    const std::vector<float> raw = random_vector(rng, 37);
    const auto q = vectors.query(raw);
    // Long enough for whole sixteen-lane batches and a remainder.
    const std::vector<uint32_t> nodes = {3, 0, 19, 7, 7, 12, 5, 1, 2, 8, 9, 4, 16, 20, 11, 6, 13,
                                         14, 15, 17, 18, 10, 20, 3, 0, 1, 2, 9, 8, 7, 6, 5, 4, 20, 19};
    std::vector<float> batch(nodes.size());
    vectors.to_query_batch(q, nodes, batch.data());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const float single = cosine_distance(raw, vectors.at(nodes[i]));
        // Comparing bits is stricter than comparing floats: it tells +0 from -0 and catches a
        // difference in the last place.
        EXPECT_EQ(std::bit_cast<uint32_t>(batch[i]), std::bit_cast<uint32_t>(single)) << i;
    }
}

}  // namespace
}  // namespace rerazuder::core::index

#include "core/src/index/vector_math.h"

namespace rerazuder::core::index {
namespace {

TEST(DotBatch, EveryWidthAndCountGivesTheBitsOfOneSumAtATime) {
    std::mt19937 rng(5);
    for (std::size_t width : {0, 1, 3, 4, 5, 8, 13, 128}) {
        // Vectors lie end to end, so node n starts at n * width. At width 0 the base is empty and
        // each product is an empty sum.
        std::vector<float> base;
        for (int i = 0; i < 50; ++i) {
            const auto v = random_vector(rng, width);
            base.insert(base.end(), v.begin(), v.end());
        }
        // A -0 product first: the sum starts at +0 and must stay +0.
        std::vector<float> query = random_vector(rng, width);
        if (width > 0) query[0] = -0.0f;
        // The counts fall on and beside multiples of 8, 32 and 64, so full groups, remainders and
        // an empty request are all run.
        for (std::size_t count : {0, 1, 7, 8, 9, 17, 32, 33, 50, 64, 65, 130}) {
            std::vector<uint32_t> nodes(count);
            // Drawn with repetition from 50 nodes, so a count of 64 or more is certain to ask for
            // some node twice.
            for (uint32_t& n : nodes) n = static_cast<uint32_t>(rng() % 50);
            std::vector<float> out(count);
            dot_products(query.data(), base.data(), width, nodes, out.data());
            for (std::size_t i = 0; i < count; ++i) {
                const float single = dot_product(query.data(), base.data() + nodes[i] * width, width);
                ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(single))
                    << "width " << width << " count " << count << " at " << i;
            }
        }
    }
}

}  // namespace
}  // namespace rerazuder::core::index
