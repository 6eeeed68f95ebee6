#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/schema/index_build_kind.h"
#include "core/src/schema/schema_json_text.h"
#include "core/src/schema/schema_json_write.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

// A schema touching every record and every optional field.
Schema full_schema() {
    Schema s;
    s.schema_id = 7;
    ColumnDef id;
    id.id = 1;
    id.name = "id";
    id.ty = TypeId(TypeKind::Int64);
    id.flags.bits = 0x22;
    ColumnDef text;
    text.id = 2;
    text.name = "body";
    text.ty = TypeId(TypeKind::Bytes);
    text.flags.bits = 0x15;
    text.default_value = DefaultExpr::uuid();
    ColumnDef when;
    when.id = 3;
    when.name = "at";
    when.ty = TypeId(TypeKind::TimestampNanos);
    when.default_value = DefaultExpr::now();
    ColumnDef score;
    score.id = 4;
    score.name = "score";
    score.ty = TypeId(TypeKind::Float64);
    score.default_value = DefaultExpr::static_value(Value::float64(1.5));
    ColumnDef vec;
    vec.id = 5;
    vec.name = "vec";
    vec.ty = TypeId::embedding(3);
    GeneratedEmbeddingSpec spec;
    spec.provider_id = "p";
    spec.model_id = "m";
    spec.model_version = "v";
    spec.source_columns = {2};
    spec.input_template = "{body}";
    spec.dimension = 3;
    spec.normalization = EmbeddingNormalization::L2;
    vec.embedding_source = EmbeddingSource::generated_column_spec(spec);
    s.columns = {id, text, when, score, vec};
    AnnOptions ann;
    ann.quantization = AnnQuantization::product(16, 8);
    ann.diskann = DiskAnnOptions{};
    ann.ivf = IvfOptions{};
    ann.product = ProductQuantizerOptions{};
    s.indexes = {IndexDef{"v", 5, IndexKind::Ann, std::nullopt, IndexOptions{ann, std::nullopt, std::nullopt}},
                 IndexDef{"t", 2, IndexKind::MinHash, std::string("x > 1"),
                          IndexOptions{std::nullopt, MinHashOptions{}, std::nullopt}},
                 IndexDef{"r", 1, IndexKind::LearnedRange, std::nullopt,
                          IndexOptions{std::nullopt, std::nullopt, LearnedRangeOptions{}}}};
    s.colocation = {{1, 2}, {3}};
    s.constraints.uniques = {{1, "u", {2}}};
    s.constraints.foreign_keys = {{2, "fk", {1}, "parent", {1}, FkAction::Cascade, FkAction::SetNull}};
    s.constraints.checks = {
        {3, "ck", CheckExpr::binary(CheckExprKind::And,
                                    CheckExpr::binary(CheckExprKind::Ge, CheckExpr::col(4), CheckExpr::lit(Value::int64(0))),
                                    CheckExpr::negate(CheckExpr::regex(2, "^a", true, false)))},
        {4, "nn", CheckExpr::is_not_null(1)},
        {5, "t", CheckExpr::always_true()}};
    s.clustered = true;
    return s;
}

TEST(SchemaJson, RoundTripsOnEveryPath) {
    const Schema schema = full_schema();
    const std::string compact = to_compact_json(schema);
    const std::string pretty = schema_to_pretty_json(schema);
    EXPECT_NE(compact.find(R"("quantization":{"product":{"num_subvectors":16,"bits":8}})"), std::string::npos);
    EXPECT_NE(compact.find(R"({"Regex":{"col":2,"pattern":"^a","negated":true,"case_insensitive":false}})"),
              std::string::npos);
    EXPECT_NE(pretty.find("\n  \"columns\": [\n"), std::string::npos);

    for (const std::string& text : {compact, pretty}) {
        auto read = read_schema_text(text);
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_EQ(*read, schema);
    }
    auto tree = schema_to_json_value(schema);
    ASSERT_TRUE(tree.has_value());
    auto from_tree = read_schema(json::Node(*tree));
    ASSERT_TRUE(from_tree.has_value()) << from_tree.error().message;
    EXPECT_EQ(*from_tree, schema);
    std::istringstream stream(pretty);
    EXPECT_EQ(read_schema_stream(stream, 1 << 20).value(), schema);
}

