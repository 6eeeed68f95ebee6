#include "kit-core/src/schema/migration.h"

#include <gtest/gtest.h>

#include <limits>

namespace rerazuder::kit {
namespace {

namespace json = platform::json;

MigrationOp named(MigrationOpKind kind, std::string name) {
    MigrationOp op;
    op.kind = kind;
    op.name = std::move(name);
    return op;
}

MigrationOp on_table(MigrationOpKind kind, std::string table, std::string member) {
    MigrationOp op;
    op.kind = kind;
    op.table = std::move(table);
    op.member = std::move(member);
    return op;
}

TEST(KitMigrationTest, CanonicalTexts) {
    using K = MigrationOpKind;
    json::JsonObject trigger;
    trigger.insert("when", "after");
    trigger.insert("n", -3);
    trigger.insert("w", 0.5);
    MigrationOp create_trigger = named(K::CreateTrigger, "t1");
    create_trigger.trigger.json = json::JsonValue(trigger);
    MigrationOp vt;
    vt.kind = K::CreateVirtualTable;
    vt.virtual_table = {"docs", "fts", {}};
    MigrationOp view = named(K::ReplaceView, "v");
    view.view = {"ignored", "SELECT 1"};
    struct Case {
        MigrationOp op;
        std::string text;
    };
    const std::vector<Case> cases = {
        {named(K::CreateTable, "users"), R"({"op":"create_table","name":"users"})"},
        {named(K::DropView, "q\"\\\n\x01/é"), R"({"op":"drop_view","name":"q\"\\\n\u0001/é"})"},
        {on_table(K::AlterColumn, "t", "c"), R"({"op":"alter_column","table":"t","column":"c"})"},
        {on_table(K::DropIndex, "t", "i"), R"({"op":"drop_index","table":"t","index":"i"})"},
        {on_table(K::AddCheck, "t", "k"), R"({"op":"add_check","table":"t","constraint":"k"})"},
        {create_trigger, R"({"op":"create_trigger","name":"t1","trigger":{"when":"after","n":-3,"w":0.5}})"},
        {vt, R"({"op":"create_virtual_table","name":"docs","module":"fts","args":[]})"},
        {view, R"({"op":"replace_view","name":"v","sql":"SELECT 1"})"},
        {named(K::RawSql, "DELETE FROM t"), R"({"op":"raw_sql","sql":"DELETE FROM t"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(op_canonical_json(c.op), c.text);
}

TEST(KitMigrationTest, ChecksumCoversVersionNameAndOps) {
    Migration init{1, "init", {}};
    EXPECT_EQ(migration_checksum(init),
              "6408373a4372a2c49859db2a4548ea43308e5ba7dd3609998ca376606cf09757");
    Migration users{2, "users", {named(MigrationOpKind::CreateTable, "users")}};
    EXPECT_EQ(migration_checksum(users),
              "529652f050c7843adbbe83478fafeeb5d237c4212e21c41c29d2e9dca31352ea");

    // Member order of a trigger document is part of the checksum.
    json::JsonObject ab;
    ab.insert("a", 1);
    ab.insert("b", 2);
    json::JsonObject ba;
    ba.insert("b", 2);
    ba.insert("a", 1);
    MigrationOp first = named(MigrationOpKind::CreateTrigger, "t");
    first.trigger.json = json::JsonValue(ab);
    MigrationOp second = first;
    second.trigger.json = json::JsonValue(ba);
    EXPECT_NE(migration_checksum({2, "t", {first}}), migration_checksum({2, "t", {second}}));
    Migration negative{-1, "n", {}};
    EXPECT_EQ(migration_checksum(negative).size(), 64u);
}

TEST(KitMigrationTest, PendingMigrationsAboveTheHighestApplied) {
    const std::vector<Migration> given = {{7, "g", {}}, {2, "b", {}}, {6, "e", {}}, {6, "f", {}}};
    std::vector<std::string> names;
    for (const Migration* m : pending_migrations({1, 5}, given)) names.push_back(m->name);
    EXPECT_EQ(names, (std::vector<std::string>{"e", "f", "g"}));

    const int64_t lowest = std::numeric_limits<int64_t>::min();
    const std::vector<Migration> with_lowest = {{lowest, "low", {}}, {0, "zero", {}}};
    auto none_applied = pending_migrations({}, with_lowest);
    ASSERT_EQ(none_applied.size(), 1u);
    EXPECT_EQ(none_applied[0]->name, "zero");
}

TEST(KitMigrationTest, SqlTextOfViewsAndVirtualTables) {
    EXPECT_EQ(quote_ident("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(create_view_sql({"v", "SELECT 1"}), "CREATE VIEW \"v\" AS SELECT 1");
    EXPECT_EQ(create_virtual_table_sql({"docs", "fts", {"title", "body"}}),
              "CREATE VIRTUAL TABLE \"docs\" USING \"fts\"(title, body)");
    EXPECT_EQ(create_virtual_table_sql({"docs", "fts", {}}),
              "CREATE VIRTUAL TABLE \"docs\" USING \"fts\"");
    EXPECT_EQ(create_virtual_table_sql({"docs", "fts", {""}}),
              "CREATE VIRTUAL TABLE \"docs\" USING \"fts\"");
    EXPECT_EQ(create_virtual_table_sql({"docs", "fts", {"", ""}}),
              "CREATE VIRTUAL TABLE \"docs\" USING \"fts\"(, )");
}

}  // namespace
}  // namespace rerazuder::kit
