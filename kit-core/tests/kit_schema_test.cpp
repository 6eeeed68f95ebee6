#include "kit-core/src/schema/kit_schema.h"

#include <gtest/gtest.h>

#include "kit-core/src/json/column_form.h"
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
    Column score = column(2, "score", StorageType::Float64);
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
          "storage_type": "float64",
          "application_type": "float64",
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

}  // namespace
}  // namespace rerazuder::kit
