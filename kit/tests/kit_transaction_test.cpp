#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/include/conditions.h"
#include "kit/src/txn/key_positions.h"
#include "kit/tests/kit_test_support.h"

namespace rerazuder::kit {
namespace {

using testing::object;
using testing::shown;
using testing::value;
namespace json = platform::json;

class KitTransactionTest : public testing::KitDatabaseFixture {
protected:
    void SetUp() override {
        db_ = create_db();
        ASSERT_TRUE(db_);
        commit_rows(*db_, "users", {R"({"id": 1, "name": "ann"})", R"({"id": 2, "name": "bob"})"});
    }

    std::vector<std::string> rows(const KitTransaction& txn, std::string_view table, bool ids = false) {
        auto read = txn.table_rows(table);
        EXPECT_TRUE(read.has_value()) << read.error().text();
        return read ? shown(*read, ids) : std::vector<std::string>{};
    }

    std::optional<std::string> by_pk(const KitTransaction& txn, std::string_view table, std::string_view key) {
        auto found = txn.get_by_pk(table, value(key));
        EXPECT_TRUE(found.has_value()) << found.error().text();
        if (!found || !*found) return std::nullopt;
        return json::to_json_string(json::JsonValue((*found)->values));
    }

    std::shared_ptr<KitDatabase> db_;
};

TEST_F(KitTransactionTest, OverlayOfStagedWrites) {
    KitTransaction txn = db_->begin();
    const std::string ann = R"({"id":1,"name":"ann"})";
    const std::string bob = R"({"id":2,"name":"bob"})";
    EXPECT_EQ(rows(txn, "users"), (std::vector<std::string>{ann, bob}));

    // Insert, delete and insert again: one row, staged (row id 0), after the engine rows.
    txn.append_staged_write(staged::Insert{"users", object(R"({"id":3,"name":"c1"})")});
    txn.append_staged_write(staged::Delete{"users", "i:3"});
    txn.append_staged_write(staged::Insert{"users", object(R"({"id":3,"name":"c2"})")});
    EXPECT_EQ(rows(txn, "users"), (std::vector<std::string>{ann, bob, R"({"id":3,"name":"c2"})"}));
    EXPECT_EQ(by_pk(txn, "users", "3"), R"({"id":3,"name":"c2"})");
    auto staged_row = txn.get_by_pk("users", value("3"));
    ASSERT_TRUE(staged_row && *staged_row);
    EXPECT_EQ((*staged_row)->row_id, 0u);

    // An update that changes the key removes both keys and moves the row last.
    txn.append_staged_write(staged::Update{"users", "i:1", object(R"({"id":2,"name":"moved"})"), 7});
    EXPECT_EQ(rows(txn, "users", true),
              (std::vector<std::string>{R"(0:{"id":3,"name":"c2"})", R"(7:{"id":2,"name":"moved"})"}));
    EXPECT_EQ(by_pk(txn, "users", "1"), std::nullopt);
    EXPECT_EQ(by_pk(txn, "users", "2"), R"({"id":2,"name":"moved"})");

    // Writes to another table change nothing here; a truncate empties, later inserts reappear.
    txn.append_staged_write(staged::Truncate{"pairs"});
    EXPECT_EQ(rows(txn, "users").size(), 2u);
    txn.append_staged_write(staged::Truncate{"users"});
    EXPECT_TRUE(rows(txn, "users").empty());
    EXPECT_EQ(by_pk(txn, "users", "2"), std::nullopt);
    txn.append_staged_write(staged::Insert{"users", object(R"({"id":9,"name":"z"})")});
    EXPECT_EQ(rows(txn, "users"), (std::vector<std::string>{R"({"id":9,"name":"z"})"}));
    std::move(txn).rollback();
}

// Inserted rows, one call each and in a batch, read back inside the
// transaction exactly as the calls returned them: members in the order they
// came, a missing column filled last, rows of different member orders
// interleaved.
TEST_F(KitTransactionTest, StagedInsertsReadBackAsStored) {
    KitTransaction txn = db_->begin();
    std::vector<std::string> want = {R"({"id":1,"name":"ann"})", R"({"id":2,"name":"bob"})"};
    for (const char* row : {R"({"id":3,"name":"c"})", R"({"name":"d","id":4})", R"({"id":5})",
                            R"({"name":null,"id":6})", R"({"id":7,"name":"g"})"}) {
        auto stored = txn.insert("users", object(row));
        ASSERT_TRUE(stored) << stored.error().text();
        want.push_back(json::to_json_string(json::JsonValue(*stored)));
    }
    std::vector<json::JsonObject> batch;
    for (const char* row : {R"({"name":"h","id":8})", R"({"id":9})", R"({"id":10,"name":"j"})"}) {
        batch.push_back(object(row));
    }
    auto stored = txn.insert_many("users", std::move(batch));
    ASSERT_TRUE(stored) << stored.error().text();
    for (const json::JsonObject& row : *stored) want.push_back(json::to_json_string(json::JsonValue(row)));
    EXPECT_EQ(want[3], R"({"name":"d","id":4})");
    EXPECT_EQ(want[4], R"({"id":5,"name":null})");
    EXPECT_EQ(want[8], R"({"id":9,"name":null})");
    EXPECT_EQ(rows(txn, "users"), want);
    EXPECT_EQ(by_pk(txn, "users", "8"), R"({"name":"h","id":8})");
    EXPECT_EQ(by_pk(txn, "users", "6"), R"({"name":null,"id":6})");
    std::move(txn).rollback();
}

TEST_F(KitTransactionTest, KeyLookups) {
    commit_rows(*db_, "pairs", {R"({"a": 1, "b": "x:y", "v": 10})", R"({"a": 1, "b": "z", "v": 11})"});
    KitTransaction txn = db_->begin();
    EXPECT_EQ(by_pk(txn, "users", "2"), R"({"id":2,"name":"bob"})");
    // Strict JSON equality: 1.0 is not the stored 1.
    EXPECT_EQ(by_pk(txn, "users", "1.0"), std::nullopt);
    // A composite key has no index to answer from; the lookup still finds its row.
    EXPECT_EQ(by_pk(txn, "pairs", R"({"a": 1, "b": "x:y"})"), R"({"a":1,"b":"x:y","v":10})");
    EXPECT_EQ(by_pk(txn, "pairs", R"({"a": 1, "b": "w"})"), std::nullopt);

    PrimaryKeyMap key{{"id", value("2")}};
    EXPECT_EQ(txn.pk_exists("users", key), true);
    EXPECT_EQ(txn.pk_exists("users", PrimaryKeyMap{{"id", value("5")}}), false);
    txn.append_staged_write(staged::Delete{"users", "i:2"});
    EXPECT_EQ(txn.pk_exists("users", key), false);

    auto unknown = txn.get_by_pk("nope", value("1"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "integrity error: table nope not found");
    auto shape = txn.get_by_pk("pairs", value("5"));
    ASSERT_FALSE(shape);
    EXPECT_EQ(shape.error().message, "primary key value shape mismatch");
    std::move(txn).rollback();
}

TEST_F(KitTransactionTest, ConditionReadsOverWrittenAndUnwrittenTables) {
    KitTransaction txn = db_->begin();
    const core::KeyBytes two = core::value_key_bytes(core::Value::int64(2));
    const std::vector<core::QueryCondition> by_key = {core::QueryCondition{core::QueryCondition::Pk{two}}};
    auto engine_road = txn.rows_where("users", by_key);
    ASSERT_TRUE(engine_road) << engine_road.error().text();
    EXPECT_EQ(shown(*engine_road), (std::vector<std::string>{R"({"id":2,"name":"bob"})"}));

    txn.append_staged_write(staged::Update{"users", "i:2", object(R"({"id":2,"name":"bea"})"), 2});
    auto overlay_road = txn.rows_where("users", by_key);
    ASSERT_TRUE(overlay_road) << overlay_road.error().text();
    EXPECT_EQ(shown(*overlay_road), (std::vector<std::string>{R"({"id":2,"name":"bea"})"}));
    std::move(txn).rollback();
}

// Every read of a transaction looks at its begin: a row committed later is
// not found by key either, and writing over it is a conflict at commit.
TEST_F(KitTransactionTest, OneReadPointAndFirstCommitterWins) {
    KitTransaction early = db_->begin();
    commit_rows(*db_, "users", {R"({"id": 5, "name": "late"})"});
    EXPECT_EQ(by_pk(early, "users", "5"), std::nullopt);
    EXPECT_EQ(rows(early, "users").size(), 2u);

    KitTransaction first = db_->begin();
    KitTransaction second = db_->begin();
    ASSERT_TRUE(first.stage_insert_row("users", object(R"({"id": 6, "name": "one"})")));
    ASSERT_TRUE(second.stage_insert_row("users", object(R"({"id": 6, "name": "two"})")));
    ASSERT_TRUE(std::move(first).commit());
    auto lost = std::move(second).commit();
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().kind, KitErrorKind::Conflict) << lost.error().text();
    std::move(early).rollback();

    KitTransaction after = db_->begin();
    EXPECT_EQ(by_pk(after, "users", "6"), R"({"id":6,"name":"one"})");
    std::move(after).rollback();
}

// A key lookup answers as of the transaction's read point while later
// commits delete, re-insert and update rows of the same keys, whether the
// versions sit in memory or in flushed runs: the key index names the newest
// owner of a key, which an earlier read point may not see.
TEST_F(KitTransactionTest, KeyLookupsAtEarlierReadPoints) {
    for (const bool flushed : {false, true}) {
        SCOPED_TRACE(flushed ? "flushed" : "in memory");
        KitTransaction before = db_->begin();
        KitTransaction deleter = db_->begin();
        ASSERT_TRUE(deleter.delete_row("users", value("2")));
        ASSERT_TRUE(std::move(deleter).commit());
        if (flushed) ASSERT_TRUE(db_->flush());
        KitTransaction between = db_->begin();
        KitTransaction writer = db_->begin();
        ASSERT_TRUE(writer.insert("users", object(R"({"id": 2, "name": "bea"})")));
        ASSERT_TRUE(writer.update("users", value("1"), object(R"({"name": "amy"})")));
        ASSERT_TRUE(std::move(writer).commit());
        if (flushed) ASSERT_TRUE(db_->flush());
        KitTransaction after = db_->begin();

        EXPECT_EQ(by_pk(before, "users", "2"), R"({"id":2,"name":"bob"})");
        EXPECT_EQ(by_pk(before, "users", "1"), R"({"id":1,"name":"ann"})");
        EXPECT_EQ(by_pk(between, "users", "2"), std::nullopt);
        EXPECT_EQ(by_pk(between, "users", "1"), R"({"id":1,"name":"ann"})");
        EXPECT_EQ(by_pk(after, "users", "2"), R"({"id":2,"name":"bea"})");
        EXPECT_EQ(by_pk(after, "users", "1"), R"({"id":1,"name":"amy"})");
        EXPECT_EQ(by_pk(after, "users", "3"), std::nullopt);
        std::move(before).rollback();
        std::move(between).rollback();
        std::move(after).rollback();

        // Back to the fixture's rows for the next round.
        KitTransaction reset = db_->begin();
        ASSERT_TRUE(reset.update("users", value("1"), object(R"({"name": "ann"})")));
        ASSERT_TRUE(reset.update("users", value("2"), object(R"({"name": "bob"})")));
        ASSERT_TRUE(std::move(reset).commit());
    }
}

TEST_F(KitTransactionTest, CommitAndRollback) {
    KitTransaction dropped = db_->begin();
    ASSERT_TRUE(dropped.stage_insert_row("users", object(R"({"id": 7, "name": "gone"})")));
    EXPECT_EQ(by_pk(dropped, "users", "7"), R"({"id":7,"name":"gone"})");
    std::move(dropped).rollback();

    KitTransaction kept = db_->begin();
    ASSERT_TRUE(kept.stage_insert_row("users", object(R"({"id": 8, "name": "kept"})")));
    ASSERT_TRUE(kept.stage_insert_row("pairs", object(R"({"a": 1, "b": "q", "v": 1})")));
    ASSERT_TRUE(std::move(kept).commit());

    KitTransaction empty = db_->begin();
    EXPECT_TRUE(std::move(empty).commit());

    db_.reset();
    auto reopened = KitDatabase::open(db_path());
    ASSERT_TRUE(reopened) << reopened.error().text();
    KitTransaction txn = (*reopened)->begin();
    EXPECT_EQ(by_pk(txn, "users", "7"), std::nullopt);
    EXPECT_EQ(by_pk(txn, "users", "8"), R"({"id":8,"name":"kept"})");
    EXPECT_EQ(by_pk(txn, "pairs", R"({"a": 1, "b": "q"})"), R"({"a":1,"b":"q","v":1})");
    std::move(txn).rollback();
}

// A row's cells are each column's member converted by json_to_cell_value
// (a missing member as null), in column order whatever the members' order;
// the first refused member fails the row with its refusal. The cells a row
// before filled, refilled for the next, hold the same values: each cell
// changes its kind from row to row here.
TEST(KitRowCellsTest, EachColumnConvertedInColumnOrder) {
    const Table table = testing::table(
        1, "t",
        {testing::column(1, "i"), testing::column(4, "f", StorageType::Float64),
         testing::column(2, "s", StorageType::Text), testing::column(9, "b", StorageType::Bytes),
         testing::column(3, "e", StorageType::Embedding), testing::column(5, "j", StorageType::Json)});
    const std::vector<std::string> rows = {
        R"({"i": 7, "f": 2, "s": "x", "b": [1, 2], "e": [0.5], "j": {"a": [1]}})",
        R"({"j": true, "e": [], "b": "raw", "s": null, "f": 1.5, "i": -9223372036854775808})",
        R"({"s": "only", "other": 1})",
        R"({"i": 18446744073709551615, "f": -3, "b": {"k": 1}, "j": "t", "e": null})",
        R"({"i": 3, "f": 4, "s": "again", "j": 2.5})",
    };
    std::vector<core::Cell> refilled;
    for (const std::string& text : rows) {
        const json::JsonObject row = object(text);
        auto cells = row_to_cells(table, row);
        ASSERT_TRUE(cells) << text << ": " << cells.error().text();
        ASSERT_EQ(cells->size(), table.columns.size()) << text;
        ASSERT_TRUE(row_cells_into(table, row, false, refilled)) << text;
        ASSERT_EQ(refilled.size(), table.columns.size()) << text;
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            const Column& column = table.columns[i];
            const json::JsonValue* member = row.find(column.name);
            auto expected = json_to_cell_value(member ? *member : json::JsonValue(nullptr), column.storage_type);
            ASSERT_TRUE(expected) << text;
            EXPECT_EQ((*cells)[i].column_id, column.id) << text;
            EXPECT_EQ((*cells)[i].value, *expected) << text << " " << column.name;
            EXPECT_EQ(refilled[i].column_id, column.id) << text;
            EXPECT_EQ(refilled[i].value, *expected) << text << " refilled " << column.name;
        }
    }
    auto refused = row_to_cells(table, object(R"({"i": 1, "b": [1, "a"], "e": [null]})"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, KitErrorKind::Validation);
    EXPECT_EQ(refused.error().message, "bytes array expected");
}

// A row whose first members are the table's columns in order, each a
// plain value of its column's kind, is checked in the walk that makes its
// cells: the row check would then fill and refuse nothing and find the
// row in column order, and its cells are those row_cells_into makes. Any
// other row is left to the check. One cells vector serves every row, as in
// a batch: each row finds the cells the one before left, whatever it was.
TEST(KitRowCellsTest, PlainRowsCheckedInTheWalkThatMakesTheirCells) {
    Column bounded = testing::column(6, "m");
    bounded.min = 0;
    Column short_text = testing::column(7, "t", StorageType::Text);
    short_text.max_length = 8;
    const Table table = testing::table(
        1, "t",
        {testing::column(1, "i"), testing::column(4, "f", StorageType::Float64),
         testing::column(2, "s", StorageType::Text), testing::column(3, "b", StorageType::Bool)});
    const Table guarded = testing::table(2, "g", {testing::column(1, "i"), bounded, short_text});
    const Table keyed = testing::table(3, "u", {testing::column(1, "i"), testing::column(2, "u", StorageType::Uuid)});
    const std::vector<std::tuple<const Table*, std::string, bool>> cases = {
        {&table, R"({"i": 7, "f": 2, "s": "x", "b": true})", true},
        {&table, R"({"i": -9223372036854775808, "f": -0.5, "s": "", "b": false, "extra": [1]})", true},
        {&table, R"({"i": 9223372036854775807, "f": 1e300, "s": "0123456789abcdef0", "b": true})", true},
        {&table, R"({"f": 1.5, "i": 1, "s": "a", "b": false})", false},
        {&table, R"({"i": 1, "f": 1, "s": "a"})", false},
        {&table, R"({"i": 1, "f": 1, "s": "a", "x": true})", false},
        {&table, R"({"i": null, "f": 1, "s": "a", "b": true})", false},
        {&table, R"({"i": 18446744073709551615, "f": 1, "s": "a", "b": true})", false},
        {&table, R"({"i": 1.0, "f": 1, "s": "a", "b": true})", false},
        {&table, R"({"i": 1, "f": "1", "s": "a", "b": true})", false},
        {&table, R"({"i": 1, "f": 1, "s": 5, "b": true})", false},
        {&table, R"({"i": 1, "f": 1, "s": "a", "b": 1})", false},
        {&table, R"({"i": 1, "f": 1, "s": ["a"], "b": true})", false},
        {&guarded, R"({"i": 1, "m": 5, "t": "short"})", false},
        {&guarded, R"({"i": 1, "m": -5, "t": "short"})", false},
        {&keyed, R"({"i": 1, "u": "00112233-4455-6677-8899-aabbccddeeff"})", false},
        {&table, R"({"i": 3, "f": 4, "s": "again", "b": false})", true},
    };
    std::vector<core::Cell> cells;
    for (const auto& [of, text, plain] : cases) {
        const Table& t = *of;
        const json::JsonObject row = object(text);
        EXPECT_EQ(plain_row_cells_into(t, row, cells), plain) << text;
        if (!plain) continue;
        json::JsonObject checked = row;
        bool in_column_order = false;
        EXPECT_EQ(t.fill_and_validate_row(checked, in_column_order), std::nullopt) << text;
        EXPECT_TRUE(in_column_order) << text;
        EXPECT_EQ(checked, row) << text;
        std::vector<core::Cell> made;
        ASSERT_TRUE(row_cells_into(t, row, true, made)) << text;
        ASSERT_EQ(cells.size(), made.size()) << text;
        for (std::size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(cells[i].column_id, made[i].column_id) << text;
            EXPECT_EQ(cells[i].value, made[i].value) << text << " " << t.columns[i].name;
        }
    }
}

TEST(KitRowKeyTest, PrimaryKeyStrings) {
    Table table = testing::table(1, "t", {testing::column(1, "tenant"), testing::column(2, "code", StorageType::Text)});
    table.primary_key = {"tenant", "code"};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"tenant": 7, "code": "a:b"})", R"(i:7:s:a\:b)"},
        {R"({"tenant": 1.5, "code": null})", "i:0:n:null"},
        {R"({"code": true})", "n:null:s:true"},
        {R"({"tenant": -3, "code": {"x": 1}})", R"(i:-3:s:{"x"\:1})"},
    };
    for (const auto& [row, key] : cases) EXPECT_EQ(encode_row_pk(table, object(row)), key) << row;
    // The number given with a key string is the one the overlay would parse
    // back out of it, for one key column of each kind and for two.
    Table one = testing::table(2, "u", {testing::column(1, "id"), testing::column(2, "code", StorageType::Text)});
    const std::vector<std::pair<std::vector<std::string>, std::string>> counted = {
        {{"id"}, R"({"id": 7})"},     {{"id"}, R"({"id": -9223372036854775808})"},
        {{"id"}, R"({"id": 1.5})"},   {{"id"}, R"({"id": 18446744073709551615})"},
        {{"id"}, R"({"id": null})"},  {{"id"}, R"({"code": "x"})"},
        {{"code"}, R"({"code": "5"})"}, {{"id", "code"}, R"({"id": 7, "code": "a"})"},
    };
    for (const auto& [key, row] : counted) {
        one.primary_key = key;
        KeyText given = encode_row_key(one, object(row));
        const std::optional<std::int64_t> counter = given.counter();
        const std::string pk = std::move(given).take();
        EXPECT_EQ(pk, encode_row_pk(one, object(row))) << row;
        EXPECT_EQ(counter, KeyPositions::counter_of(pk)) << row;
    }
    // An integer key column's string and number, whatever the member order
    // and whatever the value given for it.
    one.primary_key = {"id"};
    const std::vector<std::tuple<std::string, std::string, std::optional<std::int64_t>>> integer_keys = {
        {R"({"id": 7, "code": "a"})", "i:7", 7},   {R"({"code": "a", "id": -3})", "i:-3", -3},
        {R"({"id": "7"})", "i:0", 0},              {R"({"id": 2.5})", "i:0", 0},
        {R"({"id": null})", "n:null", std::nullopt}, {R"({"code": "a"})", "n:null", std::nullopt},
    };
    for (const auto& [row, pk, number] : integer_keys) {
        KeyText given = encode_row_key(one, object(row));
        EXPECT_EQ(given.counter(), number) << row;
        EXPECT_EQ(given.text(), pk) << row;
    }
    EXPECT_TRUE(same_pk(table, object(R"({"tenant": 1, "code": "a", "x": 1})"), object(R"({"tenant": 1, "code": "a"})")));
    EXPECT_FALSE(same_pk(table, object(R"({"tenant": 1, "code": "a"})"), object(R"({"tenant": 1.0, "code": "a"})")));
}

}  // namespace
}  // namespace rerazuder::kit
