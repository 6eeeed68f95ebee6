/*
 * Tests the commit stage that fills generated embedding columns. For each written row the stage
 * renders the source cells into one text, has the registered provider embed it, and stores the
 * vector together with metadata on its origin. The tests run it through whole commits, or call
 * generate_column_embeddings directly on a list of writes. They also hold values to the identity
 * an ANN index is bound to, and end with a text query over the filled column. The fixture shares
 * one provider object with the registry, so a test can inject faults and see which texts were
 * embedded.
 */
#include "core/src/commit/generated_embeddings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/src/embedding/embedding_provider_registry.h"
#include "core/src/embedding_calls/text_retrieval.h"
#include "core/src/index/ann/ann_maintenance.h"
#include "core/src/memory_governor/memory_governor.h"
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

// The expected error texts spell this id out as "column 7", so they have to change along with it.
constexpr std::uint16_t kVec = 7;

// Columns are nullable unless other flags are passed, so test rows can leave most of them out.
ColumnDef column(std::uint16_t id, std::string name, TypeId ty, std::uint32_t flags = ColumnFlags::kNullable) {
    return testing::test_column(id, std::move(name), ty, flags);
}

// The model id has to agree with the identity of the registered provider, or commits fail with an
// identity mismatch. An empty template means that the sources are joined by line feeds. The
// dimension has to stay equal to that of the vec column in generated_schema.
GeneratedEmbeddingSpec spec(std::vector<std::uint16_t> sources, std::string input_template = "") {
    GeneratedEmbeddingSpec out;
    out.provider_id = "test";
    out.model_id = "hash-model";
    out.model_version = "7";
    out.source_columns = std::move(sources);
    out.input_template = std::move(input_template);
    out.dimension = 4;
    out.normalization = EmbeddingNormalization::L2;
    return out;
}

// k (primary key), title, body, flag, uid, span, vec (generated, dimension 4).
Schema generated_schema(GeneratedEmbeddingSpec generated) {
    Schema schema;
    schema.schema_id = 3;
    schema.columns = {column(1, "k", TypeId(TypeKind::Int64), ColumnFlags::kPrimaryKey),
                      column(2, "title", TypeId(TypeKind::Bytes)),
                      column(3, "body", TypeId(TypeKind::Bytes)),
                      column(4, "flag", TypeId(TypeKind::Bool)),
                      column(5, "uid", TypeId(TypeKind::Uuid)),
                      column(6, "span", TypeId(TypeKind::Interval)),
                      column(kVec, "vec", TypeId::embedding(4))};
    // vec has to stay the last column: this line and the tests that clear its source reach it
    // through back().
    schema.columns.back().embedding_source = EmbeddingSource::generated_column_spec(std::move(generated));
    return schema;
}

// The generated schema with an ANN index on the generated column.
Schema ann_indexed_schema() {
    // Title is the only source and there is no template, so the embedded text is exactly the
    // title.
    Schema schema = generated_schema(spec({2}));
    IndexDef ann;
    ann.name = "vec_ann";
    ann.column_id = kVec;
    ann.kind = IndexKind::Ann;
    schema.indexes.push_back(ann);
    return schema;
}

Value text(std::string_view s) { return Value::bytes(std::vector<uint8_t>(s.begin(), s.end())); }

Cell key(std::int64_t k) { return Cell{1, Value::int64(k)}; }

// Folds success and failure into one string, so that a table of cases can hold either. The prefix
// keeps a rendered text from passing for an error with the same words.
std::string rendered(const GeneratedEmbeddingSpec& generated, const std::vector<Cell>& cells) {
    auto out = render_embedding_input(generated_schema(generated), generated, cells);
    return out ? "text:" + *out : "error:" + out.error().message();
}