// "kind" first, then the variant's fields in declaration order.
TEST(SchemaJson, EmbeddingSourceWrittenForms) {
    GeneratedEmbeddingSpec spec;
    spec.provider_id = "p";
    spec.model_id = "m";
    spec.model_version = "v";
    spec.source_columns = {65535, 0};
    spec.input_template = "{t}";
    spec.dimension = 8;
    const std::vector<std::pair<EmbeddingSource, std::string>> cases = {
        {EmbeddingSource::supplied_by_application(), R"({"kind":"supplied_by_application"})"},
        {EmbeddingSource::local_model("mini"), R"({"kind":"local_model","model_id":"mini"})"},
        {EmbeddingSource::generated_column("g"), R"({"kind":"generated_column","provider":"g"})"},
        {EmbeddingSource::configured_model("p", "m", "v"),
         R"({"kind":"configured_model","provider_id":"p","model_id":"m","model_version":"v"})"},
        {EmbeddingSource::generated_column_spec(spec),
         R"({"kind":"generated_column_spec","spec":{"provider_id":"p","model_id":"m",)"
         R"("model_version":"v","source_columns":[65535,0],"input_template":"{t}","dimension":8,)"
         R"("normalization":"none","failure_policy":"abort_write"}})"},
    };
    for (const auto& [source, text] : cases) {
        EXPECT_EQ(to_compact_json(source), text);
        auto read = read_record_text(text, &read_embedding_source);
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_EQ(*read, source);
    }
    // The tree keeps one "kind"; the text reader still sees the repeat.
    auto repeated = read_record_text(R"({"kind":"local_model","model_id":"m","kind":"local_model"})",
                                     &read_embedding_source);
    ASSERT_FALSE(repeated.has_value());
    EXPECT_EQ(repeated.error().message, "duplicate field `kind` at line 1 column 43");
}

TEST(SchemaJson, MinimalSchemaTakesDefaultsAndWritesAllKeys) {
    for (const char* text : {R"({"schema_id": 1, "columns": [], "indexes": []})", "[1, [], []]"}) {
        auto read = read_schema_text(text);
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_EQ(read->schema_id, 1u);
        EXPECT_TRUE(read->colocation.empty() && read->constraints.empty() && !read->clustered);
        EXPECT_EQ(to_compact_json(*read),
                  R"({"schema_id":1,"columns":[],"indexes":[],"colocation":[],)"
                  R"("constraints":{"uniques":[],"foreign_keys":[],"checks":[]},"clustered":false})");
    }
}

TEST(SchemaJson, IndexDefinitionDefaults) {
    auto read = read_record_text(
        R"({"name":"i","column_id":1,"kind":{"Ann":null},"predicate":null,"comment":[1],"options":{"ann":{},"disk_ann":5}})",
        &read_index_def);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->kind, IndexKind::Ann);
    EXPECT_FALSE(read->predicate.has_value());
    EXPECT_EQ(read->options.ann, AnnOptions{});
    EXPECT_EQ(read->options.ann->product, std::nullopt);
    EXPECT_EQ(to_compact_json(*read),
              R"({"name":"i","column_id":1,"kind":"Ann","options":{"ann":{"m":16,"ef_construction":64,)"
              R"("ef_search":64,"quantization":"binary_sign","algorithm":"hnsw"}}})");
    auto bare = read_record_text(R"({"name":"i","column_id":1,"kind":"Bitmap"})", &read_index_def);
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(to_compact_json(*bare), R"({"name":"i","column_id":1,"kind":"Bitmap","options":{}})");
    auto seed = read_record_text("{}", &read_product_options);
    EXPECT_EQ(seed->seed, 11400714819323198485ULL);
}

