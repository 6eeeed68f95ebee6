/*
 * Runs filtered updates and deletes against a kit database and checks the rows handed back, the
 * rows stored afterwards and the exact text of refusals. The fixture commits three users before
 * each test, and the tests stage further writes on top of them. Stored rows are read through a
 * fresh transaction, so staged changes can't pass for committed ones. The last test sends the same
 * key changes through plain update, filtered update and upsert and expects one outcome from all
 * three.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "kit/src/db/internal_tables.h"
#include "kit/tests/kit_write_schema.h"
#include "kit/tests/query/query_test_support.h"

namespace rerazuder::kit {
namespace {

using testing::expr;
using testing::object;
using testing::shown;
namespace json = platform::json;

// Rows are joined in result order with no separator, so comparing with one literal checks order
// and returned columns as well as values.
std::string joined(const std::vector<json::JsonObject>& rows) {
    std::string out;
    for (const json::JsonObject& row : rows) out += json::to_json_string(json::JsonValue(row));
    return out;
}

class KitFilteredWriteTest : public testing::KitDatabaseFixture {
protected:
    // Scores 10, 20 and 30 let a filter split these rows, and the emails fill the unique column. A
    // failed ASSERT here makes gtest skip the test body, so tests can use db_ unchecked.
    void SetUp() override {
        db_ = create_db(testing::write_schema());
        ASSERT_TRUE(db_);
        KitTransaction txn = db_->begin();
        for (const char* row : {R"({"id": 1, "email": "a", "score": 10})", R"({"id": 2, "email": "b", "score": 20})",
                                R"({"id": 3, "email": "c", "score": 30})"}) {
            ASSERT_TRUE(txn.insert("users", object(row)));
        }
        ASSERT_TRUE(std::move(txn).commit());
    }

    // Call this once the writing transaction has ended. A failed read is reported with EXPECT,
    // because gtest's ASSERT can't be used in a function that returns a value, and yields an empty
    // list. Callers expecting several rows sort them first.
    std::vector<std::string> committed(std::string_view table) {
        KitTransaction txn = db_->begin();
        auto read = txn.table_rows(table);
        std::move(txn).rollback();
        EXPECT_TRUE(read);
        return read ? shown(*read) : std::vector<std::string>{};
    }

    std::shared_ptr<KitDatabase> db_;
};

// Rows the transaction inserted itself are selected like stored ones and
// written through the single-row put and delete: an updated one commits
// with its new values, a deleted one does not commit at all.
TEST_F(KitFilteredWriteTest, StagedAndStoredRowsAlike) {
    KitTransaction txn = db_->begin();
    ASSERT_TRUE(txn.insert("users", object(R"({"id": 4, "email": "d", "score": 40})")));
    ASSERT_TRUE(txn.insert("users", object(R"({"id": 5, "email": "e", "score": 50})")));
    // Stored users 2 and 3 pass with 20 and 30, user 1 with 10 doesn't, and both staged rows pass
    // with 40 and 50.
    const Expr above_15 = expr(R"({"gt": [{"column": "score"}, {"literal": {"int": 15}}]})");
    // The patch also names ghost, which is not among the columns of the stored rows; the update
    // must succeed all the same and leave no trace of it.
    auto updated = txn.update_where("users", above_15, object(R"({"name": "big", "ghost": 1})"), {"id", "name"});
    ASSERT_TRUE(updated) << updated.error().text();
    EXPECT_EQ(joined(*updated),
              R"({"id":2,"name":"big"}{"id":3,"name":"big"}{"id":4,"name":"big"}{"id":5,"name":"big"})");
    const Expr odd_big = expr(R"({"or": [{"eq": [{"column": "id"}, {"literal": {"int": 3}}]},
                                         {"eq": [{"column": "id"}, {"literal": {"int": 5}}]}]})");
    // Id 3 is a stored row and id 5 a staged one. Both come back with the values they had before
    // the delete.
    auto deleted = txn.delete_where("users", odd_big, {"id", "score"});
    ASSERT_TRUE(deleted) << deleted.error().text();
    EXPECT_EQ(joined(*deleted), R"({"id":3,"score":30}{"id":5,"score":50})");
    auto none = txn.delete_where("users", expr(R"({"eq": [{"column": "id"}, {"literal": {"int": 99}}]})"), {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    ASSERT_TRUE(std::move(txn).commit());
    std::vector<std::string> stored = committed("users");
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{R"({"id":1,"email":"a","name":null,"score":10})",
                                                            R"({"id":2,"email":"b","name":"big","score":20})",
                                                            R"({"id":4,"email":"d","name":"big","score":40})"}));
    // The deleted rows' unique keys went with them.
    KitTransaction later = db_->begin();
    // Email c belonged to stored user 3 and e to staged user 5; a key left behind by either would
    // make its insert here a duplicate.
    EXPECT_TRUE(later.insert("users", object(R"({"id": 6, "email": "c"})")));
    EXPECT_TRUE(later.insert("users", object(R"({"id": 7, "email": "e"})")));
    std::move(later).rollback();
}

TEST_F(KitFilteredWriteTest, RulesHoldRowByRow) {
    {
        KitTransaction txn = db_->begin();
        // No filter selects every user. Nobody holds the email "same" beforehand, so the clash
        // arises within the call: the first row takes it and the second is refused.
        auto clash = txn.update_where("users", std::nullopt, object(R"({"email": "same"})"), {});
        ASSERT_FALSE(clash);
        EXPECT_EQ(clash.error().text(), "duplicate key: unique constraint u_email on users");
        std::move(txn).rollback();
    }
    {
        KitTransaction txn = db_->begin();
        // The order is only staged, yet it must already block the delete of user 2.
        ASSERT_TRUE(txn.insert("orders", object(R"({"id": 1, "user_id": 2})")));
        auto refused = txn.delete_where("users", std::nullopt, {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "restrict violation: delete restricted by orders.fk_user");
        std::move(txn).rollback();
    }
    {
        KitTransaction txn = db_->begin();
        ASSERT_TRUE(txn.truncate("stamped"));
        auto after = txn.update_where("stamped", std::nullopt, object(R"({"note": "x"})"), {});
        ASSERT_TRUE(after);
        EXPECT_TRUE(after->empty());
        std::move(txn).rollback();
    }
}

// A table referring to itself: rows the first row's cascade removed are not
// deleted twice.
TEST_F(KitFilteredWriteTest, DeleteWhereOverASelfCascade) {
    KitTransaction fill = db_->begin();
    for (const char* row : {R"({"id": 1})", R"({"id": 2, "parent_id": 1})", R"({"id": 3, "parent_id": 2})"}) {
        ASSERT_TRUE(fill.insert("nodes", object(row)));
    }
    ASSERT_TRUE(std::move(fill).commit());
    KitTransaction txn = db_->begin();
    // The nodes form a chain, 1 above 2 above 3, so deleting node 1 removes the others before
    // their own turn. All three were selected, so each is still handed back once.
    auto deleted = txn.delete_where("nodes", std::nullopt, {"id"});
    ASSERT_TRUE(deleted) << deleted.error().text();
    EXPECT_EQ(joined(*deleted), R"({"id":1}{"id":2}{"id":3})");
    auto committed_ok = std::move(txn).commit();
    ASSERT_TRUE(committed_ok) << committed_ok.error().text();
    EXPECT_TRUE(committed("nodes").empty());
}

// A key change takes the same rules whichever write makes it: refused while
// a row refers to the old key, refused onto a key another row holds, and
// otherwise the row moves (the old key is gone, its unique keys go along).
// Each road has rows of its own: ids base+1..base+3, order 1 refers to base+3.
TEST_F(KitFilteredWriteTest, AKeyChangeTakesTheSameRulesOnEveryRoad) {
    // The numbers are offsets from the road's base, not ids. Cases run in order over the same
    // rows: the two refusals must leave everything in place for the third, the only one that
    // commits. In outcome, %2 is replaced by the id at offset 2.
    struct Case {
        int from;
        int to;
        std::string outcome;
        std::vector<int> ids_after;  // the road's users, each keeping its email
    };
    const std::vector<Case> cases = {
        {3, 8, "restrict violation: primary key change restricted by orders.fk_user", {1, 2, 3}},
        {1, 2, "duplicate key: primary key id=%2 on users", {1, 2, 3}},
        {1, 7, "ok", {2, 3, 7}},
    };
    const std::vector<std::string> roads = {"update", "update_where", "upsert"};
    for (std::size_t r = 0; r < roads.size(); ++r) {
        const std::string& road = roads[r];
        // Bases 10, 20 and 30 keep the roads apart from each other and from the fixture's users 1
        // to 3. For "update" the users are 11, 12 and 13, and order 11 refers to 13.
        const int base = 10 * static_cast<int>(r + 1);
        auto id = [&](int n) { return std::to_string(base + n); };
        // Offset 7 is where user 1 ends up, still with its old email, so email(7) equals email(1),
        // such as "update-1".
        auto email = [&](int n) { return road + "-" + std::to_string(n == 7 ? 1 : n); };
        {
            KitTransaction fill = db_->begin();
            for (int n : {1, 2, 3}) {
                ASSERT_TRUE(fill.insert("users", object(R"({"id": )" + id(n) + R"(, "email": ")" + email(n) + R"("})")));
            }
            ASSERT_TRUE(fill.insert("orders", object(R"({"id": )" + id(1) + R"(, "user_id": )" + id(3) + "}")));
            ASSERT_TRUE(std::move(fill).commit());
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(road + " " + id(c.from) + " -> " + id(c.to));
            const json::JsonObject patch = object(R"({"id": )" + id(c.to) + "}");
            KitTransaction txn = db_->begin();
            KitResult<void> done;
            if (road == "update") {
                done = txn.update("users", json::JsonValue(base + c.from), patch).transform([](auto&&) {});
            } else if (road == "update_where") {
                const Expr key_is = expr(R"({"eq": [{"column": "id"}, {"literal": {"int": )" + id(c.from) + "}}]}");
                done = txn.update_where("users", key_is, patch, {}).transform([](auto&&) {});
            } else {
                const json::JsonObject row = object(R"({"id": )" + id(c.from) + "}");
                // A row with the old id exists, so the upsert takes its conflict path and applies
                // the patch, whose new id makes it a key change.
                done = txn.upsert("users", row, OnConflict{true, patch}, {}).transform([](auto&&) {});
            }
            std::string want = c.outcome;
            if (const auto at = want.find("%2"); at != std::string::npos) want.replace(at, 2, id(2));
            EXPECT_EQ(done ? std::string("ok") : done.error().text(), want);
            if (done) {
                ASSERT_TRUE(std::move(txn).commit());
            } else {
                std::move(txn).rollback();
            }
            std::vector<std::string> stored;
            for (const std::string& row : committed("users")) {
                // Leaves out the fixture's users and those of other roads. The dash ends the
                // road's name, so "update" can't also match "update_where".
                if (row.find(R"("email":")" + road + "-") != std::string::npos) stored.push_back(row);
            }
            std::sort(stored.begin(), stored.end());
            std::vector<std::string> expected;
            for (int n : c.ids_after) {
                expected.push_back(R"({"id":)" + id(n) + R"(,"email":")" + email(n) + R"(","name":null,"score":null})");
            }
            EXPECT_EQ(stored, expected);
        }
        // The moved row's unique key went with it; its old key is free.
        KitTransaction later = db_->begin();
        // On the first road id 19 is unused and "update-1" now belongs to user 17, so only the
        // email can be refused. Inserting id 11 afterwards must then work.
        auto taken = later.insert("users", object(R"({"id": )" + id(9) + R"(, "email": ")" + email(1) + R"("})"));
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error().text(), "duplicate key: unique constraint u_email on users");
        EXPECT_TRUE(later.insert("users", object(R"({"id": )" + id(1) + "}")));
        std::move(later).rollback();
    }
}

}  // namespace
}  // namespace rerazuder::kit