TEST(RenderEmbeddingInputTest, SourcesTemplatesAndBraces) {
    // Column 3, the body, has no cell on purpose: the case with sources 2 and 3 renders it as
    // empty, which gives "abc", a line feed and nothing more.
    const std::vector<Cell> cells = {key(1), Cell{2, text("abc")}, Cell{4, Value::boolean(true)},
                                     Cell{5, Value::uuid({0x01, 0xab, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff})},
                                     Cell{6, Value::interval(Interval{1, 2, 3})}};
    struct Case {
        GeneratedEmbeddingSpec spec;
        std::vector<Cell> cells;
        std::string result;
    };
    // A placeholder has to name one of the spec's sources: {body} is refused with sources {2}
    // although the schema has that column. A source may be used more than once, as {title} is in
    // the second case. The byte 0x80 is a UTF-8 continuation byte with nothing before it, hence
    // not valid text. The embedding is refused for the kind of the value, since column 2 itself is
    // declared as Bytes. Source 9 is not in the schema at all.
    const std::vector<Case> cases = {
        {spec({2}, "Title: {title}"), cells, "text:Title: abc"},
        {spec({2, 4}, "{title}/{flag}/{title}"), cells, "text:abc/true/abc"},
        {spec({2}, "{title} {body}"), cells,
         "error:schema error: embedding input template contains an unknown placeholder"},
        // Without a template: line feeds, an absent cell as the empty text.
        {spec({2, 3}), cells, "text:abc\n"},
        {spec({4, 5, 6}), cells, "text:true\n01ab00000000000000000000000000ff\n1:2:3"},
        {spec({1}), {Cell{1, Value::int64(-42)}}, "text:-42"},
        // Braces that a source brings: part of the text without a template,
        // refused with one.
        {spec({2}), {Cell{2, text("{\"a\":1}")}}, "text:{\"a\":1}"},
        {spec({2}, "T {title}"), {Cell{2, text("{x}")}},
         "error:schema error: embedding input template contains an unknown placeholder"},
        {spec({2}), {Cell{2, Value::bytes({0x80})}}, "error:invalid argument: embedding source is not UTF-8"},
        {spec({2}), {Cell{2, Value::embedding({1, 0})}},
         "error:invalid argument: embedding columns cannot be embedding text sources"},
        {spec({9}), cells, "error:schema error: unknown embedding source 9"},
    };
    for (const Case& c : cases) EXPECT_EQ(rendered(c.spec, c.cells), c.result) << c.spec.input_template;
}

class GeneratedEmbeddingsTest : public PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        // The base SetUp has to run first, because registration goes through core().
        register_provider();
    }

    void register_provider() {
        ASSERT_TRUE(core().embedding_providers().register_provider(provider).has_value());
    }

    std::uint64_t create_generated(GeneratedEmbeddingSpec generated = spec({2, 3}, "{title}: {body}")) {
        return create("docs", generated_schema(std::move(generated)));
    }

    // The visible rows of the table: key -> vec cell.
    std::map<std::int64_t, Value> vectors(std::uint64_t table_id) const {
        // Reads at the current data version. The table lock lasts only for the statement that
        // shares the state; the rows are collected after it is released.
        auto at = core().read_point_at(core().data_version());
        const std::optional<TableHandle> handle = core().mounted_tables().find(table_id);
        EXPECT_TRUE(at.has_value() && handle.has_value());
        // EXPECT_TRUE does not leave the function, so this return is what protects the
        // dereferences below.
        if (!at || !handle) return {};
        const std::shared_ptr<const TableEngine> state = lock_table(*handle).share();
        auto rows = collect_visible_rows_now(*state, *at);
        EXPECT_TRUE(rows.has_value());
        std::map<std::int64_t, Value> out;
        for (const Row& row : rows.value_or(std::vector<Row>{})) {
            auto cell = row.columns.find(kVec);
            // A row without a vec cell is entered as null, so it still counts in the size of the
            // map and is not mistaken for a missing row.
            out[row.columns.at(1).as_int64()] = cell == row.columns.end() ? Value::null() : cell->second;
        }
        return out;
    }

    // The registry gets this same object, so set_fault acts on later commits and seen_texts shows
    // what they sent.
    std::shared_ptr<TestEmbeddingProvider> provider = TestEmbeddingProvider::make();
};

