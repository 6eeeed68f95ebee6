#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kit/src/query/engine_scored_reads.h"
#include "kit/tests/kit_test_support.h"

namespace rerazuder::kit {
namespace {

using testing::object;

RetrieverSpec retriever(std::string name = "r", double weight = 1.0, uint64_t k = 10) {
    RetrieverSpec spec;
    spec.kind = RetrieverKind::Ann;
    spec.name = std::move(name);
    spec.weight = weight;
    spec.k = k;
    spec.column = "id";
    spec.vector = {1.0f, 0.0f};
    return spec;
}

SearchSpec spec_with(RetrieverSpec r, uint64_t limit = 10) {
    SearchSpec spec;
    spec.retrievers.push_back(std::move(r));
    spec.limit = limit;
    return spec;
}

std::string refusal(const Table& table, const SearchSpec& spec) {
    auto compiled = compile_search_spec(table, spec);
    return compiled ? "" : compiled.error().text();
}

TEST(KitSearchSpecTest, Limits) {
    const Table users = *testing::two_table_schema().table("users");
    const std::string limit = "validation error: search limit must be between 1 and 10000";
    const std::string name = "validation error: retriever name must be non-empty and within the byte limit";
    const std::string k = "validation error: retriever k must be between 1 and 100000";
    const std::string weight = "validation error: retriever weight must be finite, non-negative, and within limit";
    EXPECT_EQ(refusal(users, SearchSpec{}), "validation error: search requires at least one retriever");
    EXPECT_EQ(refusal(users, spec_with(retriever(), 10000)), "");
    EXPECT_EQ(refusal(users, spec_with(retriever(), 10001)), limit);
    EXPECT_EQ(refusal(users, spec_with(retriever(), 0)), limit);
    EXPECT_EQ(refusal(users, spec_with(retriever(std::string(128, 'n')))), "");
    EXPECT_EQ(refusal(users, spec_with(retriever(std::string(129, 'n')))), name);
    EXPECT_EQ(refusal(users, spec_with(retriever(""))), name);
    // 43 three-byte characters are 129 bytes.
    std::string euros;
    for (int i = 0; i < 43; ++i) euros += "\xE2\x82\xAC";
    EXPECT_EQ(refusal(users, spec_with(retriever(euros))), name);
    EXPECT_EQ(refusal(users, spec_with(retriever("r", 1.0, 100000))), "");
    EXPECT_EQ(refusal(users, spec_with(retriever("r", 1.0, 100001))), k);
    EXPECT_EQ(refusal(users, spec_with(retriever("r", 1.0, 0))), k);
    EXPECT_EQ(refusal(users, spec_with(retriever("r", 1000000.0))), "");
    for (double bad : {1000000.5, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        EXPECT_EQ(refusal(users, spec_with(retriever("r", bad))), weight) << bad;
    }
    // Name before k before weight.
    EXPECT_EQ(refusal(users, spec_with(retriever("", -1.0, 0))), name);

    RetrieverSpec empty = retriever();
    empty.vector.clear();
    empty.column = "nope";
    EXPECT_EQ(refusal(users, spec_with(empty)), "validation error: Ann retriever requires a non-empty embedding");
    RetrieverSpec unknown = retriever();
    unknown.column = "nope";
    EXPECT_EQ(refusal(users, spec_with(unknown)), "validation error: unknown column \"nope\"");

    SearchSpec reranked = spec_with(retriever(), 50);
    reranked.rerank = RerankSpec{"id", {1.0f}, "cosine", 50, 1.0};
    EXPECT_EQ(refusal(users, reranked), "");
    reranked.rerank->candidate_limit = 49;
    EXPECT_EQ(refusal(users, reranked), "validation error: rerank candidate_limit is out of range");
    reranked.rerank->candidate_limit = 100001;
    EXPECT_EQ(refusal(users, reranked), "validation error: rerank candidate_limit is out of range");
    reranked.rerank->candidate_limit = 100;
    reranked.rerank->weight = -0.5;
    EXPECT_EQ(refusal(users, reranked), "validation error: rerank weight must be finite, non-negative, and within limit");
    reranked.rerank->weight = 1;
    reranked.projection = std::vector<std::string>{"name", "ghost"};
    EXPECT_EQ(refusal(users, reranked), "validation error: unknown column \"ghost\"");

    SearchSpec spec = spec_with(retriever(), 5);
    spec.projection = std::vector<std::string>{"name", "id"};
    auto compiled = compile_search_spec(users, spec);
    ASSERT_TRUE(compiled.has_value());
    EXPECT_EQ(compiled->rrf_constant, 1u);
    EXPECT_EQ(*compiled->projection, (std::vector<uint16_t>{2, 1}));
    EXPECT_EQ(compiled->retrievers.at(0).retriever.column, 1);
}

class FakeScoredReads final : public ScoredReads {
public:
    mutable std::optional<HybridSearchRequest> asked;
    KitResult<std::vector<EngineSearchHit>> hybrid_search(std::string_view, const HybridSearchRequest& request) const override {
        asked = request;
        EngineSearchHit hit;
        hit.row_id = 7;
        hit.cells.emplace(1, core::Value::int64(5));
        hit.fused_score = 0.5;
        hit.final_score = 0.25;
        hit.final_rank = 1;
        hit.components.push_back({"r", 1, HammingDistance{3}, 0.5});
        hit.components.push_back({"s", 4, EstimatedJaccard{0.5f}, 0.1});
        return std::vector<EngineSearchHit>{hit};
    }
    KitResult<EngineTextResult> retrieve_text(std::string_view, uint16_t column, std::string_view, uint64_t k) const override {
        EngineTextResult out;
        out.hits.push_back({column, k, CosineDistance{0.25f}});
        out.provenance.registry_generation = 4;
        return out;
    }
};

class KitTransactionSearchTest : public testing::KitDatabaseFixture {};

TEST_F(KitTransactionSearchTest, StagedRowsAndSeams) {
    auto db = create_db();
    ASSERT_TRUE(db);
    KitTransaction txn = db->begin();
    ASSERT_TRUE(txn.stage_insert_row("users", object(R"({"id": 1, "name": "a"})")));
    const FakeScoredReads fake;
    const SearchSpec spec = spec_with(retriever());

    auto staged = txn.search("users", spec, fake);
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().message, "search does not include uncommitted staged rows; commit first");
    auto staged_text = txn.retrieve_text("users", "id", "q", 0, fake);
    ASSERT_FALSE(staged_text.has_value());
    EXPECT_EQ(staged_text.error().message, "retrieve_text does not include uncommitted staged rows; commit first");
    // The overlay cannot rank staged rows: the scored reads refuse too.
    auto ann = txn.ann_search("users", "id", {1.0f}, 3);
    ASSERT_FALSE(ann.has_value());
    EXPECT_EQ(ann.error().message, "ann_search does not include uncommitted staged rows; commit first");
    auto sparse = txn.sparse_match("users", "id", {}, 3);
    ASSERT_FALSE(sparse.has_value());
    EXPECT_EQ(sparse.error().message, "sparse_match does not include uncommitted staged rows; commit first");

    // Another table is searched, its hits carrying every column.
    auto hits = txn.search("pairs", spec_with(RetrieverSpec{RetrieverKind::Sparse, "r", 2.0, 4, "v", {}, {}, {}}), fake);
    ASSERT_TRUE(hits.has_value()) << hits.error().text();
    ASSERT_EQ(hits->size(), 1u);
    const SearchHit& hit = hits->front();
    EXPECT_EQ(platform::json::to_json_string(platform::json::JsonValue(hit.values)), R"({"a":5,"b":null,"v":null})");
    EXPECT_FALSE(hit.exact_rerank_score.has_value());
    ASSERT_EQ(hit.components.size(), 2u);
    EXPECT_EQ(hit.components[0].rank, 1u);
    EXPECT_EQ(hit.components[1].rank, 4u);
    EXPECT_EQ(hit.components[0].raw_score_kind, "ann_hamming_distance");
    EXPECT_EQ(hit.components[0].raw_score_value, 3.0);
    EXPECT_EQ(hit.components[1].raw_score_kind, "minhash_estimated_jaccard");
    ASSERT_TRUE(fake.asked.has_value());
    EXPECT_EQ(fake.asked->retrievers.at(0).retriever.column, 3);
    EXPECT_EQ(fake.asked->retrievers.at(0).retriever.kind(), core::HybridRetriever::Kind::Sparse);

    auto text = txn.retrieve_text("pairs", "v", "q", 2, fake);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->embedding_column, "v");
    EXPECT_EQ(text->hits.at(0).score_kind, "ann_cosine_distance");
    EXPECT_EQ(text->hits.at(0).score_value, 0.25);
    EXPECT_EQ(text->provenance.registry_generation, 4u);
    auto zero = txn.retrieve_text("pairs", "v", "q", 0, fake);
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().message, "retrieve_text k must be greater than zero");
    auto column = txn.retrieve_text("pairs", "w", "q", 1, fake);
    ASSERT_FALSE(column.has_value());
    EXPECT_EQ(column.error().message, "unknown column \"w\"");
    auto table = txn.search("nope", spec, fake);
    ASSERT_FALSE(table.has_value());
    EXPECT_EQ(table.error().kind, KitErrorKind::Integrity);

