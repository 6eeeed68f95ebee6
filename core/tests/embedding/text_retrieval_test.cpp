#include "core/src/embedding_calls/text_retrieval.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/embedding/embedding_provider_registry.h"
#include "core/tests/commit/pipeline_fixture.h"
#include "core/tests/embedding/test_embedding_provider.h"
#include "core/tests/support/column_fixture.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {
namespace {

using pipeline_test::PipelineFixture;
using testing::ProviderFault;
using testing::TestEmbeddingProvider;
using testing::test_identity;

// Records what it was asked and answers with one hit.
class RecordingReader final : public SecuredAnnReader {
public:
    Result<std::vector<TextRetrievalHit>> read(const Database&, std::string_view table,
                                               const std::optional<Principal>& principal, bool bound_principal,
                                               const TextRetrievalAnnQuery& query) const override {
        ++calls;
        this->table = std::string(table);
        this->principal = principal;
        this->bound = bound_principal;
        this->query = query;
        TextRetrievalHit hit;
        hit.row_id = 42;
        hit.score = 0.25;
        return std::vector<TextRetrievalHit>{hit};
    }

    mutable int calls = 0;
    mutable std::string table;
    mutable std::optional<Principal> principal;
    mutable bool bound = false;
    mutable TextRetrievalAnnQuery query;
};

ColumnDef column(std::uint16_t id, std::string name, TypeId ty) {
    return testing::test_column(id, std::move(name), ty,
                                id == 1 ? ColumnFlags::kPrimaryKey : ColumnFlags::kNullable);
}

class TextRetrievalTest : public PipelineFixture {
protected:
    // k, then embedding columns: 2 supplied by the application, 3 without a
    // source, 4 served by the "test" provider, 5 with an ANN index.
    std::uint64_t create_table_with_embeddings() {
        Schema schema;
        schema.schema_id = 3;
        schema.columns = {column(1, "k", TypeId(TypeKind::Int64)), column(2, "supplied", TypeId::embedding(4)),
                          column(3, "bare", TypeId::embedding(4)), column(4, "served", TypeId::embedding(4)),
                          column(5, "indexed", TypeId::embedding(4))};
        schema.columns[1].embedding_source = EmbeddingSource::supplied_by_application();
        schema.columns[3].embedding_source = EmbeddingSource::generated_column("test");
        IndexDef ann;
        ann.name = "indexed_ann";
        ann.column_id = 5;
        ann.kind = IndexKind::Ann;
        schema.indexes = {ann};
        return create("docs", schema);
    }

    void bind_index(std::uint64_t table_id, std::uint16_t column_id, const EmbeddingProviderRef& identity) {
        TableLockGuard guard = lock_table(*core().mounted_tables().find(table_id));
        TableEngine& table = table_engine_make_mut(guard);
        if (table.bind_ann_identity(column_id, identity)) return;
        index::AnnIndex index(4, 16, 64, 64, AnnOptions{});
        index.set_semantic_identity(identity);
        table.place_ann_index(column_id, std::move(index));
    }

    std::string retrieve(std::string_view table, std::uint16_t column_id, std::uint64_t k = 3,
                         std::optional<Principal> principal = std::nullopt) {
        auto out = retrieve_text_for_principal(*database_, table, column_id, "query text", k, std::move(principal),
                                               reader);
        return out ? "ok" : out.error().message();
    }

    RecordingReader reader;
};

TEST_F(TextRetrievalTest, RefusalsBeforeAnyProviderRuns) {
    EXPECT_EQ(retrieve("absent", 2, 0), "invalid argument: retrieve_text k must be greater than zero");
    EXPECT_EQ(retrieve("absent", 2), "not found: table absent not found");
    const std::uint64_t id = create_table_with_embeddings();
    EXPECT_EQ(retrieve("docs", 9), "column not found: embedding column 9 not found on table docs");
    EXPECT_EQ(retrieve("docs", 1), "invalid argument: column 1 is not an embedding column");
    EXPECT_EQ(retrieve("docs", 2), "embedding source is SuppliedByApplication");
    EXPECT_EQ(retrieve("docs", 3), "no active ANN semantic identity for embedding column 3");
    EXPECT_EQ(retrieve("docs", 4), "embedding provider test is not registered");
    bind_index(id, 5, test_identity("indexed"));
    EXPECT_EQ(retrieve("docs", 5),
              "embedding provider semantic identity provider_id=indexed model_id=hash-model model_version=7 is not "
              "registered");
    // A principal bound to a user the catalog no longer has.
    Principal gone;
    gone.user_id = 77;
    gone.username = "gone";
    auto refused = retrieve_text_for_principal(*database_, "docs", 4, "q", 1, gone, reader);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::AuthRequired);
    EXPECT_EQ(reader.calls, 0);
    // The production path embeds the text and hands it to the secured ANN
    // read, which finds no index on the column.
    auto provider = TestEmbeddingProvider::make();
    ASSERT_TRUE(core().embedding_providers().register_provider(provider).has_value());
    auto unindexed = retrieve_text(*database_, "docs", 4, "q", 1);
    ASSERT_FALSE(unindexed.has_value());
    EXPECT_EQ(unindexed.error().message(), "invalid argument: column 4 has no ANN index");
}

