#pragma once

// A kit schema of two small tables and a scratch directory to create kit
// databases in.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit-core/include/documents/document_readers.h"
#include "kit-core/tests/support/kit_schema_fixtures.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/txn/kit_transaction.h"
#include "kit/tests/kit_scratch.h"
#include "platform/include/json.h"

namespace rerazuder::kit::testing {

// users (id int64 key, name text) and pairs (a int64, b text, v int64; key
// a, b).
inline Schema two_table_schema() {
    Column name = column(2, "name", StorageType::Text);
    name.nullable = true;
    Table users = table(1, "users", {column(1, "id"), name});
    users.primary_key = {"id"};
    Column v = column(3, "v");
    v.nullable = true;
    Table pairs = table(2, "pairs", {column(1, "a"), column(2, "b", StorageType::Text), v});
    pairs.primary_key = {"a", "b"};
    auto schema = Schema::from_tables({users, pairs});
    EXPECT_TRUE(schema.has_value()) << (schema ? "" : schema.error().message());
    return schema.value_or(Schema{});
}

inline platform::json::JsonObject object(std::string_view text) {
    auto parsed = parse_json_object(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(platform::json::JsonObject{});
}

inline platform::json::JsonValue value(std::string_view text) {
    auto parsed = platform::json::parse_json(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(platform::json::JsonValue{});
}

class KitDatabaseFixture : public ::testing::Test {
protected:
    std::string db_path() const { return dir_.at("db"); }

    std::shared_ptr<KitDatabase> create_db(Schema schema = two_table_schema()) {
        auto db = KitDatabase::create(db_path(), std::move(schema));
        EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().text());
        return db.value_or(nullptr);
    }

    // Inserts and commits the rows, each a JSON object.
    void commit_rows(KitDatabase& db, std::string_view table, const std::vector<std::string>& rows) {
        KitTransaction txn = db.begin();
        for (const std::string& row : rows) {
            auto staged = txn.stage_insert_row(table, object(row));
            ASSERT_TRUE(staged.has_value()) << staged.error().text();
        }
        auto committed = std::move(txn).commit();
        ASSERT_TRUE(committed.has_value()) << committed.error().text();
    }

    ScratchDir dir_;
};

// The rows' JSON texts with their row ids, "0:{...}" for a staged one.
inline std::vector<std::string> shown(const std::vector<KitRow>& rows, bool with_ids = false) {
    std::vector<std::string> out;
    for (const KitRow& row : rows) {
        std::string text = platform::json::to_json_string(platform::json::JsonValue(row.values));
        out.push_back(with_ids ? std::to_string(row.row_id) + ":" + text : text);
    }
    return out;
}

}  // namespace rerazuder::kit::testing
