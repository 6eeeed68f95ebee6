#include "kit-core/src/schema/kit_schema.h"

#include <gtest/gtest.h>

#include <limits>

#include "kit-core/src/json/column_form.h"
#include "kit-core/src/json/document_readers.h"
#include "kit-core/src/json/index_form.h"
#include "kit-core/src/json/table_form.h"
#include "kit-core/src/schema/schema_file_text.h"
#include "kit_schema_fixtures.h"

namespace rerazuder::kit {
namespace {

using testing::column;
using testing::index;
using testing::table;

std::string build_error(std::vector<Table> tables) {
    auto built = Schema::from_tables(std::move(tables));
    return built ? std::string("built") : built.error().message();
}

Column embedding(uint32_t id, std::string name, EmbeddingSource source, std::optional<uint32_t> dim) {
    Column c = column(id, std::move(name), StorageType::Embedding);
    c.embedding_source = std::move(source);
    c.embedding_dim = dim;
    return c;
}

EmbeddingSource configured(std::string provider) {
    EmbeddingSource s;
    s.kind = EmbeddingSourceKind::ConfiguredModel;
    s.provider_id = std::move(provider);
    s.model_id = "m";
    s.model_version = "1";
    return s;
}

EmbeddingSource spec(std::vector<uint32_t> sources, uint32_t dimension) {
    EmbeddingSource s;
    s.kind = EmbeddingSourceKind::GeneratedColumnSpec;
    s.spec = {"p", "m", "1", std::move(sources), "{t}", dimension, EmbeddingNormalization::None,
              EmbeddingFailurePolicy::AbortWrite};
    return s;
}

TEST(KitSchemaBuildTest, EveryRefusalAndItsMessage) {
    const Table users = table(1, "users", {column(1, "id"), column(2, "email", StorageType::Text)});
    auto with = [&users](auto change) {
        Table t = users;
        change(t);
        return std::vector<Table>{t};
    };
    EmbeddingSource local;
    local.kind = EmbeddingSourceKind::LocalModel;
    const std::vector<std::pair<std::vector<Table>, std::string>> cases = {
        {{users, users}, "duplicate table name \"users\""},
        {{users, table(1, "other", {})}, "duplicate table id 1"},
        {with([](Table& t) { t.columns.push_back(column(9, "email")); }),
         "duplicate column name \"email\" in table \"users\""},
        {with([](Table& t) { t.columns.push_back(column(2, "x")); }),
         "duplicate column id 2 in table \"users\""},
        {with([](Table& t) { t.primary_key = {"id", "nope"}; }),
         "primary key column \"nope\" not found in table \"users\""},
        {with([](Table& t) { t.indexes = {index("by_x", {"email", "x"})}; }),
         "index \"by_x\" references unknown column \"x\" in table \"users\""},
        {with([](Table& t) { t.unique_constraints = {{"uq", {"x"}}}; }),
         "unique constraint \"uq\" references unknown column \"x\" in table \"users\""},
        {with([](Table& t) { t.foreign_keys = {{"fk", {"x"}, "users", {"id"}, {}}}; }),
         "foreign key \"fk\" references unknown column \"x\" in table \"users\""},
        {with([](Table& t) { t.foreign_keys = {{"fk", {"id"}, "teams", {"id"}, {}}}; }),
         "foreign key \"fk\" references unknown table \"teams\""},
        {with([](Table& t) { t.columns[1].embedding_source = EmbeddingSource{}; }),
         "column \"email\" on table \"users\" sets embedding_source but is not an embedding column"},
        {with([&](Table& t) { t.columns.push_back(embedding(3, "v", configured("p"), 0)); }),
         "embedding column \"v\" on table \"users\" with LocalModel/GeneratedColumn source requires "
         "embedding_dim > 0"},
        {with([&](Table& t) { t.columns.push_back(embedding(3, "v", local, std::nullopt)); }),
         "embedding column \"v\" on table \"users\" with LocalModel/GeneratedColumn source requires "
         "embedding_dim > 0"},
        {with([&](Table& t) { t.columns.push_back(embedding(3, "v", configured(""), 4)); }),
         "generated embedding column \"v\" on table \"users\" is invalid: provider, model, and "
         "version are required"},
        {with([&](Table& t) { t.columns.push_back(embedding(3, "v", spec({}, 4), 4)); }),
         "generated embedding column \"v\" on table \"users\" is invalid: provider, model, version, "
         "and source columns are required"},
        {with([&](Table& t) { t.columns.push_back(embedding(3, "v", spec({2}, 384), 768)); }),
         "generated embedding column \"v\" on table \"users\" is invalid: spec dimension must match "
         "embedding_dim"},
        {with([&](Table& t) { t.columns.push_back(embedding(3, "v", spec({2, 3}, 4), 4)); }),
         "generated embedding column \"v\" on table \"users\" is invalid: source columns must exist, "
         "be unique, and exclude the target"},
        {with([&](Table& t) { t.columns.push_back(embedding(3, "v", spec({2, 2}, 4), 4)); }),
         "generated embedding column \"v\" on table \"users\" is invalid: source columns must exist, "
         "be unique, and exclude the target"},
        {with([&](Table& t) { t.columns.push_back(embedding(3, "v", spec({9}, 4), 4)); }),
         "generated embedding column \"v\" on table \"users\" is invalid: source columns must exist, "
         "be unique, and exclude the target"},
        {{table(1, "a:b", {})}, "table name \"a:b\" must not contain ':'"},
        {with([](Table& t) { t.unique_constraints = {{"uq:1", {"email"}}}; }),
         "unique constraint name \"uq:1\" in table \"users\" must not contain ':'"},
        {with([](Table& t) { t.indexes = {index("by:email", {"email"}, true)}; }),
         "unique constraint name \"by:email\" in table \"users\" must not contain ':'"},
        {with([](Table& t) {
             Column at = column(3, "at", StorageType::Time64);
             at.default_value = ColumnDefault::now();
             t.columns.push_back(at);
         }),
         "column \"at\" on table \"users\": storage type time64 cannot keep a now default"},
        {with([](Table& t) {
             Column at = column(3, "at", StorageType::Uuid);
             at.default_value = ColumnDefault::now();
             t.columns.push_back(at);
         }),
         "column \"at\" on table \"users\": storage type uuid cannot keep a now default"},
    };
    for (const auto& [tables, message] : cases) EXPECT_EQ(build_error(tables), message);
}

TEST(KitSchemaBuildTest, FirstProblemInPassOrder) {
    // A table repeating both name and id of an earlier one: the name.
    EXPECT_EQ(build_error({table(1, "a", {}), table(1, "a", {})}), "duplicate table name \"a\"");
    // Table indexes are checked for every table before any table's columns.
    Table bad_column = table(1, "a", {column(1, "x"), column(1, "y")});
    EXPECT_EQ(build_error({bad_column, table(2, "b", {}), table(2, "c", {})}), "duplicate table id 2");
    // A unique index over a missing column fails as an index, not a constraint.
    Table t = table(1, "t", {column(1, "a")});
    t.indexes = {index("by_x", {"x"}, true)};
    EXPECT_EQ(build_error({t}), "index \"by_x\" references unknown column \"x\" in table \"t\"");
    // Configured models are examined before generated specifications.
    Table e = table(1, "e", {column(1, "a")});
    e.columns.push_back(embedding(2, "first", spec({}, 4), 4));
    e.columns.push_back(embedding(3, "later", configured(""), 4));
    EXPECT_EQ(build_error({e}),
              "generated embedding column \"later\" on table \"e\" is invalid: provider, model, and "
              "version are required");
    // The name check of a column comes before its id check.
    EXPECT_EQ(build_error({table(1, "t", {column(1, "a"), column(1, "a")})}),
              "duplicate column name \"a\" in table \"t\"");
}

TEST(KitSchemaBuildTest, UniqueIndexesBecomeConstraints) {
    Table t = table(1, "t", {column(1, "a"), column(2, "b"), column(3, "email")});
    t.unique_constraints = {{"uq_ab", {"a", "b"}}};
    t.indexes = {index("by_email", {"email"}, true), index("again", {"email"}, true),
                 index("by_ab", {"a", "b"}, true), index("by_ba", {"b", "a"}, true),
                 index("plain", {"a"}, false)};
    Table other = table(2, "o", {column(1, "x")});
    other.foreign_keys = {{"fk", {"x"}, "t", {"missing"}, OnDeleteAction::Cascade}};
    auto built = Schema::from_tables({other, t});
    ASSERT_TRUE(built) << built.error().message();
    const Table* got = built->table("t");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->unique_constraints,
              (std::vector<UniqueConstraint>{
                  {"uq_ab", {"a", "b"}}, {"by_email", {"email"}}, {"by_ba", {"b", "a"}}}));
    EXPECT_EQ(built->table("T"), nullptr);
    EXPECT_EQ(got->column("email")->id, 3u);
    EXPECT_EQ(got->column("Email"), nullptr);

