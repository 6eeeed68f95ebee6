#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/schema/schema_validation.h"
#include "core/tests/embedding/sample_metadata.h"
#include "core/tests/support/column_fixture.h"

namespace rerazuder::core {
namespace {

using testing::test_column;

IndexDef index(std::string name, uint16_t column_id, IndexKind kind, IndexOptions options = {}) {
    return IndexDef{std::move(name), column_id, kind, std::nullopt, std::move(options)};
}

IndexOptions ann(AnnOptions options) { return IndexOptions{std::move(options), std::nullopt, std::nullopt}; }

const TypeId kInt64{TypeKind::Int64};
const TypeId kBytes{TypeKind::Bytes};

struct Case {
    const char* what;
    Schema schema;
    std::string expected;  // empty: passes
};

Schema with_columns(std::vector<ColumnDef> columns) {
    Schema out;
    out.columns = std::move(columns);
    return out;
}

Schema with_indexes(std::vector<ColumnDef> columns, std::vector<IndexDef> indexes) {
    Schema out = with_columns(std::move(columns));
    out.indexes = std::move(indexes);
    return out;
}

GeneratedEmbeddingSpec spec(uint32_t dim, std::vector<uint16_t> sources) {
    GeneratedEmbeddingSpec out;
    out.provider_id = "p";
    out.model_id = "m";
    out.model_version = "1";
    out.dimension = dim;
    out.source_columns = std::move(sources);
    return out;
}

ColumnDef embedding(uint16_t id, uint32_t dim, std::optional<EmbeddingSource> source = std::nullopt) {
    ColumnDef out = test_column(id, "e", TypeId::embedding(dim));
    out.embedding_source = std::move(source);
    return out;
}

ColumnDef with_default(ColumnDef c, DefaultExpr d) {
    c.default_value = std::move(d);
    return c;
}

AnnOptions ann_with(auto change) {
    AnnOptions out;
    change(out);
    return out;
}

std::vector<Case> cases() {
    const std::string reserved = "column {} has a reserved/duplicate identity or unknown flags";
    auto reserved_for = [&](const char* name) {
        return std::string("column \"") + name + "\" has a reserved/duplicate identity or unknown flags";
    };
    const TypeId emb = TypeId::embedding(4);
    return {
        {"empty schema", Schema{}, ""},
        {"id 0xFFFB", with_columns({test_column(0xFFFB, "a", kInt64)}), ""},
        {"id 0xFFFC", with_columns({test_column(0xFFFC, "a", kInt64)}), reserved_for("a")},
        {"empty name", with_columns({test_column(1, "", kInt64)}), reserved_for("")},
        {"flags 64", with_columns({test_column(1, "a", kInt64, 64)}), reserved_for("a")},
        {"unnamed bits kept", with_columns({test_column(1, "a", kInt64, 0x04 | 0x10)}), ""},
        {"repeated id", with_columns({test_column(1, "a", kInt64), test_column(1, "b", kInt64)}), reserved_for("b")},
        {"repeated name", with_columns({test_column(1, "a", kInt64), test_column(2, "a", kInt64)}), reserved_for("a")},
        {"name differing in case", with_columns({test_column(1, "a", kInt64), test_column(2, "A", kInt64)}), ""},
        {"quoted name escaped", with_columns({test_column(0xFFFF, "q\"\n", kInt64)}),
         "column \"q\\\"\\n\" has a reserved/duplicate identity or unknown flags"},
        {"two primary keys", with_columns({test_column(1, "a", kInt64, 2), test_column(2, "b", kInt64, 2)}),
         "schema may contain at most one primary key column"},
        {"auto increment ok", with_columns({test_column(1, "a", kInt64, 0x22)}), ""},
        {"flags 63", with_columns({test_column(1, "a", kInt64, 63)}),
         "AUTO_INCREMENT column 'a' must not be nullable"},
        {"auto increment bytes", with_columns({test_column(1, "a", kBytes, 0x20)}),
         "AUTO_INCREMENT column 'a' must be Int64, is Bytes"},
        {"auto increment not pk", with_columns({test_column(1, "a", kInt64, 0x20)}),
         "AUTO_INCREMENT column 'a' must also be the primary key"},
        {"second auto increment", with_columns({test_column(1, "a", kInt64, 0x22), test_column(2, "b", kBytes, 0x20)}),
         "AUTO_INCREMENT may be set on at most one column; 'a' and 'b' both carry it"},
        // Defaults.
        {"now on int64", with_columns({with_default(test_column(1, "t", kInt64), DefaultExpr::now())}),
         "DEFAULT NOW() on column 't' requires Bytes/TimestampNanos/Date64, is Int64"},
        {"now on date64", with_columns({with_default(test_column(1, "t", TypeId(TypeKind::Date64)), DefaultExpr::now())}), ""},
        {"uuid on json", with_columns({with_default(test_column(1, "u", TypeId(TypeKind::Json)), DefaultExpr::uuid())}),
         "DEFAULT UUID() on column 'u' requires Uuid/Bytes, is Json"},
        {"static mismatch",
         with_columns({with_default(test_column(1, "s", TypeId(TypeKind::Bool)), DefaultExpr::static_value(Value::int64(7)))}),
         "DEFAULT value for column 's' (Int64(7)) does not match type Bool"},
        {"static null fits", with_columns({with_default(test_column(1, "s", TypeId(TypeKind::UInt8)), DefaultExpr::static_value(Value()))}), ""},
        // Embedding columns.
        {"dimension 0", with_columns({embedding(1, 0)}), "embedding column 'e' dimension must be between 1 and 65536"},
        {"dimension 65537", with_columns({embedding(1, 65537)}), "embedding column 'e' dimension must be between 1 and 65536"},
        {"dimension 65536", with_columns({embedding(1, 65536)}), ""},
        {"local model", with_columns({embedding(1, 4, EmbeddingSource::local_model(""))}),
         "legacy local embedding column 'e' requires a model identity"},
        {"generated column", with_columns({embedding(1, 4, EmbeddingSource::generated_column(""))}),
         "legacy generated embedding column 'e' requires a provider identity"},
        {"configured model", with_columns({embedding(1, 4, EmbeddingSource::configured_model("p", "m", ""))}),
         "embedding column 'e' requires provider, model, and version identities"},
        {"spec incomplete", with_columns({embedding(1, 4, EmbeddingSource::generated_column_spec(spec(4, {})))}),
         "generated embedding column 'e' has incomplete identity or sources"},
        {"spec dimension before sources",
         with_columns({embedding(1, 4, EmbeddingSource::generated_column_spec(spec(8, {1})))}),
         "generated embedding column 'e' dimension 8 does not match column dimension 4"},
        {"spec own id", with_columns({embedding(1, 4, EmbeddingSource::generated_column_spec(spec(4, {1})))}),
         "generated embedding column 'e' has invalid source column 1"},
        {"spec repeated id",
         with_columns({test_column(2, "t", kBytes), embedding(1, 4, EmbeddingSource::generated_column_spec(spec(4, {2, 2})))}),
         "generated embedding column 'e' has invalid source column 2"},
        {"spec missing id", with_columns({embedding(1, 4, EmbeddingSource::generated_column_spec(spec(4, {9})))}),
         "generated embedding column 'e' has invalid source column 9"},
        {"spec ok",
         with_columns({test_column(2, "t", kBytes), embedding(1, 4, EmbeddingSource::generated_column_spec(spec(4, {2})))}), ""},
        {"spec 384 on a 768 column",
         with_columns({test_column(2, "t", kBytes), embedding(1, 768, EmbeddingSource::generated_column_spec(spec(384, {2})))}),
         "generated embedding column 'e' dimension 384 does not match column dimension 768"},
        {"spec sources [3, 3]",
         with_columns({test_column(3, "t", kBytes), embedding(1, 4, EmbeddingSource::generated_column_spec(spec(4, {3, 3})))}),
         "generated embedding column 'e' has invalid source column 3"},
        {"source on Int64",
         with_columns({[] { auto c = test_column(1, "n", kInt64); c.embedding_source = EmbeddingSource::configured_model("p", "m", "1"); return c; }()}),
         "non-embedding column 'n' cannot define an embedding source"},
        {"source on non-embedding",
         with_columns({[] { auto c = test_column(1, "b", TypeId(TypeKind::Bytes)); c.embedding_source = EmbeddingSource{}; return c; }()}),
         "non-embedding column 'b' cannot define an embedding source"},
        // Index columns.
        {"unknown column", with_indexes({}, {index("i", 7, IndexKind::Bitmap)}), "index 'i' references unknown column 7"},
        {"bitmap and fm", with_indexes({test_column(1, "b", kBytes)}, {index("x", 1, IndexKind::Bitmap), index("y", 1, IndexKind::FmIndex)}), ""},
        {"fm and minhash", with_indexes({test_column(1, "b", kBytes)}, {index("x", 1, IndexKind::FmIndex), index("y", 1, IndexKind::MinHash)}),
         "column 'b' may have only one ANN, Sparse, MinHash, or FM representation index"},
        {"ann on bytes", with_indexes({test_column(1, "b", kBytes)}, {index("x", 1, IndexKind::Ann)}),
         "Ann index 'x' requires a Embedding column"},
        {"sparse on int", with_indexes({test_column(1, "n", kInt64)}, {index("s", 1, IndexKind::Sparse)}),
         "Sparse index 's' requires a Bytes column"},
        // Index options.
        {"options for other kind", with_indexes({test_column(1, "b", kBytes)}, {index("x", 1, IndexKind::Bitmap, ann({}))}),
         "index x has options for a different index kind"},
        {"ann defaults", with_indexes({test_column(1, "e", emb)}, {index("x", 1, IndexKind::Ann, ann({}))}), ""},
        {"m 256", with_indexes({test_column(1, "e", emb)}, {index("x", 1, IndexKind::Ann, ann(ann_with([](AnnOptions& o) { o.m = 256; o.ef_construction = 256; })))}), ""},
        {"m 257", with_indexes({test_column(1, "e", emb)}, {index("x", 1, IndexKind::Ann, ann(ann_with([](AnnOptions& o) { o.m = 257; o.ef_construction = 300; })))}),
         "invalid ANN options for index x"},
        {"ef_construction below m", with_indexes({test_column(1, "e", emb)}, {index("x", 1, IndexKind::Ann, ann(ann_with([](AnnOptions& o) { o.m = 32; o.ef_construction = 31; })))}),
         "invalid ANN options for index x"},
        {"diskann defaults binary sign", with_indexes({test_column(1, "e", emb)}, {index("x", 1, IndexKind::Ann, ann(ann_with([](AnnOptions& o) { o.algorithm = AnnAlgorithm::DiskAnn; })))}),
         "ANN algorithm DiskAnn with quantization BinarySign is not supported on index x"},
        {"diskann dense", with_indexes({test_column(1, "e", emb)}, {index("x", 1, IndexKind::Ann, ann(ann_with([](AnnOptions& o) { o.algorithm = AnnAlgorithm::DiskAnn; o.quantization = AnnQuantization::dense(); })))}), ""},
        {"diskann alpha 99", with_indexes({test_column(1, "e", emb)}, {index("x", 1, IndexKind::Ann, ann(ann_with([](AnnOptions& o) { o.diskann = DiskAnnOptions{64, 128, 8, 99}; })))}),
         "invalid DiskANN options for index x"},
        {"diskann options on hnsw", with_indexes({test_column(1, "e", emb)}, {index("x", 1, IndexKind::Ann, ann(ann_with([](AnnOptions& o) { o.diskann = DiskAnnOptions{}; })))}),
         "DiskANN options supplied for non-DiskANN algorithm on index x"},
        {"both, algorithm ivf", with_indexes({test_column(1, "e", emb)}, {index("x", 1, IndexKind::Ann, ann(ann_with([](AnnOptions& o) { o.diskann = DiskAnnOptions{}; o.ivf = IvfOptions{}; o.algorithm = AnnAlgorithm::Ivf; })))}),
         "DiskANN options supplied for non-DiskANN algorithm on index x"},
        {"both, algorithm diskann", with_indexes({test_column(1, "e", emb)}, {index("x", 1, IndexKind::Ann, ann(ann_with([](AnnOptions& o) { o.diskann = DiskAnnOptions{}; o.ivf = IvfOptions{}; o.algorithm = AnnAlgorithm::DiskAnn; })))}),
         "IVF options supplied for non-IVF algorithm on index x"},
        {"both, bad ivf first", with_indexes({test_column(1, "e", emb)}, {index("x", 1, IndexKind::Ann, ann(ann_with([](AnnOptions& o) { o.diskann = DiskAnnOptions{}; o.ivf = IvfOptions{4, 5, 1}; })))}),
         "invalid IVF options for index x"},
        {"ivf training_samples 0", with_indexes({test_column(1, "e", emb)}, {index("x", 1, IndexKind::Ann, ann(ann_with([](AnnOptions& o) { o.algorithm = AnnAlgorithm::Ivf; o.quantization = AnnQuantization::dense(); o.ivf = IvfOptions{4, 2, 0}; })))}),
         "invalid IVF options for index x"},
        {"product 3 of 4 components", with_indexes({test_column(1, "e", emb)}, {index("x", 1, IndexKind::Ann, ann(ann_with([](AnnOptions& o) { o.quantization = AnnQuantization::product(3, 8); })))}),
         "product quantization num_subvectors (3) must evenly divide the column dimension (4)"},
        {"product 4 of 4 components", with_indexes({test_column(1, "e", emb)}, {index("x", 1, IndexKind::Ann, ann(ann_with([](AnnOptions& o) { o.quantization = AnnQuantization::product(4, 8); })))}), ""},
        {"ivf on hnsw", with_indexes({test_column(1, "e", emb)}, {index("x", 1, IndexKind::Ann, ann(ann_with([](AnnOptions& o) { o.ivf = IvfOptions{}; })))}),
         "IVF options supplied for non-IVF algorithm on index x"},
        {"product options without product", with_indexes({test_column(1, "e", emb)}, {index("x", 1, IndexKind::Ann, ann(ann_with([](AnnOptions& o) { o.product = ProductQuantizerOptions{}; })))}),
         "product-quantizer options supplied for non-Product quantization on index x"},
        {"product bits 4", with_indexes({test_column(1, "e", emb)}, {index("x", 1, IndexKind::Ann, ann(ann_with([](AnnOptions& o) { o.quantization = AnnQuantization::product(2, 4); })))}),
         "invalid product quantization for index x (num_subvectors > 0, bits == 8)"},
        {"product rerank 1025", with_indexes({test_column(1, "e", emb)}, {index("x", 1, IndexKind::Ann, ann(ann_with([](AnnOptions& o) { o.quantization = AnnQuantization::product(2, 8); o.product = ProductQuantizerOptions{1, 0, 1025}; })))}),
         "invalid product-quantizer training options for index x"},
        {"product rerank 0", with_indexes({test_column(1, "e", emb)}, {index("x", 1, IndexKind::Ann, ann(ann_with([](AnnOptions& o) { o.quantization = AnnQuantization::product(2, 8); o.product = ProductQuantizerOptions{1, 0, 0}; })))}), ""},
        {"minhash 128/32", with_indexes({test_column(1, "b", kBytes)}, {index("m", 1, IndexKind::MinHash, IndexOptions{std::nullopt, MinHashOptions{128, 32}, std::nullopt})}), ""},
        {"minhash 100/32", with_indexes({test_column(1, "b", kBytes)}, {index("m", 1, IndexKind::MinHash, IndexOptions{std::nullopt, MinHashOptions{100, 32}, std::nullopt})}),
         "invalid MinHash options for index m"},
        {"minhash 4097/1", with_indexes({test_column(1, "b", kBytes)}, {index("m", 1, IndexKind::MinHash, IndexOptions{std::nullopt, MinHashOptions{4097, 1}, std::nullopt})}),
         "invalid MinHash options for index m"},
        {"epsilon 0", with_indexes({test_column(1, "n", kInt64)}, {index("l", 1, IndexKind::LearnedRange, IndexOptions{std::nullopt, std::nullopt, LearnedRangeOptions{0}})}),
         "invalid learned-range options for index l"},
        {"epsilon 1048576", with_indexes({test_column(1, "n", kInt64)}, {index("l", 1, IndexKind::LearnedRange, IndexOptions{std::nullopt, std::nullopt, LearnedRangeOptions{1048576}})}), ""},
    };
}

TEST(SchemaValidation, EveryRuleWithItsMessage) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        auto result = validate_schema(c.schema);
        if (c.expected.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error().message();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind(), ErrorKind::Schema);
            EXPECT_EQ(result.error().text(), c.expected);
        }
    }
}

