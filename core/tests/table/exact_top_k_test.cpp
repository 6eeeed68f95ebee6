// Exact re-scoring of approximate candidates: the bounds, each metric's
// order, unusable cells left out; and exact Jaccard over stored JSON sets,
// members keeping their kinds.

#include "core/src/index/ann/ann_maintenance.h"
#include "core/src/table/exact_top_k.h"
#include "core/src/table/table_internals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/tests/table/search_fixture.h"

namespace rerazuder::core::testing {
namespace {

namespace json = platform::json;

std::vector<uint64_t> ids_of(const std::vector<ExactAnnHit>& hits) {
    std::vector<uint64_t> out;
    for (const ExactAnnHit& hit : hits) out.push_back(hit.row_id);
    return out;
}

TEST(ExactAnnTopKTest, BoundsAreCheckedFirst) {
    SearchTable t;
    struct Case {
        uint64_t candidate_k;
        uint64_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {100000, 10000, "ok"},
        {100001, 1, "invalid argument: candidate_k must be <= 100000 and limit <= 10000"},
        {1, 10001, "invalid argument: candidate_k must be <= 100000 and limit <= 10000"},
        {0, 1, "invalid argument: candidate_k and limit must be > 0"},
        {1, 0, "invalid argument: candidate_k and limit must be > 0"},
    };
    for (const Case& c : cases) {
        auto got = exact_ann_top_k(t.table, ExactAnnRequest{{1, 0}, c.candidate_k, c.limit, 2, RerankMetric::L2},
                                   kSearchStamp, nullptr, nullptr, nullptr);
        EXPECT_EQ(got ? std::string("ok") : got.error().message(), c.expected);
    }
}

TEST(ExactAnnTopKTest, EachMetricOrdersAndUnusableCellsAreLeftOut) {
    SearchTable t;
    t.put({1, std::vector<float>{1.0f, 0.0f}});
    t.put({2, std::vector<float>{2.0f, 0.0f}});
    t.put({3, std::vector<float>{0.5f, 0.5f}});
    t.put({4, std::vector<float>{2.0f, 0.0f}});
    t.put({5, std::vector<float>{1.0f, 1.0f}});
    // Row 5's cell now holds a pending generated embedding and row 6 none:
    // the index still names them, the exact pass leaves them out.
    {
        GeneratedEmbeddingValue pending;
        pending.vector = {1.0f, 0.0f};
        pending.metadata.status = EmbeddingGenerationStatus::Pending;
        RowVersion version;
        version.row.row_id = RowId{5};
        version.row.committed_epoch = 2;
        version.row.columns[1] = Value::int64(5);
        version.row.columns[2] = Value::generated_embedding(pending);
        version.commit_ts = types::HlcTimestamp{20, 0, 0};
        memtable_put(t.table.mutable_memory(table_internal).memtable, std::move(version));
    }
    ann_indexes(t.table.mutable_memory(table_internal).indexes).at(2).insert(std::vector<float>{1.0f, 0.1f}, 6);
    t.put({6, std::nullopt});
    struct Case {
        RerankMetric metric;
        std::vector<uint64_t> order;
    };
    const Case cases[] = {
        {RerankMetric::L2, {1, 3, 2, 4}},      // 0, 0.71, 1, 1 (tie by id)
        {RerankMetric::Dot, {2, 4, 1, 3}},     // 2, 2, 1, 0.5
        {RerankMetric::Cosine, {1, 2, 4, 3}},  // 1, 1, 1, 0.71
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.metric));
        auto got = exact_ann_top_k(t.table, ExactAnnRequest{{1.0f, 0.0f}, 10, 10, 2, c.metric}, kSearchStamp, nullptr,
                                   nullptr, nullptr);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(ids_of(*got), c.order);
        EXPECT_EQ((*got)[0].approximate_score.kind(), index::RawScoreKind::AnnCosineDistance);
    }
    auto cut = exact_ann_top_k(t.table, ExactAnnRequest{{1.0f, 0.0f}, 10, 2, 2, RerankMetric::L2}, kSearchStamp,
                               nullptr, nullptr, nullptr);
    ASSERT_TRUE(cut);
    EXPECT_EQ(ids_of(*cut), (std::vector<uint64_t>{1, 3}));
}

TEST(ExactAnnTopKTest, AShorterVectorIsComparedOverItsOwnLengthAndOverflowFails) {
    SearchTable t;
    t.put({1, std::vector<float>{1.0f, 0.0f}});
    // The scorer reads the query where it lies: it must outlive the scorer.
    const std::vector<float> query{1.0f, 1.0f, 1.0f};
    ExactVectorScorer scorer = ExactVectorScorer::make(query, RerankMetric::Cosine, nullptr).value();
    // dot over 2 components = 1; the vector's norm over its own 2.
    EXPECT_NEAR(scorer.score(std::vector<float>{1.0f, 0.0f}).value(), 1.0 / std::sqrt(3.0), 1e-12);

    // The index holds a small vector; the row's cell now holds huge ones
    // whose dot product no 32-bit float holds.
    SearchTable huge;
    huge.put({1, std::vector<float>{1.0f, 1.0f}});
    RowVersion version;
    version.row.row_id = RowId{1};
    version.row.committed_epoch = 2;
    version.row.columns[1] = Value::int64(1);
    version.row.columns[2] = Value::embedding({3e38f, 3e38f});
    version.commit_ts = types::HlcTimestamp{20, 0, 0};
    memtable_put(huge.table.mutable_memory(table_internal).memtable, std::move(version));
    auto got = exact_ann_top_k(huge.table, ExactAnnRequest{{1.0f, 1.0f}, 1, 1, 2, RerankMetric::Dot}, kSearchStamp,
                               nullptr, nullptr, nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "invalid argument: exact ANN score must be finite");
}

