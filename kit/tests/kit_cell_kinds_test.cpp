// Every value a commit accepts is one the table's flush and a reopened
// database keep: storage type by JSON value, each pair in a transaction of
// its own, the flush of each table asserted afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "kit/src/db/engine_table_access.h"
#include "kit/tests/kit_test_support.h"

namespace rerazuder::kit {
namespace {

using testing::column;
using testing::object;
using testing::table;
namespace json = platform::json;

constexpr StorageType kTypes[] = {
    StorageType::Bool,      StorageType::Int8,       StorageType::Int16,          StorageType::Int32,
    StorageType::Int64,     StorageType::Float32,    StorageType::Float64,        StorageType::Text,
    StorageType::Bytes,     StorageType::Json,       StorageType::Date,           StorageType::DateTime,
    StorageType::TimestampNanos, StorageType::Date64, StorageType::Time64,        StorageType::Interval,
    StorageType::Decimal128, StorageType::Uuid,      StorageType::JsonNative,     StorageType::Array,
    StorageType::Embedding, StorageType::Sparse,
};

// Values of every JSON kind, and texts in the forms some columns read.
const std::vector<std::string> kValues = {
    "true",
    "0",
    "-7",
    "9223372036854775807",
    "18446744073709551615",
    "1.5",
    "\"text\"",
    "\"\"",
    "\"123e4567-e89b-12d3-a456-426614174000\"",
    "\"123E4567E89B12D3A456426614174000\"",
    "\"2024-01-02\"",
    "\"2024-01-02T03:04:05Z\"",
    "[1, 2]",
    "[[1, 0.5]]",
    "[]",
    "{\"a\": 1}",
    "{\"months\": 1, \"days\": 2, \"nanos\": 3}",
};

Schema every_type_schema() {
    std::vector<Table> tables;
    uint32_t id = 1;
    for (const StorageType type : kTypes) {
        Column v = column(2, "v", type);
        v.nullable = true;
        if (type == StorageType::Embedding) v.embedding_dim = 2;
        Table t = table(id++, "t_" + std::string(storage_type_json_name(type)), {column(1, "id"), v});
        t.primary_key = {"id"};
        tables.push_back(std::move(t));
    }
    auto schema = Schema::from_tables(std::move(tables));
    EXPECT_TRUE(schema) << (schema ? "" : schema.error().message());
    return schema.value_or(Schema{});
}

class KitCellKindsTest : public testing::KitDatabaseFixture {};

TEST_F(KitCellKindsTest, WhatACommitAcceptsEveryFlushKeeps) {
    auto db = create_db(every_type_schema());
    ASSERT_TRUE(db);
    // Table -> the ids of the rows whose commit was accepted.
    std::map<std::string, std::vector<int64_t>> accepted;
    for (const StorageType type : kTypes) {
        const std::string name = "t_" + std::string(storage_type_json_name(type));
        for (std::size_t i = 0; i < kValues.size(); ++i) {
            const std::string row = "{\"id\": " + std::to_string(i) + ", \"v\": " + kValues[i] + "}";
            KitTransaction txn = db->begin();
            auto inserted = txn.insert(name, object(row));
            if (!inserted) {
                // Refused at the call, as a Validation error; the row check's
                // own names the table and column.
                EXPECT_EQ(inserted.error().kind, KitErrorKind::Validation) << name << " " << row;
                const std::string text = inserted.error().text();
                if (text.starts_with("validation error: validation error in table")) {
                    EXPECT_NE(text.find("table \"" + name + "\", column \"v\""), std::string::npos) << text;
                }
                std::move(txn).rollback();
                continue;
            }
            auto committed = std::move(txn).commit();
            if (!committed) {
                // The engine's own check at commit (an embedding of another
                // length): refused whole, as a Validation error.
                EXPECT_EQ(committed.error().kind, KitErrorKind::Validation)
                    << name << " " << row << ": " << committed.error().text();
                continue;
            }
            accepted[name].push_back(static_cast<int64_t>(i));
        }
        auto flushed = db->flush_table(name);
        EXPECT_TRUE(flushed) << name << ": " << flushed.error().text();
    }
    // The columns whose engine type holds numbers or uuids take some value
    // of every kind they read, and refuse the rest.
    EXPECT_EQ(accepted["t_uuid"], (std::vector<int64_t>{8, 9}));
    EXPECT_EQ(accepted["t_date64"], (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(accepted["t_interval"], std::vector<int64_t>{});
    EXPECT_EQ(accepted["t_json"].size(), kValues.size());

    db.reset();
    auto reopened = KitDatabase::open(db_path());
    ASSERT_TRUE(reopened) << reopened.error().text();
    KitTransaction txn = (*reopened)->begin();
    for (const auto& [name, ids] : accepted) {
        auto rows = txn.table_rows(name);
        ASSERT_TRUE(rows) << name << ": " << rows.error().text();
        std::vector<int64_t> kept;
        for (const KitRow& row : *rows) {
            const json::JsonValue* v = row.values.find("v");
            // Nothing accepted is lost to a null on the way through the flush.
            EXPECT_TRUE(v != nullptr && !v->is_null()) << name << " " << json::to_json_string(json::JsonValue(row.values));
            kept.push_back(*row.values.find("id")->as_number()->as_i64());
        }
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, ids) << name;
    }
    std::move(txn).rollback();
}

// A uuid column's value reads back in one form, whatever form it was given.
TEST_F(KitCellKindsTest, UuidsReadBackAsLowerCaseDigits) {
    Column u = column(2, "u", StorageType::Uuid);
    Column d = column(3, "d", StorageType::Uuid);
    d.default_value = ColumnDefault::uuid();
    Table t = table(1, "t", {column(1, "id"), u, d});
    t.primary_key = {"id"};
    auto schema = Schema::from_tables({t});
    ASSERT_TRUE(schema);
    auto db = create_db(*schema);
    ASSERT_TRUE(db);
    {
        KitTransaction txn = db->begin();
        auto inserted = txn.insert("t", object(R"({"id": 1, "u": "123E4567-E89B-12D3-A456-426614174000"})"));
        ASSERT_TRUE(inserted) << inserted.error().text();
        ASSERT_TRUE(std::move(txn).commit());
    }
    {
        KitTransaction txn = db->begin();
        auto updated = txn.update("t", testing::value("1"), object(R"({"u": "not-a-uuid"})"));
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error().text(),
                  "validation error: validation error in table \"t\", column \"u\": must be Uuid");
        std::move(txn).rollback();
    }
    ASSERT_TRUE(db->flush());
    KitTransaction txn = db->begin();
    auto rows = txn.table_rows("t");
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(json::to_json_string(*rows->front().values.find("u")), "\"123e4567e89b12d3a456426614174000\"");
    const std::string* drawn = rows->front().values.find("d")->as_string();
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->size(), 32u);
    EXPECT_EQ(drawn->find_first_not_of("0123456789abcdef"), std::string::npos) << *drawn;
    std::move(txn).rollback();
}

// A table or column the kit schema names but the engine never made is
// refused at the insert, named, before anything is staged.
TEST_F(KitCellKindsTest, InsertRefusesWhatOnlyTheSchemaNames) {
    auto db = create_db();
    ASSERT_TRUE(db);
    Schema before = testing::two_table_schema();
    std::vector<Table> tables = before.tables();
    Column note = column(3, "note", StorageType::Text);
    note.nullable = true;
    tables[0].columns.push_back(note);
    Table comments = table(3, "comments", {column(1, "id")});
    comments.primary_key = {"id"};
    tables.push_back(comments);
    auto after = Schema::from_tables(std::move(tables));
    ASSERT_TRUE(after);
    db->replace_schema(std::move(*after));

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"comments", "integrity error: table comments is not in the database yet: a migration must create it"},
        {"users", "integrity error: column note of table users is not in the database yet: a migration must "
                  "create it"},
    };
    for (const auto& [name, message] : cases) {
        KitTransaction txn = db->begin();
        auto one = txn.insert(name, object(R"({"id": 1})"));
        ASSERT_FALSE(one) << name;
        EXPECT_EQ(one.error().text(), message);
        auto many = txn.insert_many(name, std::vector<json::JsonObject>{object(R"({"id": 2})")});
        ASSERT_FALSE(many) << name;
        EXPECT_EQ(many.error().text(), message);
        auto committed = std::move(txn).commit();
        EXPECT_TRUE(committed) << committed.error().text();
    }
}

}  // namespace
}  // namespace rerazuder::kit