TEST(SchemaValidation, RepresentationConflictReportedAtFirstIndexAfterItsTypeCheck) {
    // The Ann index on a Bytes column fails on its type before the count.
    Schema schema = with_indexes({test_column(1, "b", kBytes)},
                                 {index("ann", 1, IndexKind::Ann), index("fm", 1, IndexKind::FmIndex)});
    EXPECT_EQ(validate_index_columns(schema).error().text(), "Ann index 'ann' requires a Embedding column");
}

TEST(SchemaValidation, DefaultThatCannotBeStoredIsRefused) {
    const std::vector<Value> unstorable = {
        Value::float64(std::numeric_limits<double>::quiet_NaN()),
        Value::float64(-std::numeric_limits<double>::infinity()),
    };
    for (const Value& value : unstorable) {
        Schema schema = with_columns(
            {with_default(test_column(1, "f", TypeId(TypeKind::Float64)), DefaultExpr::static_value(value))});
        auto result = validate_column_defaults(schema);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), ErrorKind::Schema);
        EXPECT_TRUE(result.error().text().starts_with("DEFAULT value for column 'f' cannot be stored: "))
            << result.error().text();
    }
    Schema decimal = with_columns({with_default(test_column(1, "d", TypeId::decimal128(38, 0)),
                                                DefaultExpr::static_value(Value::decimal(Int128(1) << 100)))});
    EXPECT_FALSE(validate_schema(decimal).has_value());
}