TEST_F(GeneratedEmbeddingsTest, CommitReplacesSuppliedValuesAndKeepsThemAcrossReopen) {
    const std::uint64_t id = create_generated();
    // The application's own vector is discarded.
    commit_or_fail({StagedWrite{id, staged_op::Insert{{key(1), Cell{2, text("Hello")}, Cell{3, text("world")},
                                                       Cell{kVec, Value::embedding({9, 9, 9, 9})}}}}});
    // The template "{title}: {body}" with Hello and world gives this one text, and the provider is
    // asked for it once.
    EXPECT_EQ(provider->seen_texts(), std::vector<std::string>{"Hello: world"});
    EXPECT_EQ(provider->seen_operations(), std::vector<std::string>{"generated-column-write"});

    const std::string input = "Hello: world";
    // Run on the fresh value and again after reopening, so the vector and all the metadata checked
    // here have to survive storage unchanged.
    const auto check = [&](const Value& cell) {
        ASSERT_EQ(cell.kind(), ValueKind::GeneratedEmbedding);
        const GeneratedEmbeddingValue& value = cell.as_generated_embedding();
        // The expected vector is computed from the rendered text, so the supplied nines would fail
        // here.
        EXPECT_EQ(value.vector, testing::hash_vector(input, 4));
        const GeneratedEmbeddingMetadata& m = value.metadata;
        EXPECT_EQ(m.provider_id, "test");
        EXPECT_EQ(m.model_id, "hash-model");
        EXPECT_EQ(m.model_version, "7");
        EXPECT_EQ(m.preprocessing_version, "pre-1");
        // The fingerprint is taken over the rendered input, not over the source cells one by one.
        EXPECT_EQ(m.source_fingerprint,
                  platform::sha256(std::span(reinterpret_cast<const uint8_t*>(input.data()), input.size())));
        EXPECT_EQ(m.status, EmbeddingGenerationStatus::Ready);
        EXPECT_EQ(m.last_error_category, std::nullopt);
        EXPECT_EQ(m.attempt_count, 1u);
        EXPECT_EQ(m.semantic_identity, test_identity());
        // SetUp made one registration, hence generation 1.
        EXPECT_EQ(m.provider_registry_generation, 1u);
    };
    check(vectors(id).at(1));
    reopen();
    // The registry of the new open is empty; the stored value needs none.
    EXPECT_EQ(core().embedding_providers().size(), 0u);
    check(vectors(id).at(1));
}

TEST_F(GeneratedEmbeddingsTest, UpdatesGetTheColumnInSortedChangedColumns) {
    const std::uint64_t id = create_generated(spec({2}));
    const std::uint64_t plain = create("plain");
    std::vector<StagedWrite> writes = {
        StagedWrite{id, staged_op::Update{{key(1), Cell{2, text("t")}, Cell{kVec, Value::embedding({1, 0, 0, 0})}},
                                          {6, 2, 2},
                                          5}},
        StagedWrite{plain, staged_op::Update{{Cell{1, Value::int64(1)}}, {2, 1}, 3}},
        StagedWrite{id, staged_op::Delete{4}},
    };
    // The stage is called without a commit and changes the writes in place. The tables are still
    // empty, so it does not depend on stored rows.
    ASSERT_TRUE(generate_column_embeddings(*database_, writes, nullptr).has_value());
    const auto& generated = std::get<staged_op::Update>(writes[0].op);
    // {6, 2, 2} is sorted and loses its duplicate, giving {2, 6}; the generated column 7 then
    // joins it.
    EXPECT_EQ(generated.changed_columns, (std::vector<std::uint16_t>{2, 6, kVec}));
    // Key, title and vec: the generated value takes the place of the supplied one. A second vec
    // cell would make four.
    ASSERT_EQ(generated.cells.size(), 3u);
    EXPECT_EQ(generated.cells.back().column_id, kVec);
    EXPECT_EQ(generated.cells.back().value.kind(), ValueKind::GeneratedEmbedding);
    // Every update is left sorted, with or without generated columns.
    EXPECT_EQ(std::get<staged_op::Update>(writes[1].op).changed_columns, (std::vector<std::uint16_t>{1, 2}));
    EXPECT_EQ(std::get<staged_op::Delete>(writes[2].op).row_id, 4u);
}

