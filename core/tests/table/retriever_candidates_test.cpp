// Deepening of the retrievers: how far each kind asks its index again, what
// it reports when fewer rows than asked come back, and that each row is
// listed once with ranks counting from 1.

#include "core/src/index/ann/ann_maintenance.h"
#include "core/src/index/sparse/sparse_index.h"
#include "core/src/table/retriever_candidates.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/table_internals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "core/src/execution/cancellation_scope.h"
#include "core/src/index/ann/hnsw.h"
#include "core/src/trace/trace_meters.h"
#include "core/tests/table/search_fixture.h"

namespace rerazuder::core::testing {
namespace {

std::vector<float> unit(double angle) {
    return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
}

std::vector<uint64_t> ids_of(const std::vector<RetrieverCandidate>& candidates) {
    std::vector<uint64_t> ids;
    for (const RetrieverCandidate& c : candidates) ids.push_back(c.row_id);
    return ids;
}

HybridRetriever ann(std::vector<float> query, uint64_t k) { return HybridRetriever{2, k, std::move(query)}; }

// What one search of k 10 examines on a table of `rows` rows: the graph's
// distances and the rows the index handed on.
struct SearchCost {
    uint64_t distances = 0;
    uint64_t index_rows = 0;
};

SearchCost cost_of_one_search(std::size_t rows) {
    SearchTable t;
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
    for (uint64_t id = 1; id <= rows; ++id) t.put({id, unit(angle(rng))});
    SearchCost cost;
    for (int q = 0; q < 20; ++q) {
        ScopedTraceFrame frame;
        const uint64_t before = index::thread_hnsw_distances();
        auto got = retriever_candidates(t.table, ann(unit(angle(rng)), 10), kSearchStamp, {}, nullptr);
        EXPECT_TRUE(got && got->size() == 10);
        cost.distances += index::thread_hnsw_distances() - before;
        cost.index_rows += frame.frame().search.index_rows;
    }
    return cost;
}

TEST(RetrieverCandidatesTest, AnnSearchCostFollowsTheGraphNotTheTable) {
    // Four times the rows: a walk of the graph grows with its height, a pass
    // over every row four times.
    const SearchCost small = cost_of_one_search(10000);
    const SearchCost large = cost_of_one_search(40000);
    EXPECT_EQ(small.index_rows, large.index_rows);
    EXPECT_GT(small.distances, 0u);
    EXPECT_LT(large.distances, 2 * small.distances);
}

TEST(RetrieverCandidatesTest, AnnOverFewerVectorsThanAskedIsExhaustedNotCapped) {
    SearchTable t;
    for (uint64_t id = 1; id <= 5; ++id) t.put({id, unit(0.1 * static_cast<double>(id))});
    ScopedTraceFrame frame;
    auto got = retriever_candidates(t.table, ann(unit(0), 10), kSearchStamp, {}, nullptr);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(ids_of(*got), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    for (std::size_t i = 0; i < got->size(); ++i) EXPECT_EQ((*got)[i].rank, i + 1);
    EXPECT_EQ(std::string(frame.frame().search.shortfall_reason), "eligible_candidates_exhausted");
    EXPECT_FALSE(frame.frame().search.cap_reached);
    EXPECT_EQ(frame.frame().search.candidate_cap, 5u);
    EXPECT_EQ(frame.frame().search.ann_algorithm, std::string("hnsw"));
}

TEST(RetrieverCandidatesTest, AnnStopsAtTheBudgetsCandidateCap) {
    SearchTable t;
    for (uint64_t id = 1; id <= 1000; ++id) t.put({id, unit(0.003 * static_cast<double>(id))});
    const index::AnnIndex& index = ann_indexes(t.table.mutable_memory(table_internal).indexes).at(2);
    // Every row some pass up to the cap can see; the must set admits only
    // the others, which the index ranks beyond 100.
    std::set<uint64_t> seen;
    for (uint64_t k : {10, 20, 40, 80, 100}) {
        const std::vector<index::ScoredHit> hits = index.search(unit(0), k, nullptr).value();
        for (const index::ScoredHit& hit : hits) seen.insert(hit.row_id);
    }
    std::vector<uint64_t> beyond;
    for (uint64_t id = 1; id <= 1000; ++id) {
        if (!seen.contains(id)) beyond.push_back(id);
    }
    ASSERT_FALSE(beyond.empty());
    const RowIdSet must = RowIdSet::from_ids(beyond);
    const AiQueryBudget budget(new_cancellation_scope(std::nullopt), 1u << 30, 100);
    ScopedTraceFrame frame;
    auto got = retriever_candidates(t.table, ann(unit(0), 10), kSearchStamp, CandidateFilters{&must}, &budget);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(got->empty());
    EXPECT_EQ(std::string(frame.frame().search.shortfall_reason), "candidate_cap");
    EXPECT_TRUE(frame.frame().search.cap_reached);
    EXPECT_EQ(frame.frame().search.candidate_cap, 100u);
    EXPECT_GT(frame.frame().search.removed_by_must, 0u);
}

TEST(RetrieverCandidatesTest, AnnDeepensPastInvisibleAndDisallowedRows) {
    SearchTable t;
    for (uint64_t id = 1; id <= 40; ++id) t.put({id, unit(0.01 * static_cast<double>(id))});
    // The three nearest are gone or not allowed; the next three come back,
    // ranked from 1.
    t.remove(1);
    t.remove(2);
    AllowSet allow;
    for (uint64_t id = 1; id <= 40; ++id) {
        if (id != 3) allow.insert(id);
    }
    auto got = retriever_candidates(t.table, ann(unit(0), 3), kSearchStamp, CandidateFilters{nullptr, &allow},
                                    nullptr);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(ids_of(*got), (std::vector<uint64_t>{4, 5, 6}));
    EXPECT_EQ((*got)[0].rank, 1u);
    EXPECT_EQ((*got)[0].score.kind(), index::RawScoreKind::AnnCosineDistance);
    const AllowSet empty;
    auto none = retriever_candidates(t.table, ann(unit(0), 3), kSearchStamp, CandidateFilters{nullptr, &empty},
                                     nullptr);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(RetrieverCandidatesTest, AnnJudgesRowsWhoseVersionsSpanTheInMemoryStores) {
    // The rows' first versions in the mutable run, the memtable's later
    // deletions and a row put back over its deletion: each row is judged
    // by its newest version, wherever that lies. Enough rows that the few
    // candidates are looked up one by one.
    SearchTable t;
    for (uint64_t id = 1; id <= 200; ++id) t.put({id, unit(0.01 * static_cast<double>(id))});
    drain_memtable_to_mutable_run(t.table);
    t.remove(1);
    t.remove(2);
    t.remove(3);
    t.put({2, unit(0.02)}, 3);
    auto got = retriever_candidates(t.table, ann(unit(0), 3), kSearchStamp, {}, nullptr);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(ids_of(*got), (std::vector<uint64_t>{2, 4, 5}));
    // Before the deletions, every row as first written.
    const SnapshotStamp before{types::HlcTimestamp{15, 0, 0}, 1};
    auto earlier = retriever_candidates(t.table, ann(unit(0), 3), before, {}, nullptr);
    ASSERT_TRUE(earlier) << earlier.error().message();
    EXPECT_EQ(ids_of(*earlier), (std::vector<uint64_t>{1, 2, 3}));
}

TEST(RetrieverCandidatesTest, RowReturnedTwiceByTheIndexIsListedOnce) {
    SearchTable t;
    // Row 7's terms under two layers: the sparse index names it twice for
    // the same token, and the accumulator scores it once.
    t.put({7, std::nullopt, {{1, 1.0f}}});
    sparse_indexes(t.table.mutable_memory(table_internal).indexes).at(3).freeze();
    sparse_indexes(t.table.mutable_memory(table_internal).indexes).at(3).insert(7, std::vector<SparseEntry>{{1, 2.0f}});
    t.put({8, std::nullopt, {{1, 0.5f}}});
    auto got = retriever_candidates(t.table, HybridRetriever{3, 5, std::vector<SparseEntry>{{1, 1.0f}}}, kSearchStamp,
                                    {}, nullptr);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(ids_of(*got), (std::vector<uint64_t>{7, 8}));
    EXPECT_EQ((*got)[0].score.as_f64(), 3.0);
}

TEST(RetrieverCandidatesTest, MinHashAsksAgainWithDoubleKForAnInvisibleRow) {
    SearchTable t;
    for (uint64_t id = 1; id <= 10; ++id) t.put({id, std::nullopt, {}, std::string(R"(["a","b","c"])")});
    t.remove(2);
    ScopedTraceFrame frame;
    auto got = retriever_candidates(
        t.table, HybridRetriever{4, 3, std::vector<SetMember>{SetMember(std::string("a")), SetMember(std::string("b")),
                                                              SetMember(std::string("c"))}},
        kSearchStamp, {}, nullptr);
    ASSERT_TRUE(got) << got.error().message();
    // The second pass asked for 6; its accepted rows are the result, more
    // than k.
    EXPECT_EQ(got->size(), 5u);
    EXPECT_EQ(frame.frame().search.index_rows, 3u + 6u);
    EXPECT_EQ(frame.frame().search.invisible, 1u);
    for (const RetrieverCandidate& c : *got) EXPECT_NE(c.row_id, 2u);
    EXPECT_EQ((*got)[0].score.kind(), index::RawScoreKind::MinhashEstimatedJaccard);
}

TEST(RetrieverCandidatesTest, SparseScoresTieByRowIdAndStopAtTheAccumulatorBound) {
    SparseIndex index;
    for (uint64_t id : {9, 4, 6}) index.insert(id, std::vector<SparseEntry>{{1, 0.5f}});
    index.insert(2, std::vector<SparseEntry>{{1, 0.25f}, {2, 0.25f}});
    auto hits = sparse_index_search(index, {{1, 2.0f}, {2, 2.0f}}, 10, nullptr);
    ASSERT_TRUE(hits);
    std::vector<uint64_t> order;
    for (const index::ScoredHit& hit : *hits) order.push_back(hit.row_id);
    EXPECT_EQ(order, (std::vector<uint64_t>{2, 4, 6, 9}));

    SparseIndex wide;
    for (uint64_t id = 1; id <= kMaxRetrievalRows; ++id) wide.insert(id, std::vector<SparseEntry>{{1, 1.0f}});
    EXPECT_TRUE(sparse_index_search(wide, {{1, 1.0f}}, 1, nullptr));
    wide.insert(kMaxRetrievalRows + 1, std::vector<SparseEntry>{{1, 1.0f}});
    auto over = sparse_index_search(wide, {{1, 1.0f}}, 1, nullptr);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind(), ErrorKind::WorkBudgetExceeded);
}

TEST(RetrieverCandidatesTest, BudgetedRetrievalPollsCancellation) {
    SearchTable t;
    for (uint64_t id = 1; id <= 5; ++id) t.put({id, unit(0.1 * static_cast<double>(id))});
    const AiQueryBudget budget(new_cancellation_scope(std::nullopt), 1u << 30, 1000);
    budget.cancel();
    auto got = retriever_candidates(t.table, ann(unit(0), 2), kSearchStamp, {}, &budget);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ErrorKind::Cancelled);
}

TEST(RetrieverCandidatesTest, RankedConditionsResolveThroughTheirRetrievers) {
    SearchTable t;
    for (uint64_t id = 1; id <= 6; ++id) t.put({id, unit(0.1 * static_cast<double>(id))});
    auto rows = table_index_probes()->ranked_rows(t.table, QueryCondition{QueryCondition::Ann{2, unit(0), 2}},
                                                  kSearchStamp, nullptr);
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(*rows, (std::vector<uint64_t>{1, 2}));
}

}  // namespace
}  // namespace rerazuder::core::testing