// Reader refusals that are the same on the tree and text paths (the text
// path adds a position).
TEST(SchemaJson, TreeReaderMessages) {
    struct Case {
        const char* text;
        json::ReadResult<bool> (*read)(const json::JsonValue&);
        const char* expected;
    };
    auto schema = [](const json::JsonValue& v) -> json::ReadResult<bool> {
        auto r = read_schema(json::Node(v));
        if (!r) return json::Failure(r.error());
        return true;
    };
    auto index = [](const json::JsonValue& v) -> json::ReadResult<bool> {
        auto r = read_index_def(json::Node(v));
        if (!r) return json::Failure(r.error());
        return true;
    };
    auto column = [](const json::JsonValue& v) -> json::ReadResult<bool> {
        auto r = read_column_def(json::Node(v));
        if (!r) return json::Failure(r.error());
        return true;
    };
    auto constraints = [](const json::JsonValue& v) -> json::ReadResult<bool> {
        auto r = read_table_constraints(json::Node(v));
        if (!r) return json::Failure(r.error());
        return true;
    };
    auto check = [](const json::JsonValue& v) -> json::ReadResult<bool> {
        auto r = read_check_expr(json::Node(v));
        if (!r) return json::Failure(r.error());
        return true;
    };
    const std::string ix = R"("name":"i","column_id":1,)";
    const std::vector<std::pair<std::string, std::string>> index_cases = {
        {ix + R"("kind":"ann")", "unknown variant `ann`, expected one of `Bitmap`, `FmIndex`, `Ann`, `LearnedRange`, `MinHash`, `Sparse`"},
        {ix + R"("kind":{"Ann":1})", "invalid type: integer `1`, expected unit"},
        {ix + R"("kind":{})", "invalid value: map, expected map with a single key"},
        {ix + R"("kind":5)", "invalid type: integer `5`, expected string or map"},
        {ix + R"("kind":"Ann","options":null)", "invalid type: null, expected struct IndexOptions"},
        {ix + R"("kind":"Ann","options":{"ann":{"algorithm":"diskann"}})", "unknown variant `diskann`, expected one of `hnsw`, `disk_ann`, `ivf`"},
        {ix + R"("kind":"Ann","options":{"ann":{"quantization":"product"}})", "invalid type: unit variant, expected struct variant"},
        {ix + R"("kind":"Ann","options":{"ann":{"quantization":{"product":{"num_subvectors":8}}}})", "missing field `bits`"},
        {ix + R"("kind":"Ann","options":{"ann":{"quantization":{"product":{"num_subvectors":8,"bits":256}}}})", "invalid value: integer `256`, expected u8"},
        {ix + R"("kind":"Ann","options":{"ann":{"quantization":{"product":[8,8]}}})", "invalid type: sequence, expected struct variant"},
        {ix + R"("kind":"Ann","options":{"ann":{"diskann":{"alpha":1.2}}})", "invalid type: floating point `1.2`, expected u32"},
        {ix + R"("kind":"Ann","options":{"ann":{"m":-1}})", "invalid value: integer `-1`, expected usize"},
        {ix + R"("kind":"Ann","options":{"ann":{"product":{"seed":-1}}})", "invalid value: integer `-1`, expected u64"},
        {R"("name":"i","kind":"Ann")", "missing field `column_id`"},
    };
    std::vector<Case> none;
    (void)none;
    auto run = [](auto reader, const std::string& text, const std::string& expected) {
        SCOPED_TRACE(text);
        auto tree = platform::json::parse_json(text);
        ASSERT_TRUE(tree.has_value());
        auto result = reader(*tree);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, expected);
    };
    for (const auto& [body, expected] : index_cases) run(index, "{" + body + "}", expected);
    const std::vector<std::pair<std::string, std::string>> schema_cases = {
        {R"({"schema_id":1,"columns":[]})", "missing field `indexes`"},
        {R"({"schema_id":1})", "missing field `columns`"},
        {"[1, []]", "invalid length 2, expected struct Schema with 6 elements"},
        {"[1, [], [], [], {}, false, 7]", "invalid length 7, expected fewer elements in array"},
        {R"({"schema_id":1,"columns":"x","indexes":[]})", "invalid type: string \"x\", expected a sequence"},
        {R"("schema")", "invalid type: string \"schema\", expected struct Schema"},
        {R"({"schema_id":1,"columns":[],"indexes":[],"colocation":[[70000]]})", "invalid value: integer `70000`, expected u16"},
    };
    for (const auto& [text, expected] : schema_cases) run(schema, text, expected);
    const std::string col = R"("id":1,"name":"c","ty":{"kind":"int64"},)";
    const std::vector<std::pair<std::string, std::string>> column_cases = {
        {"{" + col + R"("flags":{"bits":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
        {"{" + col + R"("flags":1})", "invalid type: integer `1`, expected struct ColumnFlags"},
        {"{" + col + R"("flags":[]})", "invalid length 0, expected struct ColumnFlags with 1 element"},
        {"{" + col + R"("flags":[1],"default_value":"Static"})", "invalid type: unit variant, expected newtype variant"},
        {"{" + col + R"("flags":[1],"default_value":"now"})", "unknown variant `now`, expected one of `Static`, `Now`, `Uuid`"},
        {R"([1,"c",{"kind":"int64"}])", "invalid length 3, expected struct ColumnDef with 6 elements"},
        {R"({"name":"c"})", "missing field `id`"},
    };
    for (const auto& [text, expected] : column_cases) run(column, text, expected);
    const std::vector<std::pair<std::string, std::string>> constraint_cases = {
        {R"({"uniques":null})", "invalid type: null, expected a sequence"},
        {R"({"uniques":[[1,"u"]]})", "invalid length 2, expected struct UniqueConstraint with 3 elements"},
        {R"({"foreign_keys":[[7,"fk",[2],"parent"]]})", "invalid length 4, expected struct ForeignKey with 7 elements"},
        {R"({"foreign_keys":[[7,"fk",[2],"p",[1],"restrict"]]})", "unknown variant `restrict`, expected one of `Restrict`, `Cascade`, `SetNull`"},
        {R"([[],[],[],[]])", "invalid length 4, expected fewer elements in array"},
    };
    for (const auto& [text, expected] : constraint_cases) run(constraints, text, expected);
    const std::vector<std::pair<std::string, std::string>> check_cases = {
        {R"("Not")", "invalid type: unit variant, expected newtype variant"},
        {R"("Add")", "invalid type: unit variant, expected tuple variant"},
        {R"({"Add":[{"Col":1}]})", "invalid length 1, expected tuple variant CheckExpr::Add with 2 elements"},
        {R"({"Or":[]})", "invalid type: sequence, expected tuple variant CheckExpr::Or"},
        {R"({"Add":[{"Col":1},{"Col":1},{"Col":1}]})", "invalid length 3, expected fewer elements in array"},
        {R"({"Regex":[3,"^a",false,true]})", "invalid type: sequence, expected struct variant"},
        {R"({"Regex":{"col":3,"pattern":"^a","negated":false}})", "missing field `case_insensitive`"},
        {R"({"Col":65536})", "invalid value: integer `65536`, expected u16"},
    };
    for (const auto& [text, expected] : check_cases) run(check, text, expected);
}