TEST_F(GeneratedEmbeddingsTest, AFailedGenerationCommitsNothing) {
    const std::uint64_t id = create_generated(spec({2}));
    // The three faults strike at different points: the call itself fails, a returned vector holds
    // a NaN, or no vector comes back for the one text sent.
    const std::vector<std::pair<ProviderFault, std::string>> faults = {
        {ProviderFault::Fails, "embedding provider test: model crashed"},
        {ProviderFault::NaNComponent, "embedding output is not finite"},
        {ProviderFault::NoVectors, "embedding output count mismatch: expected 1, got 0"},
    };
    MemoryGovernor& governor = *core().services().memory_governor;
    for (const auto& [fault, message] : faults) {
        provider->set_fault(fault);
        auto committed = commit({StagedWrite{id, staged_op::Insert{{key(1), Cell{2, text("x")}}}}});
        ASSERT_FALSE(committed.has_value());
        EXPECT_EQ(committed.error().message(), message);
        // Each failure has to give its memory reservation back; a leak would add up over the
        // rounds.
        EXPECT_EQ(governor.class_used(MemoryClass::AiCandidates), 0u);
    }
    EXPECT_TRUE(vectors(id).empty());

    // The reservation for the text and its vector is refused when the class
    // is full, before any provider call.
    provider->set_fault(ProviderFault::None);
    const std::size_t calls = provider->seen_texts().size();
    // Fill the class to within a few bytes.
    std::uint64_t filled = 0;
    // Reserves in halving chunks, each size until it is refused. The loop ends after a refused
    // chunk of 16, so fewer than 16 bytes are free, too few for the 17 the commit asks for: 1 byte
    // for "x" and 4 components of 4 bytes.
    for (std::uint64_t chunk = std::uint64_t{1} << 40; chunk >= 16; chunk /= 2) {
        while (governor.reserve(MemoryClass::AiCandidates, chunk).has_value()) filled += chunk;
    }
    ASSERT_GT(filled, 0u);
    auto starved = commit({StagedWrite{id, staged_op::Insert{{key(1), Cell{2, text("x")}}}}});
    // Released before the assertions, since a failing ASSERT leaves the test at once and would
    // keep the class full.
    governor.release(MemoryClass::AiCandidates, filled);
    ASSERT_FALSE(starved.has_value());
    EXPECT_EQ(starved.error().kind(), ErrorKind::ResourceLimitExceeded);
    EXPECT_TRUE(starved.error().message().starts_with(
        "execution resource limit exceeded for embedding memory: requested 17, limit "))
        << starved.error().message();
    // An unchanged count shows that the refusal came before the provider was called.
    EXPECT_EQ(provider->seen_texts().size(), calls);
    EXPECT_EQ(governor.class_used(MemoryClass::AiCandidates), 0u);

    ASSERT_TRUE(core().embedding_providers().unregister_provider("test", 1, 0).has_value());
    auto unregistered = commit({StagedWrite{id, staged_op::Insert{{key(1), Cell{2, text("x")}}}}});
    ASSERT_FALSE(unregistered.has_value());
    EXPECT_EQ(unregistered.error().message(), "embedding provider test is not registered");

    // A provider serving another model than the spec names.
    EmbeddingProviderRef other = test_identity();
    // Only the model id differs, so the provider is found under its id and the comparison with the
    // spec is what refuses the commit.
    other.model_id = "other-model";
    ASSERT_TRUE(core().embedding_providers().register_provider(TestEmbeddingProvider::make(other)).has_value());
    auto mismatched = commit({StagedWrite{id, staged_op::Insert{{key(1), Cell{2, text("x")}}}}});
    ASSERT_FALSE(mismatched.has_value());
    EXPECT_EQ(mismatched.error().message(), "embedding model identity mismatch: expected hash-model, got other-model");
    EXPECT_TRUE(vectors(id).empty());
}

TEST_F(GeneratedEmbeddingsTest, AValueUnderAnotherIdentityThanTheIndexIsRefused) {
    const std::uint64_t id = create("docs", ann_indexed_schema());
    // This commit leaves one row and one seen text, the baseline for the counts checked below.
    commit_or_fail({StagedWrite{id, staged_op::Insert{{key(1), Cell{2, text("a")}}}}});

    EmbeddingProviderRef bound = test_identity();
    // The provider version alone is changed; that is enough to give another fingerprint.
    bound.provider_version = "0";
    {
        TableLockGuard guard = lock_table(*core().mounted_tables().find(id));
        TableEngine& table = table_engine_make_mut(guard);
        index::AnnIndex index(4, 16, 64, 64, AnnOptions{});
        index.set_semantic_identity(bound);
        // Puts an empty index bound to the other identity in place of the column's index. The
        // block then ends, which drops the table lock before the next commit works on the table.
        table.place_ann_index(kVec, std::move(index));
    }
    const std::string expected = "ANN generation semantic identity mismatch for column 7: expected fingerprint " +
                                 fingerprint_display(bound.fingerprint()) + ", got " +
                                 fingerprint_display(test_identity().fingerprint());
    auto generated = commit({StagedWrite{id, staged_op::Insert{{key(2), Cell{2, text("b")}}}}});
    ASSERT_FALSE(generated.has_value());
    EXPECT_EQ(generated.error().message(), expected);
    // The one text is from the first commit: identities are compared before anything is embedded.
    EXPECT_TRUE(provider->seen_texts().size() == 1u) << "no provider call for a mismatched identity";

    // A generated value the application supplies for a plain embedding
    // column is held to the index as well.
    EXPECT_TRUE(check_generated_embedding_identity(core(), id, kVec, bound).has_value());
    auto supplied = check_generated_embedding_identity(core(), id, kVec, test_identity());
    ASSERT_FALSE(supplied.has_value());
    EXPECT_EQ(supplied.error().message(), expected);
    // 999 stands for a table that does not exist. The check passes it, so a success here is no
    // proof that the table is there.
    EXPECT_TRUE(check_generated_embedding_identity(core(), 999, kVec, test_identity()).has_value());
    EXPECT_EQ(vectors(id).size(), 1u);
}