    auto empty = Schema::from_tables({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->table("t"), nullptr);
}

TEST(KitSchemaBuildTest, RenameTable) {
    Table b = table(2, "b", {column(1, "x")});
    b.foreign_keys = {{"fk", {"x"}, "a", {"x"}, {}}};
    auto built = Schema::from_tables({table(1, "a", {column(1, "x")}), b});
    ASSERT_TRUE(built);
    Schema schema = std::move(*built);
    EXPECT_TRUE(schema.rename_table("a", "a"));
    EXPECT_FALSE(schema.rename_table("zz", "zz"));
    EXPECT_FALSE(schema.rename_table("a", "b"));
    EXPECT_FALSE(schema.rename_table("zz", "c"));
    EXPECT_TRUE(schema.rename_table("a", "c"));
    EXPECT_EQ(schema.table("a"), nullptr);
    ASSERT_NE(schema.table("c"), nullptr);
    EXPECT_EQ(schema.table("c")->id, 1u);
    EXPECT_EQ(schema.tables()[0].name, "c");
    EXPECT_EQ(schema.table("b")->foreign_keys[0].references_table, "a");
    EXPECT_EQ(schema.by_id().at(1), 0u);
}

TEST(KitSchemaFileTextTest, Layout) {
    Column id = column(1, "id");
    id.primary_key = true;
    // A now default needs a storage type that keeps the time.
    Column score = column(2, "score", StorageType::DateTime);
    score.nullable = true;
    score.min = 5;
    score.max = 2.5;
    score.default_value = ColumnDefault::now();
    score.encrypted = true;
    Table t = table(3, "users", {id, score});
    t.primary_key = {"id"};
    t.foreign_keys = {{"fk", {"id"}, "users", {"id"}, OnDeleteAction::Restrict}};
    auto built = Schema::from_tables({t});
    ASSERT_TRUE(built);
    EXPECT_EQ(schema_file_text(*built), R"({
  "tables": [
    {
      "id": 3,
      "name": "users",
      "columns": [
        {
          "id": 1,
          "name": "id",
          "storage_type": "int64",
          "application_type": "int64",
          "nullable": false,
          "primary_key": true,
          "default": null,
          "generated": false
        },
        {
          "id": 2,
          "name": "score",
          "storage_type": "date_time",
          "application_type": "date_time",
          "nullable": true,
          "primary_key": false,
          "default": "now",
          "generated": false,
          "min": 5.0,
          "max": 2.5,
          "encrypted": true
        }
      ],
      "primary_key": [
        "id"
      ],
      "foreign_keys": [
        {
          "name": "fk",
          "columns": [
            "id"
          ],
          "references_table": "users",
          "references_columns": [
            "id"
          ],
          "on_delete": "restrict"
        }
      ]
    }
  ],
  "by_name": {
    "users": 0
  },
  "by_id": {
    "3": 0
  }
})");
}

TEST(KitSchemaFileTextTest, RecordForms) {
    namespace json = platform::json;
    auto compact = [](auto write, const auto& record) {
        std::string out;
        json::JsonWriter writer(out);
        write(record, writer);
        return out;
    };
    Column c = column(7, "c", StorageType::DateTime);
    json::JsonObject payload;
    payload.insert("a", json::JsonArray{1, 2});
    c.default_value = ColumnDefault::static_value(json::JsonValue(payload));
    c.enum_values = std::vector<std::string>{"x"};
    c.min_length = 1;
    c.max_length = 2;
    c.regex = "^x$";
    c.check_expr = "c = 'x'";
    c.embedding_dim = 4;
    c.embedding_source = EmbeddingSource{};
    c.encrypted_indexable = true;
    EXPECT_EQ(compact(&write_column, c),
              R"({"id":7,"name":"c","storage_type":"date_time","application_type":"date_time",)"
              R"("nullable":false,"primary_key":false,"default":{"static":{"a":[1,2]}},)"
              R"("generated":false,"enum_values":["x"],"min_length":1,"max_length":2,)"
              R"("regex":"^x$","check_expr":"c = 'x'","embedding_dim":4,)"
              R"("embedding_source":{"kind":"supplied_by_application"},"encrypted_indexable":true})");
    c = column(1, "s");
    c.default_value = ColumnDefault::sequence("orders");
    EXPECT_NE(compact(&write_column, c).find(R"("default":{"sequence":"orders"})"), std::string::npos);

    Index plain = index("by_a", {"a"});
    EXPECT_EQ(compact(&write_index, plain),
              R"({"name":"by_a","columns":["a"],"unique":false,"kind":"bitmap",)"
              R"("ann_quantization":"binary_sign","ann_algorithm":"hnsw"})");
    Index ann = index("v", {"v"}, true);
    ann.kind = KitIndexKind::MinHash;
    ann.ann_quantization = AnnQuantization::product(8, 4);
    ann.ann_algorithm = AnnAlgorithm::DiskAnn;
    ann.predicate = "a > 1";
    ann.ann_diskann_alpha = 120;
    ann.learned_range_epsilon = 3;
    EXPECT_EQ(compact(&write_index, ann),
              R"({"name":"v","columns":["v"],"unique":true,"kind":"min_hash",)"
              R"("ann_quantization":{"product":{"num_subvectors":8,"bits":4}},)"
              R"("ann_algorithm":"diskann","predicate":"a > 1","ann_diskann_alpha":120,)"
              R"("learned_range_epsilon":3})");

    Table t = table(1, "t", {});
    t.indexes = {plain};
    t.unique_constraints = {{"u", {"a"}}};
    t.check_constraints = {{"k", "a > 0"}};
    EXPECT_EQ(compact(&write_table, t),
              R"({"id":1,"name":"t","columns":[],"primary_key":[],"indexes":[)" +
                  compact(&write_index, plain) +
                  R"(],"unique_constraints":[{"name":"u","columns":["a"]}],)"
                  R"("check_constraints":[{"name":"k","expr":"a > 0"}]})");
}

// Every column kind, default kind, embedding source, index kind, quantization,
// algorithm and constraint, with every optional setting given somewhere: the
// file's text reads back through the schema entry into the same schema, and
// writes again to the same text.
Schema every_form_schema() {
    namespace json = platform::json;
    Table owners = table(1, "owners", {column(1, "id")});
    owners.primary_key = {"id"};

    std::vector<Column> columns;
    for (std::size_t i = 0; i < kStorageTypeCount; ++i) {
        Column c = column(static_cast<uint32_t>(i + 1), "c" + std::to_string(i), static_cast<StorageType>(i));
        c.nullable = i % 2 == 0;
        columns.push_back(std::move(c));
    }
    columns[4].primary_key = true;
    columns[4].application_type = StorageType::Uuid;
    columns[4].generated = true;
    columns[4].default_value = ColumnDefault::sequence("ids");
    json::JsonObject payload;
    payload.insert("big", json::JsonValue(std::numeric_limits<uint64_t>::max()));
    payload.insert("neg", json::JsonValue(int64_t{-1}));
    payload.insert("frac", json::JsonValue(1.5));
    payload.insert("text", json::JsonValue(std::string("q\"\\\n\xc3\xa9")));
    payload.insert("list", json::JsonArray{json::JsonValue(), json::JsonValue(true)});
    columns[9].default_value = ColumnDefault::static_value(json::JsonValue(payload));
    columns[11].default_value = ColumnDefault::now();
    columns[17].default_value = ColumnDefault::uuid();
    columns[7].default_value = ColumnDefault::custom_name("slug");
    Column& full = columns[6];
    full.enum_values = std::vector<std::string>{"a", "b"};
    full.min = -0.25;
    full.max = 1e300;
    full.min_length = 0;
    full.max_length = std::numeric_limits<uint64_t>::max();
    full.regex = "^[a-z]+$";
    full.check_expr = "c6 > 0";
    full.encrypted = true;
    full.encrypted_indexable = true;
    columns[7].enum_values = std::vector<std::string>{};

    EmbeddingSource local;
    local.kind = EmbeddingSourceKind::LocalModel;
    local.model_path = "m.onnx";
    local.model_id = "mini";
    EmbeddingSource configured;
    configured.kind = EmbeddingSourceKind::ConfiguredModel;
    configured.provider_id = "p";
    configured.model_id = "m";
    configured.model_version = "1";
    EmbeddingSource generated;
    generated.kind = EmbeddingSourceKind::GeneratedColumn;
    generated.provider = "g";
    EmbeddingSource spec;
    spec.kind = EmbeddingSourceKind::GeneratedColumnSpec;
    spec.spec = {"p", "m", "2", {8, 1}, "{c7} {c0}", 3, EmbeddingNormalization::L2, EmbeddingFailurePolicy::AbortWrite};
    std::vector<std::pair<EmbeddingSource, std::optional<uint32_t>>> sources = {
        {EmbeddingSource{}, std::nullopt}, {local, 4}, {configured, 5}, {generated, 6}, {spec, 3}};
    uint32_t next_id = 100;
    for (auto& [source, dim] : sources) {
        Column c = column(next_id, "e" + std::to_string(next_id), StorageType::Embedding);
        ++next_id;
        c.embedding_source = source;
        c.embedding_dim = dim;
        columns.push_back(std::move(c));
    }
    Table items = table(std::numeric_limits<uint32_t>::max(), "items", std::move(columns));
    items.primary_key = {"c4"};

    for (std::size_t k = 0; k < kKitIndexKindNames.size(); ++k) {
        Index i = index("i" + std::to_string(k), {"c" + std::to_string(k)}, k == 0);
        i.kind = static_cast<KitIndexKind>(k);
        i.ann_algorithm = static_cast<AnnAlgorithm>(k % 3);
        i.ann_quantization = k % 3 == 0   ? AnnQuantization::binary_sign()
                             : k % 3 == 1 ? AnnQuantization::dense()
                                          : AnnQuantization::product(16, 8);
        items.indexes.push_back(std::move(i));
    }
    Index& tuned = items.indexes[2];
    tuned.predicate = "c2 > 1";
    uint64_t setting = 1;
    for (std::optional<uint64_t>* field :
         {&tuned.ann_m, &tuned.ann_ef_construction, &tuned.ann_ef_search, &tuned.ann_diskann_r, &tuned.ann_diskann_l,
          &tuned.ann_diskann_beam_width, &tuned.ann_ivf_nlist, &tuned.ann_ivf_nprobe, &tuned.ann_ivf_training_samples,
          &tuned.ann_pq_training_samples, &tuned.ann_pq_rerank_factor, &tuned.minhash_permutations,
          &tuned.minhash_bands, &tuned.learned_range_epsilon}) {
        *field = setting++;
    }
    tuned.ann_diskann_alpha = 120;
    tuned.ann_pq_seed = std::numeric_limits<uint64_t>::max();

    items.foreign_keys = {{"fk_r", {"c4"}, "owners", {"id"}, OnDeleteAction::Restrict},
                          {"fk_c", {"c3"}, "owners", {"id"}, OnDeleteAction::Cascade},
                          {"fk_n", {"c2"}, "owners", {"id"}, OnDeleteAction::SetNull}};
    items.unique_constraints = {{"u", {"c1", "c2"}}};
    items.check_constraints = {{"k", "c6 < 10"}, {"k2", ""}};
    auto built = Schema::from_tables({owners, items, table(7, "empty", {})});
    if (!built) ADD_FAILURE() << built.error().message();
    return std::move(*built);
}

TEST(KitSchemaFileTextTest, ReadsBackThroughTheSchemaEntry) {
    const Schema schema = every_form_schema();
    const std::string text = schema_file_text(schema);
    auto read = parse_schema(text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->tables(), schema.tables());
    EXPECT_EQ(read->by_name(), schema.by_name());
    EXPECT_EQ(read->by_id(), schema.by_id());
    EXPECT_EQ(schema_file_text(*read), text);

    // The derived unique constraint of the unique index is written and read
    // back once, not derived a second time.
    ASSERT_EQ(read->table("items")->unique_constraints.size(), 2u);
    // Each record's compact text reads back on its own too.
    for (const Column& c : schema.table("items")->columns) {
        std::string compact;
        platform::json::JsonWriter out(compact);
        write_column(c, out);
        platform::json::JsonTextReader in(compact);
        auto column_read = read_column(in);
        ASSERT_TRUE(column_read) << compact;
        EXPECT_EQ(*column_read, c) << compact;
    }
}

}  // namespace
}  // namespace rerazuder::kit