// A non-finite component is written as null, which every reader refuses:
// such a default or check literal would leave schema.json unreadable.
TEST(SchemaValidation, NonFiniteGeneratedEmbeddingsAreNeverPersisted) {
    const Value nan_vector = Value::generated_embedding({{1.0f, std::nanf("")}, testing::sample_metadata()});
    Schema defaulted = with_columns({with_default(embedding(1, 2), DefaultExpr::static_value(nan_vector))});
    auto refused = validate_schema(defaulted);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().text().starts_with("DEFAULT value for column 'e' cannot be stored: "))
        << refused.error().text();

    Schema checked = with_columns({embedding(1, 2)});
    checked.constraints.checks.push_back(
        CheckConstraint{1, "c", CheckExpr::binary(CheckExprKind::Eq, CheckExpr::col(1), CheckExpr::lit(nan_vector))});
    auto literal = validate_schema(checked);
    ASSERT_FALSE(literal.has_value());
    EXPECT_NE(literal.error().text().find("GeneratedEmbedding component 1 is NaN"), std::string::npos)
        << literal.error().text();
}

TEST(SchemaValidation, CopiesAreIndependent) {
    Schema source = with_indexes({test_column(1, "a", kInt64)}, {index("i", 1, IndexKind::Bitmap)});
    source.colocation = {{1}};
    Schema copy = source.clone();
    copy.columns[0].name = "z";
    copy.indexes.clear();
    copy.colocation[0].push_back(2);
    copy.constraints.uniques.push_back({1, "u", {1}});
    EXPECT_EQ(source.columns[0].name, "a");
    EXPECT_EQ(source.indexes.size(), 1u);
    EXPECT_EQ(source.colocation[0].size(), 1u);
    EXPECT_TRUE(source.constraints.empty());
}

TEST(SchemaDebug, TextsQuotedInMessages) {
    EXPECT_EQ(TypeId::embedding(3).debug(), "Embedding { dim: 3 }");
    EXPECT_EQ(AnnQuantization::product(16, 8).debug(), "Product { num_subvectors: 16, bits: 8 }");
    EXPECT_EQ(TypeId::enumeration({"a", "b"}).debug(), "Enum { variants: [\"a\", \"b\"] }");
    EXPECT_EQ(to_debug_text(index("i", 2, IndexKind::LearnedRange)),
              "IndexDef { name: \"i\", column_id: 2, kind: LearnedRange, predicate: None, options: "
              "IndexOptions { ann: None, minhash: None, learned_range: None } }");
    ColumnDef c = with_default(test_column(1, "t\t", kInt64, 3), DefaultExpr::static_value(Value::int64(7)));
    EXPECT_EQ(to_debug_text(c),
              "ColumnDef { id: 1, name: \"t\\t\", ty: Int64, flags: ColumnFlags { bits: 3 }, "
              "default_value: Some(Static(Int64(7))), embedding_source: None }");
}

}  // namespace
}  // namespace rerazuder::core