// Supplied generated values in writes that go from table to table: only a
// table whose ANN index is bound refuses another identity, whether or not
// any table of the write set generates a column.
TEST_F(GeneratedEmbeddingsTest, SuppliedValuesAreHeldToTheirOwnTablesIndex) {
    Schema indexed_schema = ann_indexed_schema();
    // Without a source, vec is an ordinary embedding column that keeps supplied values, while its
    // ANN index stays.
    indexed_schema.columns.back().embedding_source = {};
    const std::uint64_t indexed = create("indexed", std::move(indexed_schema));
    Schema plain_schema = generated_schema(spec({2}));
    plain_schema.columns.back().embedding_source = {};
    const std::uint64_t plain = create("plain", std::move(plain_schema));
    // The one table with a generated column; a case that writes to it has the stage generate and
    // check in the same run.
    const std::uint64_t generating = create_generated(spec({2}));
    EmbeddingProviderRef bound = test_identity();
    bound.provider_version = "0";
    {
        TableLockGuard guard = lock_table(*core().mounted_tables().find(indexed));
        index::AnnIndex index(4, 16, 64, 64, AnnOptions{});
        index.set_semantic_identity(bound);
        table_engine_make_mut(guard).place_ann_index(kVec, std::move(index));
    }
    // Only the identity is filled in within the metadata, as it is what these cases vary; the
    // vector is the same throughout.
    auto supplied = [](std::uint64_t table, const EmbeddingProviderRef& identity) {
        GeneratedEmbeddingMetadata metadata;
        metadata.semantic_identity = identity;
        return StagedWrite{table, staged_op::Insert{{key(1), Cell{kVec, Value::generated_embedding(
                                                                          {{1, 0, 0, 0}, std::move(metadata)})}}}};
    };
    const std::string refused = "ANN generation semantic identity mismatch for column 7: expected fingerprint " +
                                fingerprint_display(bound.fingerprint()) + ", got " +
                                fingerprint_display(test_identity().fingerprint());
    const StagedWrite generated{generating, staged_op::Insert{{key(1), Cell{2, text("t")}}}};
    struct Case {
        std::vector<StagedWrite> writes;
        std::string error;
    };
    // The indexed table takes the bound identity and refuses the provider's, while the plain table
    // takes either. The second case visits indexed, plain and indexed again: neither the earlier
    // acceptance nor the plain table's result may carry over to the last write. The fourth has the
    // refused write first, followed by one that is fine. The last two repeat the check with a
    // generated column in the set.
    const std::vector<Case> cases = {
        {{supplied(plain, test_identity()), supplied(indexed, bound), supplied(plain, test_identity())}, ""},
        {{supplied(indexed, bound), supplied(plain, test_identity()), supplied(indexed, test_identity())}, refused},
        {{supplied(plain, test_identity()), supplied(plain, test_identity()), supplied(indexed, test_identity())},
         refused},
        {{supplied(indexed, test_identity()), supplied(plain, test_identity())}, refused},
        {{generated, supplied(plain, test_identity()), supplied(indexed, bound)}, ""},
        {{generated, supplied(plain, test_identity()), supplied(indexed, test_identity())}, refused},
    };
    // Each case alone, and after a hundred plain rows of the plain and the
    // indexed tables (a large commit, whose tables are looked at before
    // their rows' cells).
    std::vector<StagedWrite> plain_rows;
    // Even numbers go to the plain table and odd ones to the indexed, so the table changes with
    // every row. The rows have no vec cell and cannot cause a refusal themselves.
    for (std::uint64_t i = 0; i < 100; ++i) {
        plain_rows.push_back(StagedWrite{i % 2 == 0 ? plain : indexed, staged_op::Insert{{key(1000 + i)}}});
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (const bool large : {false, true}) {
            std::vector<StagedWrite> writes = large ? plain_rows : std::vector<StagedWrite>{};
            writes.insert(writes.end(), cases[i].writes.begin(), cases[i].writes.end());
            // Nothing is committed, so the cases do not affect each other and can all use key 1.
            auto checked = generate_column_embeddings(*database_, writes, nullptr);
            // Success is turned into the empty string, which is what the accepted cases expect.
            EXPECT_EQ(checked ? std::string() : checked.error().message(), cases[i].error)
                << "case " << i << (large ? " in a large commit" : "");
        }
    }
}

