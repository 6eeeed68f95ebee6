// A table's ANN indexes as row maintenance sees them: which cells enter an
// index and which are counted as omissions, the index each definition gets,
// and the fit of the index maps to a schema.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/generated_embedding_metadata.h"
#include "core/src/index/ann/ann_maintenance.h"
#include "core/src/index/index_maintenance.h"
#include "core/src/index/table_indexes.h"

namespace rerazuder::core::index {
namespace {

// Serves at once as the column's id in the schema, the key of its cell in a row and the key of its
// index in the index map.
constexpr uint16_t kVec = 2;

// Fixes everything but the model, so identity("a") and identity("b") differ in the model id alone.
// The dimension matches the default of schema_of.
EmbeddingProviderRef identity(const char* model) {
    EmbeddingProviderRef ref;
    ref.provider_id = "p";
    ref.model_id = model;
    ref.dimension = 4;
    return ref;
}

// Status and vector are set independently, which lets a test pair a Pending status with a complete
// vector, so that only the status can be the ground for refusing it.
Value generated(std::vector<float> vector, EmbeddingGenerationStatus status, const EmbeddingProviderRef& by) {
    GeneratedEmbeddingValue value;
    value.vector = std::move(vector);
    value.metadata.status = status;
    value.metadata.semantic_identity = by;
    return Value::generated_embedding(std::move(value));
}

// The vector column is nullable and its dimension can be changed, which gives the fit test a
// schema that differs from another one only in dimension.
Schema schema_of(std::vector<IndexDef> indexes, uint32_t dimension = 4) {
    ColumnDef id;
    id.id = 1;
    id.name = "id";
    id.ty = TypeId(TypeKind::Int64);
    ColumnDef vec;
    vec.id = kVec;
    vec.name = "e";
    vec.ty = TypeId::embedding(dimension);
    vec.flags.bits = ColumnFlags::kNullable;
    Schema schema;
    schema.columns = {id, vec};
    schema.indexes = std::move(indexes);
    return schema;
}

// With nullopt the definition carries no ANN options at all; the definition test expects such a
// column to get an index that matches AnnOptions{}.
IndexDef ann_def(std::optional<AnnOptions> options) {
    IndexDef definition{"a", kVec, IndexKind::Ann, std::nullopt, {}};
    definition.options.ann = std::move(options);
    return definition;
}

// Each cell goes through ann_accepted_vector for the verdict and its reason, then through
// ann_index_cell, whose counters must agree with that verdict.
TEST(AnnMaintenance, OneRuleDecidesWhichCellsEnterTheIndexAndCountsTheRest) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const EmbeddingProviderRef a = identity("a"), b = identity("b");
    using S = EmbeddingGenerationStatus;
    struct Case {
        const char* name;
        Value cell;
        // Identity set on the index before the cell arrives; nullopt leaves the index unbound, and
        // then a Ready value of identity "a" is accepted.
        std::optional<EmbeddingProviderRef> bound;
        std::optional<AnnOmission> omission;  // none: indexed
    };
    // Cells are built so that one reason stands out. The bytes cell has four bytes, as many as the
    // dimension, so its type refuses it and not its length. The failed value has an empty vector
    // yet must report NotReady, so status takes precedence over WrongLength.
    const std::vector<Case> cases = {
        {"embedding", Value::embedding({1, 0, -1, 2}), std::nullopt, std::nullopt},
        {"three components", Value::embedding({1, 0, -1}), std::nullopt, AnnOmission::WrongLength},
        {"five components", Value::embedding({1, 0, -1, 2, 3}), std::nullopt, AnnOmission::WrongLength},
        {"NaN", Value::embedding({1, nan, -1, 2}), std::nullopt, AnnOmission::NotFinite},
        {"infinity", Value::embedding({1, 0, -inf, 2}), std::nullopt, AnnOmission::NotFinite},
        {"bytes", Value::bytes({1, 2, 3, 4}), std::nullopt, AnnOmission::NotAVector},
        {"generated ready, nothing bound", generated({1, 2, 3, 4}, S::Ready, a), std::nullopt, std::nullopt},
        {"generated ready, bound alike", generated({1, 2, 3, 4}, S::Ready, a), a, std::nullopt},
        {"generated ready, bound to another", generated({1, 2, 3, 4}, S::Ready, b), a, AnnOmission::OtherIdentity},
        {"generated pending", generated({1, 2, 3, 4}, S::Pending, a), std::nullopt, AnnOmission::NotReady},
        {"generated failed", generated({}, S::Failed, a), a, AnnOmission::NotReady},
        {"generated ready, short", generated({1, 2, 3}, S::Ready, a), a, AnnOmission::WrongLength},
        {"generated ready, NaN", generated({1, nan, 3, 4}, S::Ready, a), a, AnnOmission::NotFinite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new index for each case, so the counters below read exactly 0 or 1.
        AnnIndex index(4, 16, 64, 64, AnnOptions{});
        if (c.bound) index.set_semantic_identity(*c.bound);
        auto accepted = ann_accepted_vector(index, c.cell);
        ASSERT_EQ(accepted.has_value(), !c.omission.has_value());
        // The reason is read only when the case expects an omission, because an accepted cell has
        // no error to read.
        if (c.omission) EXPECT_EQ(accepted.error(), *c.omission);
        ann_index_cell(index, c.cell, 7);
        EXPECT_EQ(index.vector_count(), c.omission ? 0u : 1u);
        EXPECT_EQ(index.omitted_count(), c.omission ? 1u : 0u);
        // For unbound cases this stays nullopt even after a generated value with an identity was
        // indexed.
        EXPECT_EQ(index.semantic_identity(), c.bound) << "acceptance never binds";
    }
    AnnIndex index(4, 16, 64, 64, AnnOptions{});
    // A Null adds to neither counter, unlike a bytes cell, which counts as an omission.
    ann_index_cell(index, Value::null(), 7);
    EXPECT_EQ(index.vector_count(), 0u);
    EXPECT_EQ(index.omitted_count(), 0u) << "a Null cell is no vector";
}

// Row 1 is filed, replaced twice and then deleted. Its first two vectors are both still counted at
// the end, so neither replacing nor deleting takes a vector out of the index.
TEST(AnnMaintenance, RowMaintenanceFilesEveryVersionAndNeverForgets) {
    const Schema schema = schema_of({ann_def(std::nullopt)});
    TableIndexes indexes = make_table_indexes(schema);
    const RowIndexing context(schema, nullptr);
    // Keys the cells by column id, 1 and kVec, as schema_of numbers them.
    auto row = [](uint64_t id, Value cell) {
        Row out;
        out.row_id = RowId{id};
        out.columns[1] = Value::int64(static_cast<int64_t>(id));
        out.columns[kVec] = std::move(cell);
        return out;
    };
    const Row first = row(1, Value::embedding({1, 1, 1, 1}));
    const Row second = row(1, Value::embedding({-1, -1, -1, -1}));
    index_new_row(context, indexes, first);
    index_replacing_row(context, indexes, first, second);
    // Two components against a dimension of 4: this version is counted as an omission, and the
    // vectors filed earlier stay.
    index_replacing_row(context, indexes, second, row(1, Value::embedding({1, 2})));
    unindex_deleted_row(context, indexes, second);
    const AnnIndex& ann = ann_indexes(indexes).at(kVec);
    EXPECT_EQ(ann.vector_count(), 2u);
    EXPECT_EQ(ann.omitted_count(), 1u);
    // The row comes back once, with the nearer of its two vectors.
    auto hits = ann.search(std::vector<float>{1, 1, 1, -1}, 5, nullptr);
    ASSERT_TRUE(hits);
    // Up to 5 hits are asked for and two vectors are stored, but both belong to row 1, so they
    // collapse into one hit.
    ASSERT_EQ(hits->size(), 1u);
    // Distance counts differing signs. The query 1,1,1,-1 differs from 1,1,1,1 in one place and
    // from -1,-1,-1,-1 in three, so the hit carries 1.
    EXPECT_EQ((*hits)[0], (ScoredHit{1, RawScore::ann_hamming_distance(1)}));
}

// Covers both directions: what make_ann_indexes builds for a schema, and whether an existing map
// still fits one.
TEST(AnnMaintenance, EachDefinitionGetsTheIndexItsOptionsAndColumnDescribe) {
    AnnOptions product;
    product.quantization = AnnQuantization::product(2, 8);
    AnnOptions uneven = product;
    // 3 does not divide the dimension 4, while the 2 used above does. Only this count differs
    // between the two definitions.
    uneven.quantization = AnnQuantization::product(3, 8);
    AnnOptions unsupported;
    unsupported.algorithm = AnnAlgorithm::Ivf;  // with binary sign
    AnnOptions dense;
    dense.quantization = AnnQuantization::dense();

    // Two definitions over the same column. The map is keyed by column, so they yield one entry,
    // and the dense options of the second have no effect.
    const Schema defaults = schema_of({ann_def(std::nullopt), ann_def(dense)});
    auto made = make_ann_indexes(defaults);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made.at(kVec).matches_options(4, AnnOptions{})) << "the first definition of a column decides";
    EXPECT_TRUE(ann_indexes_fit_schema(made, defaults));
    EXPECT_TRUE(table_indexes_fit_schema(make_table_indexes(defaults), defaults));
    EXPECT_TRUE(has_row_maintained_indexes(defaults));