    // Without reads of its own a transaction asks the engine, whose request
    // checks answer here.
    auto hybrid = txn.search("pairs", spec_with(RetrieverSpec{RetrieverKind::Sparse, "r", 2.0, 4, "v", {}, {}, {}}));
    ASSERT_FALSE(hybrid.has_value());
    EXPECT_EQ(hybrid.error().message, "column 3 has no Sparse index");
    auto retrieval = txn.retrieve_text("pairs", "v", "q", 2);
    ASSERT_FALSE(retrieval.has_value());
    EXPECT_EQ(retrieval.error().message, "column 3 is not an embedding column");
    std::move(txn).rollback();
}

TEST_F(KitTransactionSearchTest, TheEnginesScoredReadAnswersThroughItsReads) {
    auto db = create_db();
    ASSERT_TRUE(db);
    KitTransaction txn = db->begin();
    const EngineScoredReads engine(db->engine());
    // The engine's request checks run: no sparse index on pairs.v (column 3).
    auto hybrid = txn.search("pairs", spec_with(RetrieverSpec{RetrieverKind::Sparse, "r", 2.0, 4, "v", {}, {}, {}}),
                             engine);
    ASSERT_FALSE(hybrid.has_value());
    EXPECT_NE(hybrid.error().message.find("column 3 has no Sparse index"), std::string::npos) << hybrid.error().message;
    auto text = txn.retrieve_text("pairs", "v", "q", 2, engine);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message, "column 3 is not an embedding column");
    std::move(txn).rollback();
}

}  // namespace
}  // namespace rerazuder::kit