// Without any injected state: the first commit's value binds the index
// through row maintenance, and a provider replaced under a new provider
// version can no longer write into the column.
TEST_F(GeneratedEmbeddingsTest, TheFirstCommittedIdentityBindsTheIndex) {
    const std::uint64_t id = create("docs", ann_indexed_schema());
    commit_or_fail({StagedWrite{id, staged_op::Insert{{key(1), Cell{2, text("a")}}}}});
    {
        // The guard has to outlive the iterator below, which points into the locked table's
        // indexes.
        const TableLockGuard guard = lock_table(*core().mounted_tables().find(id));
        const auto index = ann_indexes(guard.table().memory().indexes).find(kVec);
        ASSERT_NE(index, ann_indexes(guard.table().memory().indexes).end());
        EXPECT_EQ(index->second.semantic_identity(), test_identity());
        EXPECT_EQ(index->second.omitted_count(), 0u);
    }

    EmbeddingProviderRef next = test_identity();
    // The model still fits the spec, so the provider passes that check and only the index's
    // binding can refuse it.
    next.provider_version = "2";
    ASSERT_TRUE(core().embedding_providers().replace_provider(TestEmbeddingProvider::make(next), 1).has_value());
    auto refused = commit({StagedWrite{id, staged_op::Insert{{key(2), Cell{2, text("b")}}}}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "ANN generation semantic identity mismatch for column 7: expected fingerprint " +
                                             fingerprint_display(test_identity().fingerprint()) + ", got " +
                                             fingerprint_display(next.fingerprint()));
    // The refused row is absent, and the one written under the first identity is still readable.
    EXPECT_EQ(vectors(id).size(), 1u);
}


// Text retrieval end to end: the stage fills the column at commit, the ANN
// index binds the provider's identity, and a query text the same as a row's
// source finds that row at distance zero.
TEST_F(GeneratedEmbeddingsTest, TextRetrievalFindsTheRowWhoseSourceItEmbeds) {
    // The schema has no template, so a row's embedded text is its bare title and an equal query
    // text gives an equal vector. With a template around the title the distance would not be zero.
    const std::uint64_t id = create("docs", ann_indexed_schema());
    commit_or_fail({StagedWrite{id, staged_op::Insert{{key(1), Cell{2, text("alpha")}}}},
                    StagedWrite{id, staged_op::Insert{{key(2), Cell{2, text("beta")}}}},
                    StagedWrite{id, staged_op::Insert{{key(3), Cell{2, text("gamma")}}}}});

    auto found = retrieve_text(*database_, "docs", kVec, "beta", 2);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    // Two hits are asked for out of three rows, so the limit takes effect.
    ASSERT_EQ(found->hits.size(), 2u);
    EXPECT_EQ(found->hits.front().score, 0.0);
    // Scores are distances: the smaller is the better match and comes first.
    EXPECT_LE(found->hits.front().score, found->hits.back().score);
    EXPECT_EQ(found->semantic_identity, test_identity());
    EXPECT_EQ(found->provider_registry_generation, 1u);
    EXPECT_EQ(found->column_id, kVec);

    // Without a provider for the bound identity nothing is searched.
    reopen();
    auto unregistered = retrieve_text(*database_, "docs", kVec, "beta", 2);
    ASSERT_FALSE(unregistered.has_value());
    // Only part of the message is compared, so its remaining wording may change without breaking
    // the test.
    EXPECT_NE(unregistered.error().message().find("is not registered"), std::string::npos)
        << unregistered.error().message();
}

}  // namespace
}  // namespace rerazuder::core