TEST(SchemaJson, ColumnArrayFormMayStopAfterFlags) {
    auto tree = platform::json::parse_json(R"([3,"c",{"kind":"int64"},{"bits":0}])");
    ASSERT_TRUE(tree.has_value());
    auto column = read_column_def(json::Node(*tree));
    ASSERT_TRUE(column.has_value()) << column.error().message;
    EXPECT_EQ(column->id, 3);
    EXPECT_FALSE(column->default_value.has_value());
    EXPECT_FALSE(column->embedding_source.has_value());
}

TEST(SchemaJson, ForeignKeyActionsDefaultAndCatalogNullWording) {
    auto tree = platform::json::parse_json(R"([7,"fk",[2],"parent",[1],"Cascade"])");
    auto key = read_foreign_key(json::Node(*tree));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->on_delete, FkAction::Cascade);
    EXPECT_EQ(key->on_update, FkAction::Restrict);
    auto null_tree = platform::json::parse_json(R"({"schema_id":null})");
    auto catalog = read_schema(json::Node(*null_tree, json::NodeForm::tree, json::NullWording::unit_value));
    EXPECT_EQ(catalog.error().message, "invalid type: unit value, expected u64");
}

TEST(SchemaJson, TextPathRules) {
    struct Case {
        std::string text;
        std::string expected;  // empty: reads
    };
    const std::vector<Case> cases = {
        {R"({"schema_id":1,"schema_id":2,"columns":[],"indexes":[]})", "duplicate field `schema_id` at line 1 column 26"},
        {R"({"schema_id":1,"columns":[],"indexes":[]} 5)", "trailing characters at line 1 column 43"},
        {"{\"schema_id\":1,\"columns\":[],\"indexes\":[]} \n\t ", ""},
        {"{\"schema_id\":1,\n\"columns\":[]}", "missing field `indexes` at line 2 column 13"},
        {R"({"comment":1,"comment":2,"schema_id":1,"columns":[],"indexes":[]})", ""},
        {R"([1,[],[],[],{},false,7])", "trailing characters at line 1 column 22"},
        {R"({"schema_id":1,"columns":[],"indexes":[{"name":"a","name":"b","column_id":1,"kind":"Bitmap"}]})",
         "duplicate field `name` at line 1 column 57"},
        {R"({"schema_id":1,"columns":[],"indexes":[{"name":"a","column_id":1,"kind":{}}]})", "expected value at line 1 column 74"},
        {R"({"schema_id":1,"columns":[],"indexes":[{"name":"a","column_id":1,"kind":"Ann","options":{"ann":{"quantization":{"product":[8,8]}}}}]})", ""},
        {R"({"schema_id":1,"columns":[],"indexes":[],"constraints":{"checks":[{"id":1,"name":"c","expr":{"Regex":[3,"^a",false,true]}}]}})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = read_schema_text(c.text);
        if (c.expected.empty()) {
            EXPECT_TRUE(read.has_value()) << read.error().message;
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().message, c.expected);
        }
    }
    // The catalog's tree keeps the later of two repeated keys.
    auto tree = platform::json::parse_json(R"({"schema_id":1,"schema_id":2,"columns":[],"indexes":[]})");
    EXPECT_EQ(read_schema(json::Node(*tree))->schema_id, 2u);
}

