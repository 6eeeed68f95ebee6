#include "kit-core/src/schema/engine_table.h"

#include <gtest/gtest.h>

#include "kit-core/src/schema/kit_schema.h"
#include "kit_schema_fixtures.h"

namespace rerazuder::kit {
namespace {

using core::CheckExpr;
using core::CheckExprKind;
using core::Value;
using testing::column;
using testing::index;

Value text(std::string_view s) { return Value::bytes(std::vector<uint8_t>(s.begin(), s.end())); }

CheckExpr cmp(CheckExprKind kind, CheckExpr l, CheckExpr r) {
    return CheckExpr::binary(kind, std::move(l), std::move(r));
}

Table users() {
    Column status = column(1, "status", StorageType::Text);
    status.enum_values = std::vector<std::string>{"a", "b"};
    status.regex = "^[ab]$";
    status.check_expr = "status != 'b'";
    Column email = column(2, "email", StorageType::Text);
    Column name = column(3, "name", StorageType::Text);
    Table t = testing::table(9, "users", {status, email, name});
    t.check_constraints = {{"positive", "email <> ''"}};
    t.indexes = {index("by_email", {"email", "name"}, true)};
    return t;
}

std::string error_text(const Table& t) {
    auto converted = engine_table_schema(t);
    return converted ? std::string("converted") : converted.error().text();
}

TEST(KitEngineTableTest, ShapeOfAConvertedTable) {
    auto built = Schema::from_tables({users()});
    ASSERT_TRUE(built);
    auto schema = engine_table_schema(built->tables()[0]);
    ASSERT_TRUE(schema) << schema.error().text();
    EXPECT_EQ(schema->schema_id, 9u);
    ASSERT_EQ(schema->columns.size(), 3u);
    EXPECT_EQ(schema->columns[0].ty, core::TypeId::enumeration({"a", "b"}));
    EXPECT_EQ(schema->columns[1].ty, core::TypeId(core::TypeKind::Bytes));

    std::vector<std::pair<uint16_t, std::string>> checks;
    for (const auto& c : schema->constraints.checks) checks.emplace_back(c.id, c.name);
    EXPECT_EQ(checks, (std::vector<std::pair<uint16_t, std::string>>{
                          {1, "status_enum"}, {2, "status_regex"}, {3, "positive"}, {4, "status_check"}}));
    const auto& c = schema->constraints.checks;
    EXPECT_EQ(c[0].expr, cmp(CheckExprKind::Or, cmp(CheckExprKind::Eq, CheckExpr::col(1), CheckExpr::lit(text("a"))),
                             cmp(CheckExprKind::Eq, CheckExpr::col(1), CheckExpr::lit(text("b")))));
    EXPECT_EQ(c[1].expr, CheckExpr::regex(1, "^[ab]$", false, false));
    EXPECT_EQ(c[2].expr, cmp(CheckExprKind::Ne, CheckExpr::col(2), CheckExpr::lit(text(""))));
    EXPECT_TRUE(schema->constraints.uniques.empty());
    EXPECT_TRUE(schema->constraints.foreign_keys.empty());

    std::vector<std::string> indexes;
    for (const auto& i : schema->indexes) indexes.push_back(i.name);
    EXPECT_EQ(indexes, (std::vector<std::string>{"by_email_email", "by_email_name",
                                                 "uq_by_email_email", "uq_by_email_name"}));
    EXPECT_EQ(schema->indexes[2].column_id, 2);
    EXPECT_EQ(schema->indexes[2].kind, core::IndexKind::Bitmap);
}

TEST(KitEngineTableTest, CheckOperands) {
    Table t = testing::table(1, "t", {column(4, "age"), column(5, "score", StorageType::Float64)});
    struct Case {
        std::string text;
        CheckExpr expr;
    };
    const std::vector<Case> cases = {
        {"age >= 18", cmp(CheckExprKind::Ge, CheckExpr::col(4), CheckExpr::lit(Value::int64(18)))},
        {"score > 2.5", cmp(CheckExprKind::Gt, CheckExpr::col(5), CheckExpr::lit(Value::float64(2.5)))},
        {"age = null", cmp(CheckExprKind::Eq, CheckExpr::col(4), CheckExpr::lit(Value::null()))},
        {"true = age", cmp(CheckExprKind::Eq, CheckExpr::lit(Value::boolean(true)), CheckExpr::col(4))},
        {"age < 9223372036854775808",
         cmp(CheckExprKind::Lt, CheckExpr::col(4), CheckExpr::lit(Value::int64(INT64_MAX)))},
        {"age > -9223372036854775808",
         cmp(CheckExprKind::Gt, CheckExpr::col(4), CheckExpr::lit(Value::int64(INT64_MIN)))},
        {"age < 18446744073709551616",
         cmp(CheckExprKind::Lt, CheckExpr::col(4), CheckExpr::lit(Value::float64(18446744073709551616.0)))},
        {"not age = 1", CheckExpr::negate(cmp(CheckExprKind::Eq, CheckExpr::col(4), CheckExpr::lit(Value::int64(1))))},
    };
    for (const Case& c : cases) {
        auto expr = engine_check_expr(c.text, t);
        ASSERT_TRUE(expr) << c.text << ": " << expr.error().text();
        EXPECT_EQ(*expr, c.expr) << c.text;
    }
}

TEST(KitEngineTableTest, Refusals) {
    auto with = [](auto change) {
        Table t = users();
        change(t);
        return error_text(t);
    };
    EXPECT_EQ(with([](Table& t) { t.check_constraints = {{"k", "missing = 1"}}; }),
              "validation error: check expression references unknown column missing");
    EXPECT_EQ(with([](Table& t) { t.columns[1].check_expr = "email ="; }),
              "validation error: unexpected end of expression");
    EXPECT_EQ(with([](Table& t) { t.indexes = {index("by_x", {"email", "x"})}; }),
              "validation error: index by_x references unknown column x");
    // Column patterns are compiled by the engine, not here.
    EXPECT_EQ(with([](Table& t) { t.columns[2].regex = "("; }), "converted");
    EXPECT_EQ(with([](Table& t) { t.columns[2].id = 65536; }),
              "validation error: column \"name\" of table \"users\" refers to column id 65536, above "
              "the largest engine column id 65535");
    // A check whose stored form the engine could not read back.
    std::string chain = "email = 'x'";
    for (int i = 0; i < 70; ++i) chain += " and email = 'x'";
    EXPECT_EQ(with([&](Table& t) { t.check_constraints = {{"deep", chain}}; }).rfind("validation error: check constraint 'deep' nests too deeply", 0), 0u);
    std::string parens(100000, '(');
    EXPECT_EQ(with([&](Table& t) { t.check_constraints = {{"p", parens + "email = 'x'"}}; }),
              "validation error: check expression nests too deeply: at most 127 levels");
    // Unique constraints over a name the table lacks are passed over.
    EXPECT_EQ(with([](Table& t) { t.unique_constraints = {{"u", {"nope"}}}; }), "converted");
}

TEST(KitEngineTableTest, ColumnDefinitions) {
    Table t = testing::table(1, "t", {column(1, "a"), column(2, "b")});
    auto flags = [](const Table& table) {
        std::vector<uint32_t> bits;
        for (const Column& c : table.columns) bits.push_back(engine_column_def(table, c)->flags.bits);
        return bits;
    };
    t.primary_key = {"a"};
    EXPECT_EQ(flags(t), (std::vector<uint32_t>{2, 0}));
    // A composite key is the kit's own: no engine column is flagged.
    t.primary_key = {"a", "b"};
    EXPECT_EQ(flags(t), (std::vector<uint32_t>{0, 0}));
    t.primary_key = {"a"};
    t.columns[1].primary_key = true;
    EXPECT_EQ(flags(t), (std::vector<uint32_t>{0, 0}));
    t.primary_key = {};
    t.columns[0].nullable = true;
    t.columns[0].encrypted = true;
    EXPECT_EQ(flags(t), (std::vector<uint32_t>{13, 2}));
    // Encrypted alone must reach the engine's encrypted bit.
    EXPECT_TRUE(engine_column_def(t, t.columns[0])->flags.encrypted());
    t.columns[0].encrypted_indexable = true;
    EXPECT_EQ(flags(t), (std::vector<uint32_t>{13, 2}));

    Column c = column(3, "c", StorageType::Int8);
    c.default_value = ColumnDefault::static_value(platform::json::JsonValue(7));
    EXPECT_EQ(engine_column_def(t, c)->default_value, core::DefaultExpr::static_value(Value::int64(7)));
    c.storage_type = StorageType::Embedding;
    c.default_value = ColumnDefault::static_value(platform::json::JsonValue(platform::json::JsonArray{"x"}));
    EXPECT_EQ(engine_column_def(t, c)->default_value, std::nullopt);
    EXPECT_EQ(engine_column_def(t, c)->ty, core::TypeId::embedding(0));
    c.default_value = ColumnDefault::sequence("s");
    EXPECT_EQ(engine_column_def(t, c)->default_value, std::nullopt);
    c.default_value = ColumnDefault::uuid();
    EXPECT_EQ(engine_column_def(t, c)->default_value, core::DefaultExpr::uuid());

    // The engine keeps a now default only where its column type takes one;
    // the kit fills the others itself.
    const std::vector<std::pair<StorageType, bool>> now_kept = {
        {StorageType::Text, true}, {StorageType::DateTime, true}, {StorageType::Date64, true},
        {StorageType::TimestampNanos, false}};
    for (const auto& [type, kept] : now_kept) {
        Column at = column(4, "at", type);
        at.default_value = ColumnDefault::now();
        auto def = engine_column_def(t, at);
        ASSERT_TRUE(def) << storage_type_name(type);
        EXPECT_EQ(def->default_value.has_value(), kept) << storage_type_name(type);
    }
    // A static default the column cannot keep gives the engine none.
    Column u = column(5, "u", StorageType::Uuid);
    u.default_value = ColumnDefault::static_value(platform::json::JsonValue("not a uuid"));
    EXPECT_EQ(engine_column_def(t, u)->default_value, std::nullopt);
    u.default_value = ColumnDefault::static_value(platform::json::JsonValue("00112233445566778899aabbccddeeff"));
    ASSERT_TRUE(engine_column_def(t, u)->default_value);
    EXPECT_EQ(engine_column_def(t, u)->default_value->value().kind(), core::ValueKind::Uuid);

    EmbeddingSource spec;
    spec.kind = EmbeddingSourceKind::GeneratedColumnSpec;
    spec.spec.source_columns = {1, 70000};
    c.embedding_source = spec;
    auto refused = engine_column_def(t, c);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "column \"c\" of table \"t\" refers to column id 70000, above the largest engine column "
              "id 65535");
    spec.spec.source_columns = {1, 2};
    c.embedding_source = spec;
    EXPECT_EQ(engine_column_def(t, c)->embedding_source->spec.source_columns,
              (std::vector<uint16_t>{1, 2}));
}

TEST(KitEngineTableTest, IndexOptions) {
    Table t = testing::table(1, "t", {column(1, "v", StorageType::Embedding)});
    Index ivf = index("ann", {"v"});
    ivf.kind = KitIndexKind::Ann;
    ivf.ann_algorithm = AnnAlgorithm::Ivf;
    ivf.ann_diskann_r = 32;
    auto defs = engine_index_defs(t, ivf);
    ASSERT_TRUE(defs);
    ASSERT_EQ(defs->size(), 1u);
    const auto& ann = (*defs)[0].options.ann;
    ASSERT_TRUE(ann);
    EXPECT_FALSE(ann->diskann);
    EXPECT_FALSE(ann->product);
    EXPECT_EQ(ann->ivf, core::IvfOptions{});
    EXPECT_EQ((*defs)[0].kind, core::IndexKind::Ann);
    EXPECT_FALSE((*defs)[0].options.minhash);

    Index mh = index("mh", {"v"});
    mh.kind = KitIndexKind::MinHash;
    mh.minhash_bands = 4;
    mh.ann_m = 99;
    defs = engine_index_defs(t, mh);
    ASSERT_TRUE(defs);
    EXPECT_EQ((*defs)[0].options.minhash, (core::MinHashOptions{128, 4}));
    EXPECT_FALSE((*defs)[0].options.ann);
}

TEST(KitEngineTableTest, ConstraintIdsNeverRepeat) {
    Column c = column(1, "c", StorageType::Text);
    c.regex = "x";
    Table t = testing::table(1, "t", {c});
    t.check_constraints.assign(65534, {"k", "c = 'x'"});
    EXPECT_EQ(error_text(t), "converted");
    t.check_constraints.push_back({"k", "c = 'x'"});
    EXPECT_EQ(error_text(t), "validation error: table \"t\" has more than 65535 check constraints");
}

}  // namespace
}  // namespace rerazuder::kit