    EXPECT_EQ(make_ann_indexes(schema_of({ann_def(product)})).size(), 1u);
    // A definition that cannot be built yields no entry instead of an error.
    EXPECT_TRUE(make_ann_indexes(schema_of({ann_def(uneven)})).empty());
    EXPECT_TRUE(make_ann_indexes(schema_of({ann_def(unsupported)})).empty());
    // Fit is judged against what the schema would produce: for a definition that yields no index,
    // the empty map is the right one.
    EXPECT_TRUE(ann_indexes_fit_schema({}, schema_of({ann_def(uneven)})));

    // Another dimension or other options: the maps no longer fit.
    EXPECT_FALSE(ann_indexes_fit_schema(made, schema_of({ann_def(std::nullopt)}, 8)));
    EXPECT_FALSE(ann_indexes_fit_schema(made, schema_of({ann_def(dense)})));
    // An index left over without a definition breaks the fit too, so the check is not limited to
    // looking up each definition.
    EXPECT_FALSE(ann_indexes_fit_schema(made, schema_of({})));
    // The same mismatch must also show through the check over all of a table's indexes.
    EXPECT_FALSE(table_indexes_fit_schema(make_table_indexes(defaults), schema_of({ann_def(dense)})));
}

}  // namespace
}  // namespace rerazuder::core::index