SetMember text(const char* s) { return SetMember(std::string(s)); }

TEST(SetSimilarityTopKTest, ExactJaccardKeepsKindsAndSkipsWhatIsNoArray) {
    SearchTable t;
    const std::pair<uint64_t, const char*> rows[] = {
        {1, R"(["a","a","b"])"},      // {a, b}: 1
        {2, R"(["a","b","c","d"])"},  // 0.5
        {3, R"(["a",1,true])"},       // {a}: 1/3 with query {a, b}? see below
        {4, R"({"a":1})"},            // an object: left out
        {5, R"("a")"},                // a string: left out
        {6, R"([not json)"},          // invalid: left out
        {7, R"(["b","a"])"},          // 1, ties with row 1
    };
    for (const auto& [id, set] : rows) t.put({id, std::nullopt, {}, std::string(set)});
    SetSimilarityRequest request{{text("a"), text("b")}, 100, 10, 0.0f, 4};
    auto got = set_similarity_top_k(t.table, request, kSearchStamp, nullptr, nullptr, nullptr);
    ASSERT_TRUE(got) << got.error().message();
    std::vector<std::pair<uint64_t, float>> seen;
    for (const SetSimilarityHit& hit : *got) seen.emplace_back(hit.row_id, hit.exact_jaccard);
    const std::vector<std::pair<uint64_t, float>> expected = {{1, 1.0f}, {7, 1.0f}, {2, 0.5f}, {3, 0.25f}};
    EXPECT_EQ(seen, expected);

    request.min_jaccard = 1.0f;
    auto exact = set_similarity_top_k(t.table, request, kSearchStamp, nullptr, nullptr, nullptr);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), 2u);

    // The number 1 is not the text "1"; the integer 1 is not the float 1.0.
    SearchTable kinds;
    kinds.put({1, std::nullopt, {}, std::string(R"([1])")});
    kinds.put({2, std::nullopt, {}, std::string(R"([1.0])")});
    kinds.put({3, std::nullopt, {}, std::string(R"(["1"])")});
    kinds.put({4, std::nullopt, {}, std::string(R"([18446744073709551615])")});
    auto one = [&](SetMember member) {
        auto hits = set_similarity_top_k(kinds.table, SetSimilarityRequest{{member}, 100, 10, 1.0f, 4}, kSearchStamp,
                                         nullptr, nullptr, nullptr);
        std::vector<uint64_t> ids;
        for (const SetSimilarityHit& hit : hits.value()) ids.push_back(hit.row_id);
        return ids;
    };
    EXPECT_EQ(one(SetMember(json::JsonNumber::from_u64(1))), (std::vector<uint64_t>{1}));
    EXPECT_EQ(one(SetMember(*json::JsonNumber::from_double(1.0))), (std::vector<uint64_t>{2}));
    EXPECT_EQ(one(text("1")), (std::vector<uint64_t>{3}));
    EXPECT_EQ(one(SetMember(json::JsonNumber::from_u64(18446744073709551615u))), (std::vector<uint64_t>{4}));
}

TEST(SetSimilarityTopKTest, RequestBounds) {
    SearchTable t;
    auto message = [&](SetSimilarityRequest request) {
        auto got = set_similarity_top_k(t.table, request, kSearchStamp, nullptr, nullptr, nullptr);
        return got ? std::string("ok") : got.error().message();
    };
    EXPECT_EQ(message({{}, 0, 0, 0.0f, 4}), "ok");  // no members: nothing, before any check
    EXPECT_EQ(message({{text("a")}, 0, 1, 0.0f, 4}), "invalid argument: candidate_k and limit must be > 0");
    EXPECT_EQ(message({{text("a")}, 100001, 1, 0.0f, 4}),
              "invalid argument: candidate_k must be <= 100000, limit <= 10000, and members <= 65536");
    EXPECT_EQ(message({{text("a")}, 1, 1, 1.5f, 4}),
              "invalid argument: min_jaccard must be finite and between 0 and 1");
    EXPECT_EQ(message({{text("a")}, 1, 1, std::numeric_limits<float>::quiet_NaN(), 4}),
              "invalid argument: min_jaccard must be finite and between 0 and 1");
    EXPECT_EQ(message({{text("a")}, 1, 1, 0.0f, 2}), "invalid argument: column 2 has no MinHash index");
}

}  // namespace
}  // namespace rerazuder::core::testing