TEST_F(TextRetrievalTest, ProviderOutputIsCheckedAndTheIdentityHeldToTheEnd) {
    const std::uint64_t id = create_table_with_embeddings();
    auto provider = TestEmbeddingProvider::make();
    ASSERT_TRUE(core().embedding_providers().register_provider(provider).has_value());
    const std::vector<std::pair<ProviderFault, std::string>> faults = {
        {ProviderFault::ExtraVector, "embedding output count mismatch: expected 1, got 2"},
        {ProviderFault::NormOff, "embedding output is not L2 normalized"},
        {ProviderFault::NaNComponent, "embedding output is not finite"},
        {ProviderFault::NoVectors, "embedding output count mismatch: expected 1, got 0"},
        {ProviderFault::DeadlinePassed, "execution deadline exceeded"},
    };
    for (const auto& [fault, message] : faults) {
        provider->set_fault(fault);
        EXPECT_EQ(retrieve("docs", 4), message);
    }
    provider->set_fault(ProviderFault::DeadlinePassed);
    auto deadline = retrieve_text_for_principal(*database_, "docs", 4, "q", 1, std::nullopt, reader);
    ASSERT_FALSE(deadline.has_value());
    EXPECT_EQ(deadline.error().kind(), ErrorKind::DeadlineExceeded);
    provider->set_fault(ProviderFault::None);

    // The identity changes while the provider embeds.
    EmbeddingProviderRef later = test_identity();
    later.provider_version = "2";
    provider->on_embed([&] { provider->set_identity(later); });
    EXPECT_EQ(retrieve("docs", 4), "ANN generation semantic identity mismatch for column 4: expected fingerprint " +
                                       fingerprint_display(test_identity().fingerprint()) + ", got " +
                                       fingerprint_display(later.fingerprint()));
    EXPECT_EQ(reader.calls, 0);

    // A bound index whose provider serves another dimension.
    provider->on_embed({});
    EmbeddingProviderRef wide = test_identity("wide", 8);
    ASSERT_TRUE(core().embedding_providers().register_provider(TestEmbeddingProvider::make(wide)).has_value());
    bind_index(id, 5, wide);
    EXPECT_EQ(retrieve("docs", 5), "embedding dimension mismatch: expected 4, got 8");
}

TEST_F(TextRetrievalTest, ResultCarriesTheProvenanceOfTheVectorSearched) {
    create_table_with_embeddings();
    auto provider = TestEmbeddingProvider::make();
    ASSERT_TRUE(core().embedding_providers().register_provider(provider).has_value());
    // Replaced once: the entry now answering has generation 2.
    EmbeddingProviderRef next = test_identity();
    next.model_version = "8";
    auto replacement = TestEmbeddingProvider::make(next);
    ASSERT_TRUE(core().embedding_providers().replace_provider(replacement, 1).has_value());

    auto out = retrieve_text_for_principal(*database_, "docs", 4, "query text", 3, std::nullopt, reader);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    ASSERT_EQ(out->hits.size(), 1u);
    EXPECT_EQ(out->hits[0].row_id, 42u);
    EXPECT_EQ(out->semantic_identity, next);
    EXPECT_EQ(out->provider_registry_generation, 2u);
    const std::string text = "query text";
    EXPECT_EQ(out->query_source_fingerprint,
              platform::sha256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    EXPECT_EQ(out->column_id, 4u);

    EXPECT_EQ(reader.table, "docs");
    EXPECT_EQ(reader.query.column_id, 4u);
    EXPECT_EQ(reader.query.k, 3u);
    EXPECT_EQ(reader.query.vector, testing::hash_vector(text, 4));
    EXPECT_EQ(reader.query.identity, next);
    EXPECT_FALSE(reader.bound);
    EXPECT_EQ(replacement->seen_operations(), std::vector<std::string>{"retrieve-text"});
    EXPECT_TRUE(provider->seen_texts().empty());
}

TEST_F(TextRetrievalTest, CurrentPrincipalIsACopyOfTheCachedOne) {
    EXPECT_EQ(current_principal(*database_), std::nullopt);
    Principal first;
    first.user_id = 0;
    first.username = "app";
    first.roles = {"reader"};
    ASSERT_TRUE(database_->session_principal().store(first, 1));
    const std::optional<Principal> copy = current_principal(*database_);
    Principal second = first;
    second.roles = {"writer"};
    ASSERT_TRUE(database_->session_principal().store(second, 2));
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->roles, std::vector<std::string>{"reader"});
    EXPECT_EQ(current_principal(*database_)->roles, std::vector<std::string>{"writer"});
}

}  // namespace
}  // namespace rerazuder::core