TEST(SchemaJson, IndexBuildKindForms) {
    IndexBuildKind create;
    create.definition = IndexDef{"i", 1, IndexKind::Bitmap, std::nullopt, {}};
    IndexBuildKind replace = create;
    replace.kind = IndexBuildKind::Kind::Replace;
    replace.expected_old_name = "old";
    EXPECT_EQ(index_build_kind_to_json(create),
              R"({"Create":{"definition":{"name":"i","column_id":1,"kind":"Bitmap","options":{}}}})");
    for (const IndexBuildKind& kind : {create, replace}) {
        EXPECT_EQ(read_index_build_kind_text(index_build_kind_to_json(kind)).value(), kind);
    }
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {R"({"Drop":{}})", "unknown variant `Drop`, expected `Create` or `Replace`"},
        {R"("Create")", "invalid type: unit variant, expected struct variant at line 1 column 8"},
        {R"({"Replace":{"new_definition":{"name":"i","column_id":1,"kind":"Bitmap"}}})", "missing field `expected_old_name`"},
        {R"({"Create":[]})", "invalid length 0, expected struct variant IndexBuildKind::Create with 1 element"},
    };
    for (const auto& [text, expected] : refusals) {
        SCOPED_TRACE(text);
        auto read = read_index_build_kind_text(text);
        ASSERT_FALSE(read.has_value());
        EXPECT_TRUE(read.error().message.starts_with(expected)) << read.error().message;
    }
}

// A schema file may carry very many keys the reader skips; finding repeated
// keys among them must not cost a comparison per pair of keys.
TEST(SchemaJson, ManyUnknownKeysStillFindTheRepeatedOne) {
    constexpr int kKeys = 200000;
    std::string text = R"({"schema_id":1,"columns":[],"indexes":[])";
    for (int i = 0; i < kKeys; ++i) text += ",\"k" + std::to_string(i) + "\":0";
    auto read = read_schema_text(text + "}");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->schema_id, 1u);
    auto repeated = read_schema_text(text + R"(,"schema_id":2})");
    ASSERT_FALSE(repeated.has_value());
    EXPECT_TRUE(repeated.error().message.starts_with("duplicate field `schema_id` at line 1"))
        << repeated.error().message;
}

}  // namespace
}  // namespace rerazuder::core
