/*
 * Checks that vectors an ANN index leaves out are reported as one warning for the index. The test
 * builds a table with a nullable two-dimensional embedding column and an ANN index on it, commits
 * rows through the pipeline fixture and asks for findings twice: first when nothing is left out,
 * then after a commit of generated values with mixed status and identity.
 */
#include "core/src/maintenance/integrity_check.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/tests/commit/pipeline_fixture.h"
#include "core/tests/embedding/test_embedding_provider.h"

namespace rerazuder::core {
namespace {

using pipeline_test::PipelineFixture;
using testing::test_identity;

class AnnOmissionFindingsTest : public PipelineFixture {};

// The vector has length 2 like the column and finite values, so only the status or the identity
// can keep it out of the index.
Value generated(const EmbeddingProviderRef& identity, EmbeddingGenerationStatus status) {
    GeneratedEmbeddingValue value;
    value.vector = {1, 0};
    value.metadata.status = status;
    value.metadata.attempt_count = 1;
    value.metadata.semantic_identity = identity;
    return Value::generated_embedding(std::move(value));
}

TEST_F(AnnOmissionFindingsTest, RowsAnIndexLeavesOutAreAWarningPerIndex) {
    Schema schema;
    schema.schema_id = 3;
    ColumnDef k;
    k.id = 1;
    k.name = "k";
    k.ty = TypeId(TypeKind::Int64);
    k.flags.bits = ColumnFlags::kPrimaryKey;
    ColumnDef vec;
    vec.id = 2;
    vec.name = "vec";
    vec.ty = TypeId::embedding(2);
    vec.flags.bits = ColumnFlags::kNullable;
    schema.columns = {k, vec};
    IndexDef ann;
    ann.name = "vec_ann";
    ann.column_id = 2;
    ann.kind = IndexKind::Ann;
    schema.indexes = {ann};
    const std::uint64_t id = create("docs", schema);
    const std::uint64_t plain = create("plain");

    const EmbeddingProviderRef first = test_identity("a", 2);
    // Same dimension as first, so it is the identity alone that sets row 4 apart.
    const EmbeddingProviderRef second = test_identity("b", 2);
    // Cells are matched to columns by id: 1 is the key, 2 the embedding.
    auto row = [&](std::int64_t key, Value value) {
        return StagedWrite{id, staged_op::Insert{{Cell{1, Value::int64(key)}, Cell{2, std::move(value)}}}};
    };
    commit_or_fail({row(1, Value::embedding({0, 1}))});
    commit_or_fail({pipeline_test::insert(plain, 1, 1)});

    // The only vector so far is a plain embedding, which has no generation status that could
    // exclude it, so no finding is due.
    auto clean = ann_omission_findings(core(), core().catalog().snapshot(), nullptr);
    ASSERT_TRUE(clean.has_value()) << clean.error().message();
    EXPECT_TRUE(clean->empty());

    // One commit, so no identity is bound before it: the first Ready value
    // binds and the other identity is left out.
    commit_or_fail({row(2, generated(first, EmbeddingGenerationStatus::Ready)),
                    row(3, generated(first, EmbeddingGenerationStatus::Pending)),
                    row(4, generated(second, EmbeddingGenerationStatus::Ready)),
                    row(5, generated(first, EmbeddingGenerationStatus::Failed))});
    auto findings = check_database(core());
    ASSERT_TRUE(findings.has_value()) << findings.error().message();
    // One finding for the index, not one for each row left out.
    ASSERT_EQ(findings->size(), 1u);
    // The 3 are row 3 (Pending), row 4 (the other identity) and row 5 (Failed); rows 1 and 2 are
    // indexed. The text is compared whole, so a change of wording has to be made here too.
    EXPECT_EQ(findings->front(),
              (IntegrityFinding{"docs", std::string(kFindingWarning),
                                "ANN index of column 2 left out 3 vectors (not ready, of another identity or length, "
                                "or not finite); their rows are never returned by its searches",
                                id}));
}

}  // namespace
}  // namespace rerazuder::core
