// The hybrid search: its request checks as one table, reciprocal-rank
// fusion, each rerank metric, the cursor, and a randomized comparison with a
// brute-force fusion over the visible rows.

#include "core/src/table/hybrid_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "core/src/execution/cancellation_scope.h"
#include "core/src/sorted_run/search/ranking_order.h"
#include "core/tests/table/search_fixture.h"

namespace rerazuder::core::testing {
namespace {

// Used for the cursor score, the retriever weight and the rerank weight, whose checks must refuse
// values that are not finite.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The column is fixed at 3, the one that holds the rows' sparse terms. Note the order: the weight
// comes before the query here but last in the aggregate.
HybridNamedRetriever sparse_retriever(std::string name, double weight, std::vector<SparseEntry> query, uint64_t k) {
    return HybridNamedRetriever{std::move(name), HybridRetriever{3, k, std::move(query)}, weight};
}

// The smallest request that passes every check; the cases below each change one part of it. Its
// limit of 10 is also the lower bound for a rerank candidate_limit, which is why 10 is accepted
// there and 9 is refused.
HybridSpec one_sparse(uint64_t limit = 10) {
    HybridSpec spec;
    spec.retrievers = {sparse_retriever("s", 1, {{1, 1.0f}}, 10)};
    spec.limit = limit;
    return spec;
}

// Success and failure become one string, so a case table can hold either in a single field.
std::string outcome(const Result<void>& r) {
    if (r) return "ok";
    return r.error().message();
}

// No rows are stored, because the checks look at the request and the schema. Most limits are tried
// in pairs, the last accepted value and the first refused one, such as 10000 and 10001 for the
// search limit.
TEST(HybridSearchTest, RequestChecksInOrder) {
    SearchTable t;
    struct Case {
        const char* name;
        std::function<void(HybridSpec&)> change;
        std::optional<SearchAfter> cursor;
        std::string expected;
    };
    // The names r0, r1 and so on are distinct, so 33 retrievers fail on their count and not on a
    // repeated name.
    auto many = [](std::size_t n) {
        std::vector<HybridNamedRetriever> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(sparse_retriever("r" + std::to_string(i), 1, {{1, 1}}, 1));
        return out;
    };
    // A valid condition on integer column 5; repeating it 256 or 257 times tests the count alone.
    const QueryCondition range{QueryCondition::Range{5, 0, 9}};
    const std::vector<Case> cases = {
        {"limit at bound", [](HybridSpec& s) { s.limit = 10000; }, {}, "ok"},
        {"limit over", [](HybridSpec& s) { s.limit = 10001; }, {}, "invalid argument: search limit exceeds 10000"},
        {"limit zero", [](HybridSpec& s) { s.limit = 0; }, {}, "invalid argument: search limit must be > 0"},
        {"cursor not finite", [](HybridSpec&) {}, SearchAfter{kNan, 1, 1},
         "invalid argument: search-after score must be finite"},
        {"no retriever", [](HybridSpec& s) { s.retrievers.clear(); }, {},
         "invalid argument: search requires at least one retriever"},
        {"32 retrievers", [&](HybridSpec& s) { s.retrievers = many(32); }, {}, "ok"},
        {"33 retrievers", [&](HybridSpec& s) { s.retrievers = many(33); }, {},
         "invalid argument: search exceeds 32 retrievers"},
        {"256 must", [&](HybridSpec& s) { s.must.assign(256, range); }, {}, "ok"},
        {"257 must", [&](HybridSpec& s) { s.must.assign(257, range); }, {},
         "invalid argument: search exceeds 256 hard conditions"},
        {"ranked must", [](HybridSpec& s) { s.must = {QueryCondition{QueryCondition::Ann{2, {1, 0}, 3}}}; }, {},
         "invalid argument: ranked ANN, Sparse, and MinHash conditions must be retrievers, not must filters"},
        {"empty name", [](HybridSpec& s) { s.retrievers[0].name = ""; }, {},
         "invalid argument: retriever names must be non-empty, unique, and at most 128 UTF-8 bytes"},
        {"128-byte name", [](HybridSpec& s) { s.retrievers[0].name = std::string(128, 'n'); }, {}, "ok"},
        {"129-byte name", [](HybridSpec& s) { s.retrievers[0].name = std::string(129, 'n'); }, {},
         "invalid argument: retriever names must be non-empty, unique, and at most 128 UTF-8 bytes"},
        {"repeated name", [](HybridSpec& s) { s.retrievers.push_back(s.retrievers[0]); }, {},
         "invalid argument: retriever names must be non-empty, unique, and at most 128 UTF-8 bytes"},
        {"weight -0.0", [](HybridSpec& s) { s.retrievers[0].weight = -0.0; }, {}, "ok"},
        {"weight -1", [](HybridSpec& s) { s.retrievers[0].weight = -1; }, {},
         "invalid argument: retriever weight must be finite, non-negative, and <= 1000000"},
        {"weight NaN", [](HybridSpec& s) { s.retrievers[0].weight = kNan; }, {},
         "invalid argument: retriever weight must be finite, non-negative, and <= 1000000"},
        {"retriever check", [](HybridSpec& s) { s.retrievers[0].retriever.k = 0; }, {},
         "invalid argument: retriever k must be > 0"},
        {"projection 4096", [](HybridSpec& s) { s.projection = std::vector<uint16_t>(4096, 1); }, {}, "ok"},
        {"projection 4097", [](HybridSpec& s) { s.projection = std::vector<uint16_t>(4097, 1); }, {},
         "invalid argument: projection exceeds 4096 columns"},
        {"projection unknown", [](HybridSpec& s) { s.projection = std::vector<uint16_t>{1, 99}; }, {},
         "column not found: 99"},
        {"candidate_limit equal", [](HybridSpec& s) { s.rerank = HybridRerank{2, {1, 0}, RerankMetric::Dot, 10, 1}; },
         {}, "ok"},
        {"candidate_limit below",
         [](HybridSpec& s) { s.rerank = HybridRerank{2, {1, 0}, RerankMetric::Dot, 9, 1}; }, {},
         "invalid argument: rerank candidate_limit must be between search limit and 100000"},
        {"candidate_limit over",
         [](HybridSpec& s) { s.rerank = HybridRerank{2, {1, 0}, RerankMetric::Dot, 100001, 1}; }, {},
         "invalid argument: rerank candidate_limit must be between search limit and 100000"},
        {"rerank weight NaN",
         [](HybridSpec& s) { s.rerank = HybridRerank{2, {1, 0}, RerankMetric::Dot, 10, kNan}; }, {},
         "invalid argument: rerank weight must be finite, non-negative, and <= 1000000"},
        {"rerank not embedding",
         [](HybridSpec& s) { s.rerank = HybridRerank{5, {1, 0}, RerankMetric::Dot, 10, 1}; }, {},
         "invalid argument: rerank column 5 is not an embedding"},
        {"rerank dimension",
         [](HybridSpec& s) { s.rerank = HybridRerank{2, {1, 0, 0}, RerankMetric::Dot, 10, 1}; }, {},
         "invalid argument: rerank query must contain 2 finite values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh valid request, so no change carries over to the next.
        HybridSpec spec = one_sparse();
        c.change(spec);
        const std::string got = outcome(check_hybrid_spec(t.table, spec, c.cursor));
        // The column-not-found text is the error's own display.
        if (std::string(c.name) == "projection unknown") {
            // For this case the expected string in the table is not compared; the message just has
            // to name column 99.
            EXPECT_NE(got.find("99"), std::string::npos) << got;
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
}

// Rows 1..4 with sparse terms; a second term ranks them in reverse.
SearchTable fused_table() {
    SearchTable t;
    for (uint64_t id = 1; id <= 4; ++id) {
        // Term 1 weighs 4, 3, 2, 1 for rows 1 to 4 and term 2 weighs 1, 2, 3, 4, which makes the
        // two rankings exact opposites.
        const float w = static_cast<float>(5 - id);
        t.put({id, std::vector<float>{1.0f, static_cast<float>(id)}, {{1, w}, {2, static_cast<float>(id)}}, std::nullopt,
               static_cast<int64_t>(id)});
    }
    return t;
}

TEST(HybridSearchTest, FusionAddsContributionsAndBreaksTiesByRowId) {
    SearchTable t = fused_table();
    HybridSpec spec;
    // The names are listed against alphabetical order on purpose: the component checks below
    // expect alpha first.
    spec.retrievers = {sparse_retriever("zeta", 1, {{1, 1.0f}}, 4), sparse_retriever("alpha", 1, {{2, 1.0f}}, 4)};
    spec.limit = 4;
    // With a constant of 0 a contribution is simply weight divided by rank, so the expected scores
    // can be worked out by hand.
    spec.rrf_constant = 0;
    auto hits = hybrid_search(t.table, spec, kSearchStamp, nullptr, nullptr, nullptr, std::nullopt);
    ASSERT_TRUE(hits) << hits.error().message();
    ASSERT_EQ(hits->size(), 4u);
    // zeta ranks 1,2,3,4 and alpha 4,3,2,1: rows 1 and 4 fuse to 1 + 1/4,
    // rows 2 and 3 to 1/2 + 1/3; ties go by row id.
    std::vector<uint64_t> order;
    for (const HybridHit& hit : *hits) order.push_back(hit.row_id);
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 4, 2, 3}));
    const HybridHit& first = (*hits)[0];
    EXPECT_DOUBLE_EQ(first.fused_score, 1.25);
    // Without a rerank nothing is added to the fused score, so the two are compared exactly.
    EXPECT_EQ(first.final_score, first.fused_score);
    ASSERT_EQ(first.components.size(), 2u);
    EXPECT_EQ(*first.components[0].retriever_name, "alpha");
    // Row 1 holds the lowest weight for term 2, hence rank 4 of 4 and a contribution of 1/4.
    EXPECT_EQ(first.components[0].rank, 4u);
    EXPECT_DOUBLE_EQ(first.components[0].contribution, 0.25);
    EXPECT_EQ(*first.components[1].retriever_name, "zeta");
    EXPECT_EQ(first.components[1].contribution, 1.0);  // rank 1, constant 0, weight 1
    // Ranks count from 1, so the last of the four hits has rank 4.
    EXPECT_EQ(first.search_rank, 1u);
    EXPECT_EQ((*hits)[3].search_rank, 4u);
    // Every column in schema order; the set column is null for these rows.
    ASSERT_EQ(first.cells.size(), 5u);
    EXPECT_EQ(first.cells[0].first, 1);
}

TEST(HybridSearchTest, ZeroWeightsMustFiltersAndProjection) {
    SearchTable t = fused_table();
    HybridSpec spec;
    // Weight 0 is a valid request, but its retriever brings in no rows at all, instead of rows
    // with score 0.
    spec.retrievers = {sparse_retriever("a", 0, {{1, 1.0f}}, 4)};
    spec.limit = 4;
    auto none = hybrid_search(t.table, spec, kSearchStamp, nullptr, nullptr, nullptr, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    spec.retrievers[0].weight = 1;
    // Both ends of the range count: rows 2 and 3 remain. Row 2 leads because its term weighs 3
    // against 2 for row 3.
    spec.must = {QueryCondition{QueryCondition::Range{5, 2, 3}}};
    // The columns are named out of schema order, and the cells must come back in the requested
    // order, 5 before 1.
    spec.projection = std::vector<uint16_t>{5, 1};
    auto hits = hybrid_search(t.table, spec, kSearchStamp, nullptr, nullptr, nullptr, std::nullopt);
    ASSERT_TRUE(hits) << hits.error().message();
    ASSERT_EQ(hits->size(), 2u);
    EXPECT_EQ((*hits)[0].row_id, 2u);
    ASSERT_EQ((*hits)[0].cells.size(), 2u);
    EXPECT_EQ((*hits)[0].cells[0].first, 5);
    EXPECT_EQ((*hits)[0].cells[1].first, 1);

    // Column 5 holds 1 to 4, so no row passes. A filter that matches nothing gives an empty result
    // and not an error.
    spec.must = {QueryCondition{QueryCondition::Range{5, 50, 60}}};
    auto empty = hybrid_search(t.table, spec, kSearchStamp, nullptr, nullptr, nullptr, std::nullopt);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(HybridSearchTest, EachRerankMetricOrdersByItsExactScore) {
    SearchTable t;
    // Equal fused scores (each row found by its own retriever at rank 1);
    // embeddings at different distances from the rerank query (1, 0).
    t.put({1, std::vector<float>{0.0f, 1.0f}, {{1, 1.0f}}});
    t.put({2, std::vector<float>{1.0f, 0.1f}, {{2, 1.0f}}});
    t.put({3, std::vector<float>{3.0f, 0.0f}, {{3, 1.0f}}});
    t.put({4, std::nullopt, {{4, 1.0f}}});  // null rerank column: dropped
    HybridSpec spec;
    for (uint32_t term = 1; term <= 4; ++term) {
        // Each term occurs in one row, so every row is rank 1 of its own retriever with the same
        // weight. The fused scores are equal and the rerank alone decides the order.
        spec.retrievers.push_back(sparse_retriever("t" + std::to_string(term), 1, {{term, 1.0f}}, 1));
    }
    spec.limit = 4;
    struct Case {
        RerankMetric metric;
        std::vector<uint64_t> order;
    };
    const Case cases[] = {
        {RerankMetric::L2, {2, 1, 3}},      // distances 0.1, 1.41, 2
        {RerankMetric::Dot, {3, 2, 1}},     // 3, 1, 0
        {RerankMetric::Cosine, {3, 2, 1}},  // 1, 0.995, 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.metric));
        // The candidate limit of 4 admits all four rows, so row 4 is missing from the results
        // because of its null embedding and not because it was cut off.
        spec.rerank = HybridRerank{2, {1.0f, 0.0f}, c.metric, 4, 1.0};
        auto hits = hybrid_search(t.table, spec, kSearchStamp, nullptr, nullptr, nullptr, std::nullopt);
        ASSERT_TRUE(hits) << hits.error().message();
        std::vector<uint64_t> order;
        for (const HybridHit& hit : *hits) order.push_back(hit.row_id);
        EXPECT_EQ(order, c.order);
        // The optional is checked before the lines below dereference it.
        ASSERT_TRUE((*hits)[0].exact_rerank_score);
        // An L2 score is a distance, where smaller is better, so it is subtracted; dot and cosine
        // scores are added. With weight 1, row 2 at distance 0.1 ends at its fused score minus
        // 0.1.
        const double signed_exact = c.metric == RerankMetric::L2 ? -*(*hits)[0].exact_rerank_score
                                                                 : *(*hits)[0].exact_rerank_score;
        EXPECT_DOUBLE_EQ((*hits)[0].final_score, (*hits)[0].fused_score + signed_exact);
    }
}

TEST(HybridSearchTest, CursorPagesContinueTheRank) {
    SearchTable t;
    // The weights fall from 9 to 3 as the id grows, so the expected ranking is simply the row ids
    // in order.
    for (uint64_t id = 1; id <= 7; ++id) t.put({id, std::nullopt, {{1, static_cast<float>(10 - id)}}});
    HybridSpec spec;
    // k covers all seven rows, so the pages are cut by the limit of 3 and not by the retriever.
    spec.retrievers = {sparse_retriever("s", 1, {{1, 1.0f}}, 7)};
    spec.limit = 3;
    std::vector<uint64_t> seen;
    std::vector<uint64_t> ranks;
    std::optional<SearchAfter> cursor;
    // Seven rows in pages of three give 3, 3, 1 and then an empty page, which ends the loop. The
    // fixed bound keeps a cursor that fails to advance from looping forever.
    for (int page = 0; page < 4; ++page) {
        auto hits = hybrid_search(t.table, spec, kSearchStamp, nullptr, nullptr, nullptr, cursor);
        ASSERT_TRUE(hits) << hits.error().message();
        if (hits->empty()) break;
        for (const HybridHit& hit : *hits) {
            seen.push_back(hit.row_id);
            ranks.push_back(hit.search_rank);
        }
        const HybridHit& last = hits->back();
        // The score and row id mark where the next page resumes, with the id separating equal
        // scores. The rank lets the numbering go on, so page two starts at 4.
        cursor = SearchAfter{last.final_score, last.row_id, last.search_rank};
    }
    EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(ranks, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(HybridSearchTest, FusedMapStopsAtItsLimitAndCancellationIsPolled) {
    SearchTable t;
    for (uint64_t id = 1; id <= 20; ++id) t.put({id, std::nullopt, {{1, 1.0f}}});
    HybridSpec spec = one_sparse(5);
    // k is raised from 10 to 20 so that the retriever can bring more rows than the 10 the first
    // budget allows.
    spec.retrievers[0].retriever.k = 20;
    // Work is plentiful here and the map limit of 10 is what fails. The search limit of 5 does not
    // help, since all candidates are fused before the best are picked.
    const AiQueryBudget small(new_cancellation_scope(std::nullopt), 1u << 30, 10);
    auto over = hybrid_search(t.table, spec, kSearchStamp, nullptr, nullptr, &small, std::nullopt);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind(), ErrorKind::WorkBudgetExceeded);

    // The reverse of the first budget: room for 1000 fused rows but just 3 units of work. Both
    // report the same error kind, so each budget must leave the other limit ample.
    const AiQueryBudget poor(new_cancellation_scope(std::nullopt), 3, 1000);
    auto starved = hybrid_search(t.table, spec, kSearchStamp, nullptr, nullptr, &poor, std::nullopt);
    ASSERT_FALSE(starved);
    EXPECT_EQ(starved.error().kind(), ErrorKind::WorkBudgetExceeded);

    const AiQueryBudget cancelled(new_cancellation_scope(std::nullopt), 1u << 30, 1000);
    // Cancelling before the search starts removes any timing from the test, and the ample limits
    // leave cancellation as the one possible cause of failure.
    cancelled.cancel();
    auto stopped = hybrid_search(t.table, spec, kSearchStamp, nullptr, nullptr, &cancelled, std::nullopt);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), ErrorKind::Cancelled);
}

// Random rows, deletions, weights and limits; the search must equal a
// brute-force fusion of each retriever's exact ranking over the rows
// visible at the read point.
TEST(HybridSearchTest, MatchesBruteForceFusionOverVisibleRows) {
    // The fixed seed makes every run draw the same rounds, so a failure can be repeated from the
    // round number in the trace.
    std::mt19937_64 rng(49);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        SearchTable t;
        const uint64_t n = 5 + rng() % 40;
        // This keeps the terms of deleted rows too, because the model below needs to know what the
        // index still answers; live holds the rows visible to the search.
        std::map<uint64_t, std::map<uint32_t, float>> terms;
        std::set<uint64_t> live;
        for (uint64_t id = 1; id <= n; ++id) {
            std::vector<SparseEntry> entry;
            for (uint32_t term = 1; term <= 3; ++term) {
                if (rng() % 2 == 0) continue;
                // Whole weights from 1 to 9 over up to 44 rows produce many ties, which exercises
                // the order by row id.
                const float w = static_cast<float>(1 + rng() % 9);
                entry.push_back({term, w});
                terms[id][term] = w;
            }
            t.put({id, std::nullopt, entry, std::nullopt, static_cast<int64_t>(rng() % 4)});
            live.insert(id);
        }
        // Rows are deleted after they were indexed, about one in five, so a retriever can meet
        // index entries whose row is no longer visible and has to look deeper.
        for (uint64_t id = 1; id <= n; ++id) {
            if (rng() % 5 == 0) {
                t.remove(id);
                live.erase(id);
            }
        }
        HybridSpec spec;
        spec.limit = 1 + rng() % 10;
        spec.rrf_constant = static_cast<uint32_t>(rng() % 61);
        const uint64_t k = 1 + rng() % 12;
        std::vector<double> weights;
        for (uint32_t term = 1; term <= 3; ++term) {
            // The weights run from 0 to 3, so about a quarter of the retrievers contribute
            // nothing.
            const double w = static_cast<double>(rng() % 4);
            weights.push_back(w);
            spec.retrievers.push_back(sparse_retriever("r" + std::to_string(term), w, {{term, 1.0f}}, k));
        }
        auto hits = hybrid_search(t.table, spec, kSearchStamp, nullptr, nullptr, nullptr, std::nullopt);
        ASSERT_TRUE(hits) << hits.error().message();

        // The model: per retriever, the visible rows holding its term by
        // weight descending, then id; deepening delivers at least k of them
        // when there are, and fusion takes exactly those delivered. A list
        // cut at k fuses the same top ranks, so compare ranks 1..k.
        std::map<uint64_t, double> fused;
        for (uint32_t term = 1; term <= 3; ++term) {
            // A retriever of weight 0 adds no row, not even one with score 0, so the model skips
            // it too.
            if (weights[term - 1] == 0) continue;
            std::vector<std::pair<float, uint64_t>> ranked;
            for (uint64_t id : live) {
                // Indexing the map adds an empty entry for a row without terms, which the scan
                // over terms below passes over.
                auto found = terms[id].find(term);
                if (found != terms[id].end()) ranked.emplace_back(found->second, id);
            }
            std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
                return a.first != b.first ? a.first > b.first : a.second < b.second;
            });
            // The retriever delivers the accepted rows of its last pass: at
            // least k when that many exist, all of the pass.
            uint64_t k_cur = k;
            // Replays the search's deepening. With k = 2 and the two best indexed rows deleted,
            // the first pass accepts none and fills its 2 places, so the depth doubles to 4. If
            // the next two rows are live, 2 are accepted and the loop ends.
            while (true) {
                // rows the index answered: best k_cur among all indexed rows
                std::vector<std::pair<float, uint64_t>> indexed;
                for (const auto& [id, row] : terms) {
                    auto found = row.find(term);
                    if (found != row.end()) indexed.emplace_back(found->second, id);
                }
                std::sort(indexed.begin(), indexed.end(), [](const auto& a, const auto& b) {
                    return a.first != b.first ? a.first > b.first : a.second < b.second;
                });
                if (indexed.size() > k_cur) indexed.resize(k_cur);
                uint64_t accepted = 0;
                for (const auto& [w, id] : indexed) accepted += live.contains(id) ? 1 : 0;
                // Fewer rows than k_cur means the index has nothing further to give. The doubling
                // depth must at some point pass the number of indexed rows, so the loop ends even
                // when fewer than k rows are live.
                if (accepted >= k || indexed.size() < k_cur) {
                    // Both lists share one order, so the accepted rows are exactly the first ones
                    // in ranked. There can be more than k: with k = 3, a second pass of 6 may
                    // accept 5, and all 5 are fused.
                    ranked.resize(std::min<std::size_t>(ranked.size(), accepted));
                    break;
                }
                k_cur *= 2;
            }
            for (std::size_t i = 0; i < ranked.size(); ++i) {
                // The index i counts from 0 and ranks from 1, hence the + 1. Weight 2 at rank 3
                // with a constant of 7 adds 2 / 10 = 0.2.
                fused[ranked[i].second] += weights[term - 1] / (static_cast<double>(i + 1) + spec.rrf_constant);
            }
        }
        std::vector<std::pair<double, uint64_t>> expected;
        for (const auto& [id, score] : fused) expected.emplace_back(score, id);
        std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
            // Final ordering uses the shared comparison from ranking_order.h; each pair holds
            // score then id, while the candidate takes the id first.
            return ranks_before(ScoredCandidate{a.second, a.first}, ScoredCandidate{b.second, b.first});
        });
        // The cut follows the sort, so the best rows are kept and not those with the lowest ids.
        if (expected.size() > spec.limit) expected.resize(spec.limit);
        // The sizes must match before the loop indexes hits by the length of expected.
        ASSERT_EQ(hits->size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ((*hits)[i].row_id, expected[i].second);
            // The tolerance leaves room for rounding in the summed fractions; row ids and ranks
            // must match exactly.
            EXPECT_NEAR((*hits)[i].fused_score, expected[i].first, 1e-12);
            EXPECT_EQ((*hits)[i].search_rank, i + 1);
        }
    }
}

}  // namespace
}  // namespace rerazuder::core::testing
