#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "core/include/transaction/core_transaction.h"
#include "core/include/transaction/staged_insert_pack.h"
#include "core/include/transaction/staged_row_values.h"
#include "kit/src/db/engine_table_access.h"
#include "kit/src/db/internal_tables.h"
#include "kit/src/db/maintenance.h"
#include "kit/tests/kit_write_schema.h"
#include "kit/tests/query/query_test_support.h"

namespace rerazuder::kit {
namespace {

using testing::object;
using testing::shown;
using testing::value;
namespace json = platform::json;

std::string text_of(const json::JsonObject& row) { return json::to_json_string(json::JsonValue(row)); }

template <class T>
std::string error_text(const KitResult<T>& result) {
    return result ? std::string("(succeeded)") : result.error().text();
}

class KitWriteTest : public testing::KitDatabaseFixture {
protected:
    void SetUp() override {
        db_ = create_db(testing::write_schema());
        ASSERT_TRUE(db_);
    }

    void insert_all(KitTransaction& txn, std::string_view table, const std::vector<std::string>& rows) {
        for (const std::string& row : rows) {
            auto inserted = txn.insert(table, object(row));
            ASSERT_TRUE(inserted) << row << ": " << inserted.error().text();
        }
    }

    void commit_inserts(std::string_view table, const std::vector<std::string>& rows) {
        KitTransaction txn = db_->begin();
        insert_all(txn, table, rows);
        auto committed = std::move(txn).commit();
        ASSERT_TRUE(committed) << committed.error().text();
    }

    std::vector<std::string> rows(KitTransaction& txn, std::string_view table) {
        auto read = txn.table_rows(table);
        EXPECT_TRUE(read) << read.error().text();
        return read ? shown(*read) : std::vector<std::string>{};
    }

    std::vector<std::string> committed(std::string_view table) {
        KitTransaction txn = db_->begin();
        std::vector<std::string> out = rows(txn, table);
        std::move(txn).rollback();
        return out;
    }

    // The commit step of one of two racing transactions: a rollback (noted
    // "-") when its write was refused, else its commit's answer.
    static void end_racer(std::optional<KitTransaction>& txn, char step, bool refused, std::string& outcome) {
        outcome += std::string(outcome.empty() ? "" : " ") + step + ":";
        if (refused) {
            std::move(*txn).rollback();
            outcome += "-";
        } else {
            auto done = std::move(*txn).commit();
            outcome += done ? "ok" : done.error().text();
        }
        txn.reset();
    }

    // Every committed row of an internal table.
    std::vector<core::Row> internal_table_rows(std::string_view table) {
        KitTransaction txn = db_->begin();
        auto at = core::staging_read_point(txn.engine_txn());
        EXPECT_TRUE(at);
        auto read = db_->scan_rows(table, *at);
        EXPECT_TRUE(read) << read.error().text();
        std::move(txn).rollback();
        return read ? std::move(*read) : std::vector<core::Row>{};
    }

    // Rows of an internal table whose text column `column` equals `text`.
    std::size_t internal_rows(std::string_view table, uint16_t column, std::string_view text) {
        const std::vector<core::Row> rows = internal_table_rows(table);
        return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [&](const core::Row& row) {
            return row_text(row, column) == std::string(text);
        }));
    }

    std::shared_ptr<KitDatabase> db_;
};

TEST_F(KitWriteTest, InsertChecksKeysRulesAndParents) {
    KitTransaction txn = db_->begin();
    auto first = txn.insert("users", object(R"({"id": 1, "email": "a@x"})"));
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(text_of(*first), R"({"id":1,"email":"a@x","name":null,"score":null})");

    struct Case {
        std::string table;
        std::string row;
        std::string text;
    };
    const std::vector<Case> refused = {
        {"users", R"({"id": 1})", "duplicate key: primary key id=1 on users"},
        {"users", R"({"id": 2, "email": "a@x"})", "duplicate key: unique constraint u_email on users"},
        {"orders", R"({"id": 1, "user_id": 9})", "foreign key violation: fk_user references users(id)"},
        {"pairs", R"({"a": 1, "b": "x"})", ""},
        {"pairs", R"({"a": 1, "b": "x"})", "duplicate key: primary key a=1, b=x on pairs"},
        {"nope", R"({"id": 1})", "integrity error: table nope not found"},
    };
    for (const Case& c : refused) {
        auto result = txn.insert(c.table, object(c.row));
        if (c.text.empty()) {
            EXPECT_TRUE(result) << c.row << ": " << error_text(result);
        } else {
            EXPECT_EQ(error_text(result), c.text) << c.row;
        }
    }
    auto invalid = txn.insert("users", object(R"({"id": 3, "score": 101})"));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().kind, KitErrorKind::Validation);
    EXPECT_TRUE(invalid.error().message.starts_with(R"(validation error in table "users", column "score")"))
        << invalid.error().text();

    // A parent staged in the same transaction counts; nulls in a unique column never clash.
    EXPECT_TRUE(txn.insert("orders", object(R"({"id": 1, "user_id": 1})")));
    EXPECT_TRUE(txn.insert("users", object(R"({"id": 4})")));
    EXPECT_TRUE(txn.insert("users", object(R"({"id": 5})")));
    auto projected = txn.insert_returning("users", object(R"({"id": 6, "name": "f"})"), {"name", "missing", "name"});
    ASSERT_TRUE(projected);
    EXPECT_EQ(text_of(*projected), R"({"name":"f","missing":null})");
    ASSERT_TRUE(std::move(txn).commit());

    // Committed keys refuse the same way, the unique key through its stored row.
    KitTransaction later = db_->begin();
    EXPECT_EQ(error_text(later.insert("users", object(R"({"id": 1})"))), "duplicate key: primary key id=1 on users");
    EXPECT_EQ(error_text(later.insert("users", object(R"({"id": 7, "email": "a@x"})"))),
              "duplicate key: unique constraint u_email on users");
    EXPECT_EQ(error_text(later.insert("pairs", object(R"({"a": 1, "b": "x"})"))),
              "duplicate key: primary key a=1, b=x on pairs");
    auto batch = later.insert_many("users", {object(R"({"id": 8})"), object(R"({"id": 8})")});
    EXPECT_EQ(error_text(batch), "duplicate key: primary key id=8 on users");
    EXPECT_EQ(rows(later, "users").back(), R"({"id":8,"email":null,"name":null,"score":null})");
    std::move(later).rollback();
}

// A key completed by a default is checked like a given one: the engine's put
// would otherwise replace the stored row of that key.
TEST_F(KitWriteTest, KeyFilledByDefaultIsCheckedForDuplicates) {
    commit_inserts("t", {R"({"v": 1})"});
    KitTransaction txn = db_->begin();
    EXPECT_EQ(error_text(txn.insert("t", object(R"({"v": 2})"))), "duplicate key: primary key i=1 on t");
    EXPECT_EQ(error_text(txn.insert_many("t", {object(R"({"v": 3})")})), "duplicate key: primary key i=1 on t");
    EXPECT_TRUE(txn.insert("t", object(R"({"i": 2, "v": 4})")));
    ASSERT_TRUE(std::move(txn).commit());
    EXPECT_EQ(committed("t"), (std::vector<std::string>{R"({"i":1,"v":1})", R"({"i":2,"v":4})"}));
}

TEST_F(KitWriteTest, RestrictRefusesWithNothingWritten) {
    commit_inserts("users", {R"({"id": 1, "email": "a"})"});
    commit_inserts("orders", {R"({"id": 1, "user_id": 1})", R"({"id": 2, "user_id": 1})"});
    KitTransaction txn = db_->begin();
    EXPECT_EQ(error_text(txn.delete_row("users", value("1"))),
              "restrict violation: delete restricted by orders.fk_user, orders.fk_user");
    EXPECT_TRUE(txn.staged_writes().empty());
    EXPECT_TRUE(txn.engine_txn().writes.empty());
    EXPECT_EQ(error_text(txn.delete_row("users", value("9"))), "integrity error: row not found in users");
    std::move(txn).rollback();
}

TEST_F(KitWriteTest, CascadeOverThreeLevels) {
    commit_inserts("customers", {R"({"id": 1})", R"({"id": 2})"});
    commit_inserts("corders", {R"({"id": 10, "customer_id": 1})", R"({"id": 11, "customer_id": 1})",
                               R"({"id": 12, "customer_id": 2})"});
    commit_inserts("lines", {R"({"id": 100, "order_id": 10})", R"({"id": 101, "order_id": 11})"});
    commit_inserts("notes", {R"({"id": 1000, "line_id": 100})"});
    KitTransaction txn = db_->begin();
    ASSERT_TRUE(txn.delete_row("customers", value("1")));
    std::vector<std::string> order;
    for (const StagedWrite& write : txn.staged_writes()) {
        const auto* deleted = std::get_if<staged::Delete>(&write);
        ASSERT_NE(deleted, nullptr);
        order.push_back(deleted->table + "/" + deleted->key);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"notes/i:1000", "lines/i:100", "corders/i:10", "lines/i:101",
                                               "corders/i:11", "customers/i:1"}));
    EXPECT_TRUE(rows(txn, "notes").empty());
    ASSERT_TRUE(std::move(txn).commit());
    EXPECT_EQ(committed("customers"), (std::vector<std::string>{R"({"id":2})"}));
    EXPECT_EQ(committed("corders"), (std::vector<std::string>{R"({"id":12,"customer_id":2})"}));
    EXPECT_TRUE(committed("lines").empty());
    EXPECT_TRUE(committed("notes").empty());
}

// Rows of the starting table reached by cascade are deleted too, or they
// would refer to a row that is gone.
TEST_F(KitWriteTest, CascadeWithinTheStartingTable) {
    commit_inserts("nodes", {R"({"id": 1})", R"({"id": 2, "parent_id": 1})", R"({"id": 3, "parent_id": 2})",
                             R"({"id": 4})"});
    KitTransaction txn = db_->begin();
    ASSERT_TRUE(txn.delete_row("nodes", value("1")));
    ASSERT_TRUE(std::move(txn).commit());
    EXPECT_EQ(committed("nodes"), (std::vector<std::string>{R"({"id":4,"parent_id":null})"}));
}

// A chain far longer than any stack frame budget plans from a work list.
TEST_F(KitWriteTest, LongCascadeChain) {
    constexpr int kDepth = 1500;
    KitTransaction fill = db_->begin();
    std::vector<json::JsonObject> chain;
    chain.push_back(object(R"({"id": 0})"));
    for (int i = 1; i < kDepth; ++i) {
        chain.push_back(object("{\"id\": " + std::to_string(i) + ", \"parent_id\": " + std::to_string(i - 1) + "}"));
    }
    ASSERT_TRUE(fill.insert_many("nodes", std::move(chain)));
    ASSERT_TRUE(std::move(fill).commit());
    KitTransaction txn = db_->begin();
    auto deleted = txn.delete_row("nodes", value("0"));
    ASSERT_TRUE(deleted) << deleted.error().text();
    EXPECT_EQ(txn.staged_writes().size(), static_cast<std::size_t>(kDepth));
    ASSERT_TRUE(std::move(txn).commit());
    EXPECT_TRUE(committed("nodes").empty());
}

TEST_F(KitWriteTest, SetNullKeepsTheChild) {
    commit_inserts("users", {R"({"id": 2, "email": "b"})"});
    commit_inserts("members", {R"({"id": 5, "user_id": 2})", R"({"id": 6})"});
    KitTransaction txn = db_->begin();
    ASSERT_TRUE(txn.delete_row("users", value("2")));
    ASSERT_TRUE(std::move(txn).commit());
    EXPECT_EQ(committed("members"),
              (std::vector<std::string>{R"({"id":6,"user_id":null})", R"({"id":5,"user_id":null})"}));
    EXPECT_TRUE(committed("users").empty());
    commit_inserts("users", {R"({"id": 3, "email": "b"})"});
}

// A key this transaction claimed and then gave up leaves no key row behind.
TEST_F(KitWriteTest, ReleasedKeysOfTheTransactionDoNotCommit) {
    KitTransaction txn = db_->begin();
    insert_all(txn, "users", {R"({"id": 3, "email": "c"})", R"({"id": 4, "email": "e"})"});
    auto updated = txn.update("users", value("3"), object(R"({"email": "d"})"));
    ASSERT_TRUE(updated) << updated.error().text();
    ASSERT_TRUE(txn.delete_row("users", value("4")));
    ASSERT_TRUE(std::move(txn).commit());
    EXPECT_EQ(committed("users"), (std::vector<std::string>{R"({"id":3,"email":"d","name":null,"score":null})"}));
    EXPECT_EQ(internal_rows(kUniqueKeysTable, 3, "users"), 1u);

    KitTransaction later = db_->begin();
    EXPECT_TRUE(later.insert("users", object(R"({"id": 5, "email": "c"})")));
    EXPECT_TRUE(later.insert("users", object(R"({"id": 6, "email": "e"})")));
    EXPECT_EQ(error_text(later.insert("users", object(R"({"id": 7, "email": "d"})"))),
              "duplicate key: unique constraint u_email on users");
    ASSERT_TRUE(std::move(later).commit());
}

// A deleted row's key rows go with it, whether stored or claimed by the
// deleting transaction: none is left under its owner, and its key is free
// to the next transaction.
TEST_F(KitWriteTest, ADeleteTakesBackTheRowsUniqueKeys) {
    commit_inserts("users", {R"({"id": 1, "email": "a"})", R"({"id": 2, "email": "b"})"});
    struct Case {
        std::vector<std::string> inserts;  // in the deleting transaction, before its delete
        std::string deleted;
        std::vector<std::string> after;  // in the same transaction, after it
        std::size_t key_rows_of_deleted;
        std::vector<std::string> users;
        std::string freed;  // the deleted row's email, free once it commits; empty when retaken
    };
    const std::vector<Case> cases = {
        {{}, "1", {}, 0, {R"({"id":2,"email":"b","name":null,"score":null})"}, "a"},
        {{R"({"id": 3, "email": "c"})"}, "2", {}, 0,
         {R"({"id":1,"email":"a","name":null,"score":null})", R"({"id":3,"email":"c","name":null,"score":null})"}, "b"},
        {{R"({"id": 4, "email": "d"})"}, "4", {R"({"id": 5, "email": "d"})"}, 0,
         {R"({"id":1,"email":"a","name":null,"score":null})", R"({"id":2,"email":"b","name":null,"score":null})",
          R"({"id":5,"email":"d","name":null,"score":null})"}, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        KitTransaction txn = db_->begin();
        insert_all(txn, "users", c.inserts);
        auto deleted = txn.delete_row("users", value(c.deleted));
        ASSERT_TRUE(deleted) << deleted.error().text();
        insert_all(txn, "users", c.after);
        ASSERT_TRUE(std::move(txn).commit());
        std::vector<std::string> users = committed("users");
        std::ranges::sort(users);
        EXPECT_EQ(users, c.users);
        EXPECT_EQ(internal_rows(kUniqueKeysTable, 4, "i:" + c.deleted), c.key_rows_of_deleted);
        EXPECT_EQ(internal_rows(kUniqueKeysTable, 3, "users"), c.users.size());
        if (!c.freed.empty()) {
            KitTransaction reuse = db_->begin();
            auto reused = reuse.insert("users", object(R"({"id": 9, "email": ")" + c.freed + R"("})"));
            EXPECT_TRUE(reused) << reused.error().text();
            std::move(reuse).rollback();
        }
        // Put the table back as it was for the next case.
        KitTransaction reset = db_->begin();
        for (const std::string& row : committed("users")) {
            const json::JsonObject stored = object(row);
            ASSERT_TRUE(reset.delete_row("users", *stored.find("id")));
        }
        insert_all(reset, "users", {R"({"id": 1, "email": "a"})", R"({"id": 2, "email": "b"})"});
        ASSERT_TRUE(std::move(reset).commit());
    }
}

// A unique value freed earlier in a transaction (its row deleted, or moved
// off it by an update) may be taken again later in that transaction, while
// a value a visible row or another row of the transaction holds is still
// refused. The committed key rows are those of the committed rows, one a
// constraint, as a later transaction taking the freed value would leave.
TEST_F(KitWriteTest, AUniqueValueFreedInATransactionCanBeTakenAgainInIt) {
    struct Step {
        char op;  // 'i' insert a row, 'u' update a key with a patch, 'd' delete a key, 't' truncate
        std::string arg;
        std::string patch;
        std::string refused;  // the step's error, if refused
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::vector<std::string> accounts;  // committed, sorted
    };
    const std::string email_taken = "duplicate key: unique constraint u_acct_email on accounts";
    const std::string code_taken = "duplicate key: unique constraint u_acct_code on accounts";
    const std::string row_1 = R"({"id":1,"email":"a","code":"x"})";
    const std::string row_2 = R"({"id":2,"email":"b","code":"y"})";
    const std::vector<Case> cases = {
        {"delete then insert", {{'d', "1", "", ""}, {'i', R"({"id": 3, "email": "a", "code": "x"})", "", ""}},
         {row_2, R"({"id":3,"email":"a","code":"x"})"}},
        {"update freeing then insert",
         {{'u', "1", R"({"email": "c"})", ""}, {'i', R"({"id": 3, "email": "a", "code": "z"})", "", ""}},
         {R"({"id":1,"email":"c","code":"x"})", row_2, R"({"id":3,"email":"a","code":"z"})"}},
        {"delete then two inserts",
         {{'d', "1", "", ""},
          {'i', R"({"id": 3, "email": "a", "code": "x"})", "", ""},
          {'i', R"({"id": 4, "email": "a", "code": "w"})", "", email_taken},
          {'i', R"({"id": 4, "email": "d", "code": "x"})", "", code_taken}},
         {row_2, R"({"id":3,"email":"a","code":"x"})"}},
        {"insert, delete, insert",
         {{'i', R"({"id": 3, "email": "c", "code": "z"})", "", ""},
          {'d', "3", "", ""},
          {'i', R"({"id": 4, "email": "c", "code": "z"})", "", ""}},
         {row_1, row_2, R"({"id":4,"email":"c","code":"z"})"}},
        {"both constraints, values swapped",
         {{'d', "1", "", ""},
          {'d', "2", "", ""},
          {'i', R"({"id": 3, "email": "b", "code": "x"})", "", ""},
          {'i', R"({"id": 4, "email": "a", "code": "y"})", "", ""}},
         {R"({"id":3,"email":"b","code":"x"})", R"({"id":4,"email":"a","code":"y"})"}},
        {"one value freed, the other still held",
         {{'d', "1", "", ""}, {'i', R"({"id": 3, "email": "a", "code": "y"})", "", code_taken}},
         {row_2}},
        {"held by a visible row",
         {{'i', R"({"id": 3, "email": "b", "code": "z"})", "", email_taken},
          {'u', "1", R"({"code": "y"})", code_taken}},
         {row_1, row_2}},
        {"update taking a freed value", {{'d', "1", "", ""}, {'u', "2", R"({"email": "a", "code": "x"})", ""}},
         {R"({"id":2,"email":"a","code":"x"})"}},
        {"update freeing, then update taking",
         {{'u', "1", R"({"code": "q"})", ""}, {'u', "2", R"({"code": "x"})", ""}},
         {R"({"id":1,"email":"a","code":"q"})", R"({"id":2,"email":"b","code":"x"})"}},
        {"the same key deleted and put back",
         {{'d', "1", "", ""}, {'i', R"({"id": 1, "email": "a", "code": "x"})", "", ""}}, {row_1, row_2}},
        {"taken, freed and taken again",
         {{'d', "1", "", ""},
          {'i', R"({"id": 3, "email": "a", "code": "x"})", "", ""},
          {'d', "3", "", ""},
          {'i', R"({"id": 4, "email": "a", "code": "x"})", "", ""}},
         {row_2, R"({"id":4,"email":"a","code":"x"})"}},
        {"truncate then insert",
         {{'t', "", "", ""},
          {'i', R"({"id": 3, "email": "b", "code": "x"})", "", ""},
          {'i', R"({"id": 4, "email": "b", "code": "w"})", "", email_taken}},
         {R"({"id":3,"email":"b","code":"x"})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            KitTransaction reset = db_->begin();
            ASSERT_TRUE(reset.truncate("accounts"));
            ASSERT_TRUE(std::move(reset).commit());
        }
        commit_inserts("accounts", {R"({"id": 1, "email": "a", "code": "x"})", R"({"id": 2, "email": "b", "code": "y"})"});
        KitTransaction txn = db_->begin();
        for (const Step& step : c.steps) {
            SCOPED_TRACE(std::string(1, step.op) + " " + step.arg + " " + step.patch);
            KitResult<void> done;
            if (step.op == 'i') {
                auto inserted = txn.insert("accounts", object(step.arg));
                if (!inserted) done = kit_fail(std::move(inserted.error()));
            } else if (step.op == 'u') {
                auto updated = txn.update("accounts", value(step.arg), object(step.patch));
                if (!updated) done = kit_fail(std::move(updated.error()));
            } else if (step.op == 't') {
                done = txn.truncate("accounts");
            } else {
                done = txn.delete_row("accounts", value(step.arg));
            }
            EXPECT_EQ(done ? std::string() : done.error().text(), step.refused);
        }
        auto done = std::move(txn).commit();
        ASSERT_TRUE(done) << done.error().text();
        std::vector<std::string> accounts = committed("accounts");
        std::ranges::sort(accounts);
        EXPECT_EQ(accounts, c.accounts);
        // (key, constraint, owner key) of every key row of the table.
        std::set<std::tuple<std::string, std::string, std::string>> keys;
        std::set<std::tuple<std::string, std::string, std::string>> expected;
        for (const core::Row& row : internal_table_rows(kUniqueKeysTable)) {
            if (row_text(row, 3) != "accounts") continue;
            const bool fresh =
                keys.emplace(row_text(row, 1).value_or(""), row_text(row, 2).value_or(""), row_text(row, 4).value_or(""))
                    .second;
            EXPECT_TRUE(fresh) << "a key row held twice: " << row_text(row, 1).value_or("");
        }
        for (const std::string& account : accounts) {
            const json::JsonObject row = object(account);
            const std::string owner = "i:" + json::to_json_string(*row.find("id"));
            expected.emplace("uq:1:u_acct_email:s:" + *row.find("email")->as_string(), "u_acct_email", owner);
            expected.emplace("uq:1:u_acct_code:s:" + *row.find("code")->as_string(), "u_acct_code", owner);
        }
        EXPECT_EQ(keys, expected);
    }
}

// Two transactions each freeing a value (the same row deleted) and taking
// it for a new row: one commits, the other conflicts; a transaction taking
// it without freeing it is refused while the stored row holds it.
TEST_F(KitWriteTest, ARowFreeingAndRetakingAValueRacesAnother) {
    commit_inserts("accounts", {R"({"id": 1, "email": "a", "code": "x"})"});
    KitTransaction one = db_->begin();
    KitTransaction two = db_->begin();
    KitTransaction three = db_->begin();
    ASSERT_TRUE(one.delete_row("accounts", value("1")));
    ASSERT_TRUE(one.insert("accounts", object(R"({"id": 2, "email": "a", "code": "x"})")));
    ASSERT_TRUE(two.delete_row("accounts", value("1")));
    ASSERT_TRUE(two.insert("accounts", object(R"({"id": 3, "email": "a", "code": "z"})")));
    EXPECT_EQ(error_text(three.insert("accounts", object(R"({"id": 4, "email": "a", "code": "w"})"))),
              "duplicate key: unique constraint u_acct_email on accounts");
    std::move(three).rollback();
    ASSERT_TRUE(std::move(one).commit());
    auto lost = std::move(two).commit();
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().kind, KitErrorKind::Conflict) << lost.error().text();
    EXPECT_EQ(committed("accounts"), (std::vector<std::string>{R"({"id":2,"email":"a","code":"x"})"}));
    KitTransaction later = db_->begin();
    EXPECT_EQ(error_text(later.insert("accounts", object(R"({"id": 5, "email": "a", "code": "v"})"))),
              "duplicate key: unique constraint u_acct_email on accounts");
    EXPECT_TRUE(later.insert("accounts", object(R"({"id": 5, "email": "e", "code": "z"})")));
    ASSERT_TRUE(std::move(later).commit());
}

// An update's unique keys follow the row's values: a key over a column the
// patch leaves alone stays its claim, one over a column the update writes,
// named or stamped anew, moves to the new value.
TEST_F(KitWriteTest, AnUpdateMovesTheUniqueKeysOfTheColumnsItWrites) {
    commit_inserts("stamped_codes", {R"({"id": 1, "code": "a"})"});
    commit_inserts("stamped_codes", {R"({"id": 2, "code": "b"})"});
    // The key text each constraint holds for row 1.
    auto keys_of_row_1 = [&] {
        std::map<std::string, std::vector<std::string>> keys;
        for (const core::Row& row : internal_table_rows(kUniqueKeysTable)) {
            if (row_text(row, 3) != "stamped_codes" || row_text(row, 4) != "i:1") continue;
            keys[row_text(row, 2).value_or("")].push_back(row_text(row, 1).value_or(""));
        }
        return keys;
    };
    struct Case {
        std::string patch;
        bool code_moves;
        std::string refused;  // the update's error, if refused
    };
    const std::vector<Case> cases = {
        {R"({"note": "x"})", false, ""},
        {R"({"code": "a"})", false, ""},
        {R"({"code": "c"})", true, ""},
        {R"({"code": "b"})", false, "duplicate key: unique constraint u_code on stamped_codes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch);
        const auto before = keys_of_row_1();
        ASSERT_EQ(before.size(), 2u);
        ASSERT_EQ(before.at("u_stamp").size(), 1u);
        ASSERT_EQ(before.at("u_code").size(), 1u);
        KitTransaction txn = db_->begin();
        auto updated = txn.update("stamped_codes", value("1"), object(c.patch));
        if (!c.refused.empty()) {
            ASSERT_FALSE(updated);
            EXPECT_EQ(updated.error().text(), c.refused);
            std::move(txn).rollback();
            EXPECT_EQ(keys_of_row_1(), before);
            continue;
        }
        ASSERT_TRUE(updated) << updated.error().text();
        ASSERT_TRUE(std::move(txn).commit());
        const auto after = keys_of_row_1();
        ASSERT_EQ(after.size(), 2u);
        ASSERT_EQ(after.at("u_stamp").size(), 1u);
        ASSERT_EQ(after.at("u_code").size(), 1u);
        // Every update stamps the row again, whatever it names.
        EXPECT_NE(after.at("u_stamp"), before.at("u_stamp"));
        EXPECT_EQ(after.at("u_code") != before.at("u_code"), c.code_moves);
    }
}

TEST_F(KitWriteTest, UpdateRules) {
    commit_inserts("users", {R"({"id": 1, "email": "a"})", R"({"id": 2, "email": "b"})"});
    commit_inserts("orders", {R"({"id": 1, "user_id": 1})"});
    commit_inserts("stamped", {R"({"id": 1, "note": "n"})"});
    KitTransaction txn = db_->begin();
    struct Case {
        std::string table;
        std::string key;
        std::string patch;
        std::string text;
    };
    const std::vector<Case> refused = {
        // Simple road (no unique constraint, nothing refers to the table): still checked.
        {"orders", "1", R"({"user_id": 99})", "foreign key violation: fk_user references users(id)"},
        {"stamped", "1", R"({"note": "too long"})", ""},
        {"users", "1", R"({"id": 7})", "restrict violation: primary key change restricted by orders.fk_user"},
        {"users", "2", R"({"id": 1})", "duplicate key: primary key id=1 on users"},
        {"users", "2", R"({"email": "a"})", "duplicate key: unique constraint u_email on users"},
        {"users", "9", R"({"name": "x"})", "integrity error: row not found in users"},
        {"nope", "1", R"({})", "integrity error: table nope not found"},
    };
    for (const Case& c : refused) {
        auto result = txn.update(c.table, value(c.key), object(c.patch));
        ASSERT_FALSE(result) << c.table << " " << c.patch;
        if (c.text.empty()) {
            EXPECT_EQ(result.error().kind, KitErrorKind::Validation) << result.error().text();
        } else {
            EXPECT_EQ(result.error().text(), c.text);
        }
    }
    EXPECT_TRUE(txn.staged_writes().empty());

    auto simple = txn.update("stamped", value("1"), object(R"({"note": "m", "ghost": 1})"));
    ASSERT_TRUE(simple) << simple.error().text();
    EXPECT_FALSE(simple->contains("ghost"));
    EXPECT_EQ(simple->find("touched")->as_string()->size(), 20u);
    // A key change of a row nobody refers to, then a second update from the first's row.
    ASSERT_TRUE(txn.update("users", value("2"), object(R"({"id": 3})")));
    auto again = txn.update("users", value("3"), object(R"({"name": "z"})"));
    ASSERT_TRUE(again) << again.error().text();
    ASSERT_TRUE(std::move(txn).commit());
    EXPECT_EQ(committed("users"), (std::vector<std::string>{R"({"id":1,"email":"a","name":null,"score":null})",
                                                            R"({"id":3,"email":"b","name":"z","score":null})"}));
    // The unique key moved to its new owner.
    EXPECT_EQ(internal_rows(kUniqueKeysTable, 4, "i:3"), 1u);
    EXPECT_EQ(internal_rows(kUniqueKeysTable, 4, "i:2"), 0u);
}

TEST_F(KitWriteTest, CompositeKeyChangeMovesItsClaim) {
    commit_inserts("pairs", {R"({"a": 1, "b": "x"})"});
    KitTransaction txn = db_->begin();
    auto moved = txn.update("pairs", value(R"({"a": 1, "b": "x"})"), object(R"({"b": "y"})"));
    ASSERT_TRUE(moved) << moved.error().text();
    ASSERT_TRUE(std::move(txn).commit());
    KitTransaction later = db_->begin();
    EXPECT_EQ(error_text(later.insert("pairs", object(R"({"a": 1, "b": "y"})"))),
              "duplicate key: primary key a=1, b=y on pairs");
    EXPECT_TRUE(later.insert("pairs", object(R"({"a": 1, "b": "x", "v": 2})")));
    ASSERT_TRUE(std::move(later).commit());
    EXPECT_EQ(committed("pairs").size(), 2u);
}

// A composite key deleted is free to the rest of the transaction, as a
// one-column key is; a key still stored or staged is refused.
TEST_F(KitWriteTest, ACompositeKeyDeletedCanBePutBackInTheSameTransaction) {
    commit_inserts("pairs", {R"({"a": 1, "b": "x"})", R"({"a": 1, "b": "y"})"});
    KitTransaction txn = db_->begin();
    ASSERT_TRUE(txn.delete_row("pairs", value(R"({"a": 1, "b": "x"})")));
    auto back = txn.insert("pairs", object(R"({"a": 1, "b": "x", "v": 2})"));
    EXPECT_TRUE(back) << back.error().text();
    EXPECT_EQ(error_text(txn.insert("pairs", object(R"({"a": 1, "b": "x", "v": 3})"))),
              "duplicate key: primary key a=1, b=x on pairs");
    EXPECT_EQ(error_text(txn.insert("pairs", object(R"({"a": 1, "b": "y"})"))),
              "duplicate key: primary key a=1, b=y on pairs");
    ASSERT_TRUE(std::move(txn).commit());
    std::vector<std::string> pairs = committed("pairs");
    std::ranges::sort(pairs);
    EXPECT_EQ(pairs, (std::vector<std::string>{R"({"a":1,"b":"x","v":2})", R"({"a":1,"b":"y","v":null})"}));
    EXPECT_EQ(internal_rows(kUniqueKeysTable, 3, "pairs"), 2u);
}

// Do update keeps one row on both sides: the existing row with the set over
// it is what is returned, bookkept and stored.
TEST_F(KitWriteTest, UpsertIsOneRowOnBothSides) {
    commit_inserts("users", {R"({"id": 1, "email": "x", "name": "a"})"});
    KitTransaction txn = db_->begin();
    const std::vector<std::string> all = {"id", "email", "name"};
    auto updated = txn.upsert("users", object(R"({"id": 1, "email": "z", "name": "b"})"),
                              OnConflict{true, object(R"({"name": "c", "ghost": 1})")}, all);
    ASSERT_TRUE(updated) << updated.error().text();
    EXPECT_EQ(text_of(*updated), R"({"id":1,"email":"x","name":"c"})");
    auto kept = txn.upsert("users", object(R"({"id": 1, "email": "q"})"), OnConflict{}, {"name"});
    ASSERT_TRUE(kept);
    EXPECT_EQ(text_of(*kept), R"({"name":"c"})");
    auto inserted = txn.upsert("users", object(R"({"id": 2, "email": "w"})"), OnConflict{true, object(R"({})")}, {});
    ASSERT_TRUE(inserted);
    EXPECT_EQ(text_of(*inserted), "{}");
    // The staged row upserted again replaces its own put.
    ASSERT_TRUE(txn.upsert("users", object(R"({"id": 2})"), OnConflict{true, object(R"({"name": "v"})")}, {}));
    EXPECT_EQ(error_text(txn.upsert("users", object(R"({"id": 3, "score": 500})"), OnConflict{}, {})).substr(0, 17),
              "validation error:");
    ASSERT_TRUE(std::move(txn).commit());
    EXPECT_EQ(committed("users"), (std::vector<std::string>{R"({"id":1,"email":"x","name":"c","score":null})",
                                                            R"({"id":2,"email":"w","name":"v","score":null})"}));
    // No stale claim for the incoming row's email.
    commit_inserts("users", {R"({"id": 9, "email": "z"})"});
}

// Generated `now` columns the set leaves out are refreshed in the stored
// row too, not only in the returned one.
TEST_F(KitWriteTest, UpsertRefreshesNowColumnsInTheEngine) {
    commit_inserts("stamped", {R"({"id": 1, "note": "a", "touched": "2000-01-01T00:00:00Z", "seq": 5})"});
    KitTransaction txn = db_->begin();
    auto updated = txn.upsert("stamped", object(R"({"id": 1, "seq": 6})"), OnConflict{true, object(R"({"note": "b"})")},
                              {"touched", "seq"});
    ASSERT_TRUE(updated) << updated.error().text();
    ASSERT_TRUE(std::move(txn).commit());
    const std::vector<std::string> stored = committed("stamped");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().find("2000-01-01"), std::string::npos) << stored.front();
    EXPECT_NE(stored.front().find(R"("note":"b")"), std::string::npos) << stored.front();
    EXPECT_NE(stored.front().find(R"("seq":5)"), std::string::npos) << stored.front();
    EXPECT_EQ(text_of(*updated).find("2000-01-01"), std::string::npos);
}

TEST_F(KitWriteTest, StagedRowsAreUpdatedAndDeletedInPlace) {
    KitTransaction txn = db_->begin();
    insert_all(txn, "users", {R"({"id": 1, "email": "a"})", R"({"id": 2, "email": "b"})"});
    insert_all(txn, "customers", {R"({"id": 5})"});
    ASSERT_TRUE(txn.update("users", value("1"), object(R"({"name": "n"})")));
    ASSERT_TRUE(txn.delete_row("users", value("2")));
    ASSERT_TRUE(txn.delete_row("customers", value("5")));
    ASSERT_TRUE(std::move(txn).commit());
    EXPECT_EQ(committed("users"), (std::vector<std::string>{R"({"id":1,"email":"a","name":"n","score":null})"}));
    EXPECT_TRUE(committed("customers").empty());
    commit_inserts("users", {R"({"id": 3, "email": "b"})"});
}

// A table that never stored a row answers its key checks from the
// transaction's own rows alone; once it stored one, from the stored rows too.
TEST_F(KitWriteTest, KeyChecksOfATableThatNeverStoredARow) {
    const std::string duplicate = "duplicate key: primary key id=1 on customers";
    KitTransaction txn = db_->begin();
    insert_all(txn, "customers", {R"({"id": 1})", R"({"id": 2})"});
    EXPECT_EQ(error_text(txn.insert("customers", object(R"({"id": 1})"))), duplicate);
    ASSERT_TRUE(txn.delete_row("customers", value("1")));
    insert_all(txn, "customers", {R"({"id": 1})"});
    EXPECT_EQ(error_text(txn.insert_many("customers", {object(R"({"id": 3})"), object(R"({"id": 2})")})),
              "duplicate key: primary key id=2 on customers");
    EXPECT_EQ(error_text(txn.insert_many("customers", {object(R"({"id": 4})"), object(R"({"id": 4})")})),
              "duplicate key: primary key id=4 on customers");
    EXPECT_EQ(rows(txn, "customers"),
              (std::vector<std::string>{R"({"id":2})", R"({"id":1})", R"({"id":3})", R"({"id":4})"}));
    std::move(txn).rollback();

    // Rolled back: still no stored row.
    KitTransaction again = db_->begin();
    insert_all(again, "customers", {R"({"id": 1})"});
    ASSERT_TRUE(std::move(again).commit());

    KitTransaction later = db_->begin();
    EXPECT_EQ(error_text(later.insert("customers", object(R"({"id": 1})"))), duplicate);
    EXPECT_EQ(error_text(later.insert_many("customers", {object(R"({"id": 1})")})), duplicate);
    ASSERT_TRUE(later.delete_row("customers", value("1")));
    insert_all(later, "customers", {R"({"id": 1})", R"({"id": 2})"});
    ASSERT_TRUE(std::move(later).commit());
    EXPECT_EQ(committed("customers"), (std::vector<std::string>{R"({"id":1})", R"({"id":2})"}));
}

// A call per row names its table again after the schema was replaced
// under the open transaction: the table is the one the schema holds now.
TEST_F(KitWriteTest, InsertAfterATableRenameFindsTheTablesOfTheNewSchema) {
    KitTransaction txn = db_->begin();
    insert_all(txn, "customers", {R"({"id": 1})"});
    ASSERT_TRUE(rename_table(*db_, "customers", "clients"));
    EXPECT_EQ(error_text(txn.insert("customers", object(R"({"id": 2})"))),
              "integrity error: table customers not found");
    insert_all(txn, "clients", {R"({"id": 3})"});
    EXPECT_EQ(rows(txn, "clients"), (std::vector<std::string>{R"({"id":3})"}));
    std::move(txn).rollback();
}

// A call per row reads the table's defaults and key column as the schema
// stands at the call: a schema replaced between two inserts of one
// transaction (here giving users.name a default), and a call refused in
// between, leave the next insert with the new definition.
TEST_F(KitWriteTest, InsertsAfterASchemaReplacementUseItsDefaults) {
    KitTransaction txn = db_->begin();
    insert_all(txn, "users", {R"({"id": 1})"});
    std::vector<Table> tables = db_->schema().tables();
    for (Table& table : tables) {
        if (table.name != "users") continue;
        for (Column& column : table.columns) {
            if (column.name == "name") column.default_value = ColumnDefault::static_value(json::JsonValue("anon"));
        }
    }
    auto replaced = Schema::from_tables(std::move(tables));
    ASSERT_TRUE(replaced);
    db_->replace_schema(std::move(*replaced));
    auto second = txn.insert("users", object(R"({"id": 2})"));
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(text_of(*second), R"({"id":2,"name":"anon","email":null,"score":null})");
    EXPECT_EQ(error_text(txn.insert("users", object(R"({"id": 2})"))), "duplicate key: primary key id=2 on users");
    auto third = txn.insert("users", object(R"({"id": 3, "score": 7})"));
    ASSERT_TRUE(third) << third.error().text();
    EXPECT_EQ(text_of(*third), R"({"id":3,"score":7,"name":"anon","email":null})");
    EXPECT_EQ(rows(txn, "users"),
              (std::vector<std::string>{R"({"id":1,"email":null,"name":null,"score":null})",
                                        R"({"id":2,"name":"anon","email":null,"score":null})",
                                        R"({"id":3,"score":7,"name":"anon","email":null})"}));
    std::move(txn).rollback();
}

// Rows holding exactly a table's columns in their order read back with the
// names of the schema they were staged under: a replacement between calls
// (a column added, then one renamed) leaves each row with its own member
// names, through insert and insert_many alike, rows out of column order
// between them.
TEST_F(KitWriteTest, StagedRowsKeepTheMemberNamesOfTheSchemaTheyWereStagedUnder) {
    const auto customers_with = [&](std::vector<Column> more) {
        std::vector<Table> tables = db_->schema().tables();
        for (Table& table : tables) {
            if (table.name != "customers") continue;
            table.columns.resize(1);
            for (Column& column : more) table.columns.push_back(std::move(column));
        }
        auto replaced = Schema::from_tables(std::move(tables));
        ASSERT_TRUE(replaced);
        db_->replace_schema(std::move(*replaced));
    };
    const auto insert_many_all = [&](KitTransaction& txn, const std::vector<std::string>& rows) {
        std::vector<json::JsonObject> objects;
        for (const std::string& row : rows) objects.push_back(object(row));
        auto inserted = txn.insert_many("customers", std::move(objects));
        ASSERT_TRUE(inserted) << inserted.error().text();
    };
    // The engine holds customers' column 2 (made as "tag"): an insert names
    // only what the engine holds, whatever name the schema gives it.
    {
        std::vector<Table> tables = db_->schema().tables();
        for (Table& table : tables) {
            if (table.name == "customers") table.columns.push_back(testing::nullable(testing::column(2, "tag", StorageType::Text)));
        }
        auto tagged = Schema::from_tables(std::move(tables));
        ASSERT_TRUE(tagged);
        auto made = KitDatabase::create(dir_.at("tagged"), std::move(*tagged));
        ASSERT_TRUE(made) << made.error().text();
        db_ = *made;
        customers_with({});
    }
    KitTransaction txn = db_->begin();
    insert_all(txn, "customers", {R"({"id": 1})"});
    insert_many_all(txn, {R"({"id": 2})"});
    customers_with({testing::nullable(testing::column(2, "tag", StorageType::Text))});
    insert_all(txn, "customers", {R"({"id": 3, "tag": "a"})", R"({"tag": "b", "id": 4})", R"({"id": 5})"});
    insert_many_all(txn, {R"({"id": 6, "tag": "c"})", R"({"tag": "d", "id": 7})"});
    customers_with({testing::nullable(testing::column(2, "label", StorageType::Text))});
    insert_all(txn, "customers", {R"({"id": 8, "label": "e"})"});
    insert_many_all(txn, {R"({"id": 9, "label": "f"})", R"({"id": 10, "label": "g"})"});
    EXPECT_EQ(rows(txn, "customers"),
              (std::vector<std::string>{R"({"id":1})", R"({"id":2})", R"({"id":3,"tag":"a"})",
                                        R"({"tag":"b","id":4})", R"({"id":5,"tag":null})", R"({"id":6,"tag":"c"})",
                                        R"({"tag":"d","id":7})", R"({"id":8,"label":"e"})",
                                        R"({"id":9,"label":"f"})", R"({"id":10,"label":"g"})"}));
    std::move(txn).rollback();
}

// Writes into two tables interleaved, by calls per row and batches, a
// delete between them: the log records each write with its own table in
// staging order, and each table's rows are its own.
TEST_F(KitWriteTest, InterleavedWritesOfTwoTablesAreLoggedWithTheirTables) {
    KitTransaction txn = db_->begin();
    insert_all(txn, "customers", {R"({"id": 1})"});
    insert_all(txn, "users", {R"({"id": 1})"});
    insert_all(txn, "customers", {R"({"id": 2})"});
    ASSERT_TRUE(txn.insert_many("customers", {object(R"({"id": 3})"), object(R"({"id": 4})")}));
    ASSERT_TRUE(txn.delete_row("customers", value("2")));
    insert_all(txn, "customers", {R"({"id": 5})"});
    ASSERT_TRUE(txn.insert_many("users", {object(R"({"id": 2})")}));
    insert_all(txn, "users", {R"({"id": 3})"});
    std::vector<std::string> log;
    for (const StagedWrite& write : txn.staged_writes()) {
        log.push_back((std::holds_alternative<staged::Insert>(write) ? "insert " : "other ") + staged_table(write));
    }
    EXPECT_EQ(log, (std::vector<std::string>{"insert customers", "insert users", "insert customers",
                                             "insert customers", "insert customers", "other customers",
                                             "insert customers", "insert users", "insert users"}));
    EXPECT_EQ(rows(txn, "customers"),
              (std::vector<std::string>{R"({"id":1})", R"({"id":3})", R"({"id":4})", R"({"id":5})"}));
    EXPECT_EQ(rows(txn, "users"), (std::vector<std::string>{R"({"id":1,"email":null,"name":null,"score":null})",
                                                            R"({"id":2,"email":null,"name":null,"score":null})",
                                                            R"({"id":3,"email":null,"name":null,"score":null})"}));
    std::move(txn).rollback();
}

// Key checks against a table holding more rows than the batch, one row and
// a batch alike: each key is judged as of the transaction's read point,
// whatever commits after it delete, re-key or insert, and rows the
// transaction deleted free their keys.
TEST_F(KitWriteTest, KeyChecksAgainstStoredRowsAtTheReadPoint) {
    using Step = std::function<void(KitTransaction&)>;
    struct Case {
        std::string name;
        Step before;  // committed before the checking transaction begins
        Step within;  // staged by the checking transaction itself
        Step after;   // committed after its read point
        std::vector<int> taken;
        std::vector<int> free;
    };
    auto commit = [&](const Step& step) {
        if (!step) return;
        KitTransaction other = db_->begin();
        step(other);
        auto done = std::move(other).commit();
        ASSERT_TRUE(done) << done.error().text();
    };
    auto deletes = [](std::string key) {
        return [key](KitTransaction& txn) { ASSERT_TRUE(txn.delete_row("t", value(key))); };
    };
    auto inserts = [](std::string row) {
        return [row](KitTransaction& txn) { ASSERT_TRUE(txn.insert("t", object(row))); };
    };
    auto truncates = [](KitTransaction& txn) { ASSERT_TRUE(txn.truncate("t")); };
    const std::vector<Case> cases = {
        {"stored", {}, {}, {}, {1, 6}, {7, 0}},
        {"deleted within", {}, deletes("2"), {}, {1}, {2}},
        {"deleted after", {}, {}, deletes("2"), {2}, {7}},
        {"inserted after", {}, {}, inserts(R"({"i": 9})"), {3}, {9}},
        {"re-keyed after", {},  {},
         [](KitTransaction& txn) { ASSERT_TRUE(txn.update("t", value("3"), object(R"({"i": 30})"))); },
         {3}, {30}},
        // A truncate empties the table for earlier read points too.
        {"truncated after", {}, {}, truncates, {}, {1, 6}},
        {"truncated before", truncates, {}, {}, {}, {1, 6}},
    };
    for (const Case& c : cases) {
        for (const bool batch : {false, true}) {
            SCOPED_TRACE(c.name + (batch ? " (batch)" : " (row)"));
            KitTransaction reset = db_->begin();
            ASSERT_TRUE(reset.truncate("t"));
            ASSERT_TRUE(std::move(reset).commit());
            commit_inserts("t", {R"({"i": 1})", R"({"i": 2})", R"({"i": 3})", R"({"i": 4})", R"({"i": 5})",
                                 R"({"i": 6})"});
            commit(c.before);
            KitTransaction txn = db_->begin();
            if (c.within) c.within(txn);
            commit(c.after);
            auto insert = [&](int id) {
                const std::string row = "{\"i\": " + std::to_string(id) + "}";
                if (batch) return error_text(txn.insert_many("t", {object(row)}));
                return error_text(txn.insert("t", object(row)));
            };
            for (int id : c.taken) {
                EXPECT_EQ(insert(id), "duplicate key: primary key i=" + std::to_string(id) + " on t");
            }
            for (int id : c.free) EXPECT_EQ(insert(id), "(succeeded)") << id;
            std::move(txn).rollback();
        }
    }

    // A composite key keeps its own check.
    commit_inserts("pairs", {R"({"a": 1, "b": "x"})", R"({"a": 2, "b": "x"})", R"({"a": 3, "b": "x"})"});
    KitTransaction txn = db_->begin();
    EXPECT_EQ(error_text(txn.insert_many("pairs", {object(R"({"a": 2, "b": "x"})")})),
              "duplicate key: primary key a=2, b=x on pairs");
    EXPECT_EQ(error_text(txn.insert("pairs", object(R"({"a": 2, "b": "y"})"))), "(succeeded)");
    std::move(txn).rollback();
}

// A commit landing in the middle of a batch that looks its keys up: the rest
// of the batch is judged against the stored keys as of the read point, and
// against the rows the batch staged before it.
TEST_F(KitWriteTest, ACommitDuringABatchLeavesItsKeyChecksAsOfTheReadPoint) {
    commit_inserts("t", {R"({"i": 1})", R"({"i": 2})", R"({"i": 3})", R"({"i": 4})", R"({"i": 5})", R"({"i": 6})"});
    KitTransaction txn = db_->begin();
    bool committed = false;
    const auto commit_after_first = [&](const json::JsonObject&) -> KitResult<void> {
        if (committed) return kit_ok();
        committed = true;
        KitTransaction other = db_->begin();
        EXPECT_TRUE(other.delete_row("t", value("2")));
        EXPECT_TRUE(other.insert("t", object(R"({"i": 20})")));
        EXPECT_TRUE(std::move(other).commit());
        return kit_ok();
    };
    const auto batch = [&](std::vector<int> ids) {
        std::vector<json::JsonObject> rows;
        for (int id : ids) rows.push_back(object("{\"i\": " + std::to_string(id) + "}"));
        return error_text(txn.insert_many("t", std::move(rows), commit_after_first));
    };
    EXPECT_EQ(batch({10, 11, 10}), "duplicate key: primary key i=10 on t");
    EXPECT_TRUE(committed);
    EXPECT_EQ(batch({12, 2}), "duplicate key: primary key i=2 on t");
    EXPECT_EQ(batch({13, 20}), "(succeeded)");
    EXPECT_EQ(batch({11}), "duplicate key: primary key i=11 on t");
    std::move(txn).rollback();
}

// A commit large enough to reach the table as a run of its own: the flush
// after it keeps the keys the commit installed, so every later key check
// and lookup finds each row, before and after a reopen.
TEST_F(KitWriteTest, KeysOfACommitWrittenAsARunAreFoundAfterItsFlush) {
    db_->engine()->set_spill_threshold(0);
    commit_inserts("customers", {R"({"id": 1})"});
    KitTransaction txn = db_->begin();
    std::vector<json::JsonObject> batch;
    for (int id = 2; id <= 300; ++id) batch.push_back(object("{\"id\": " + std::to_string(id) + "}"));
    ASSERT_TRUE(txn.insert_many("customers", std::move(batch)));
    ASSERT_TRUE(std::move(txn).commit());
    auto expect_keys = [&] {
        KitTransaction later = db_->begin();
        for (int id : {1, 2, 150, 300}) {
            auto found = later.get_by_pk("customers", value(std::to_string(id)));
            ASSERT_TRUE(found) << found.error().text();
            EXPECT_TRUE(found->has_value()) << id;
            EXPECT_EQ(error_text(later.insert("customers", object("{\"id\": " + std::to_string(id) + "}"))),
                      "duplicate key: primary key id=" + std::to_string(id) + " on customers");
        }
        auto missing = later.get_by_pk("customers", value("301"));
        ASSERT_TRUE(missing) << missing.error().text();
        EXPECT_FALSE(missing->has_value());
        std::move(later).rollback();
    };
    expect_keys();
    EXPECT_EQ(committed("customers").size(), 300u);
    db_.reset();
    auto reopened = KitDatabase::open(db_path());
    ASSERT_TRUE(reopened) << reopened.error().text();
    db_ = std::move(*reopened);
    expect_keys();
}

// A load the engine holds packed as it is staged (a spill threshold of 0),
// by a call per row and in batches, reads and commits the rows the same load
// listed commits: each row's own texts, though a packed row's cells are made
// again in place for the next row (texts long, then short, then long; nulls).
TEST_F(KitWriteTest, ALoadPackedAsItIsStagedHoldsEachRowsOwnValues) {
    Table docs = testing::table(1, "docs",
                                {testing::column(1, "id"), testing::nullable(testing::column(2, "body", StorageType::Text)),
                                 testing::nullable(testing::column(3, "n"))});
    docs.primary_key = {"id"};
    auto schema = Schema::from_tables({docs});
    ASSERT_TRUE(schema) << schema.error().message();
    constexpr int kRows = 240;
    const auto body = [](int id) -> std::string {
        if (id % 10 == 0) return "null";
        return "\"" + std::string(static_cast<std::size_t>((id * 7) % 23), 'x') + std::to_string(id) + "\"";
    };
    const auto row_text = [&](int id) {
        return "{\"id\": " + std::to_string(id) + ", \"body\": " + body(id) + ", \"n\": " + std::to_string(id * 3) + "}";
    };
    const auto stored_text = [&](int id) {
        return "{\"id\":" + std::to_string(id) + ",\"body\":" + body(id) + ",\"n\":" + std::to_string(id * 3) + "}";
    };
    std::vector<std::string> want;
    for (int id = 1; id <= kRows; ++id) want.push_back(stored_text(id));
    std::sort(want.begin(), want.end());
    for (const bool batches : {false, true}) {
        for (const bool packed : {false, true}) {
            SCOPED_TRACE(std::string(batches ? "batches" : "row by row") + (packed ? ", packed" : ", listed"));
            const std::string name = std::string(batches ? "batches" : "rows") + (packed ? "-packed" : "-listed");
            auto created = KitDatabase::create(dir_.at(name), *schema);
            ASSERT_TRUE(created) << created.error().text();
            db_ = *created;
            if (packed) db_->engine()->set_spill_threshold(0);
            KitTransaction txn = db_->begin();
            for (int first = 1; first <= kRows; first += 7) {
                std::vector<json::JsonObject> batch;
                for (int id = first; id < first + 7 && id <= kRows; ++id) batch.push_back(object(row_text(id)));
                if (batches) {
                    ASSERT_TRUE(txn.insert_many("docs", std::move(batch)));
                } else {
                    for (json::JsonObject& row : batch) ASSERT_TRUE(txn.insert("docs", std::move(row)));
                }
            }
            const core::CoreTransaction& engine = txn.engine_txn();
            EXPECT_EQ(engine.packed_inserts != nullptr && engine.packed_inserts->packing(), packed);
            EXPECT_EQ(engine.writes.size(), packed ? 1u : static_cast<std::size_t>(kRows));
            for (int id : {1, 2, 23, 24, 100, kRows}) {
                auto found = txn.get_by_pk("docs", value(std::to_string(id)));
                ASSERT_TRUE(found) << found.error().text();
                ASSERT_TRUE(found->has_value()) << id;
                EXPECT_EQ(text_of((*found)->values), stored_text(id));
            }
            ASSERT_TRUE(std::move(txn).commit());
            std::vector<std::string> stored = committed("docs");
            std::sort(stored.begin(), stored.end());
            EXPECT_EQ(stored, want);
        }
    }
}

// A batch of many stretches of rows handed to the engine, packed from its
// first stretch, from within it (a threshold the second stretch passes), or
// never, stages and commits every row once in order; one whose last row
// repeats a key stages and commits the rows before it alone.
TEST_F(KitWriteTest, ALargeBatchStagesEachRowOnceWhereverPackingStarts) {
    constexpr int kRows = 10000;
    struct Case {
        const char* name;
        std::uint64_t threshold;
        bool packed;
    };
    const Case cases[] = {{"packed from the first stretch", 0, true},
                          {"packed from within the batch", 500000, true},
                          {"listed", 64ull << 20, false}};
    for (const bool failing : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (failing ? ", failing" : ""));
            auto created = KitDatabase::create(
                dir_.at("large-" + std::to_string(c.threshold) + (failing ? "-failing" : "")), testing::write_schema());
            ASSERT_TRUE(created) << created.error().text();
            db_ = *created;
            db_->engine()->set_spill_threshold(c.threshold);
            std::vector<json::JsonObject> batch;
            for (int id = 1; id <= kRows; ++id) batch.push_back(object("{\"id\": " + std::to_string(id) + "}"));
            if (failing) batch.push_back(object(R"({"id": 1})"));
            KitTransaction txn = db_->begin();
            auto inserted = txn.insert_many("customers", std::move(batch));
            if (failing) {
                EXPECT_EQ(error_text(inserted), "duplicate key: primary key id=1 on customers");
            } else {
                ASSERT_TRUE(inserted) << inserted.error().text();
                ASSERT_EQ(inserted->size(), static_cast<std::size_t>(kRows));
            }
            const core::CoreTransaction& engine = txn.engine_txn();
            EXPECT_EQ(engine.packed_inserts != nullptr && engine.packed_inserts->packing(), c.packed);
            EXPECT_EQ(engine.writes.size(), c.packed ? 1u : static_cast<std::size_t>(kRows));
            EXPECT_EQ(txn.staged_writes().size(), static_cast<std::size_t>(kRows));
            for (int id : {1, 4096, 4097, 8193, kRows}) {
                auto found = txn.get_by_pk("customers", value(std::to_string(id)));
                ASSERT_TRUE(found) << found.error().text();
                EXPECT_TRUE(found->has_value()) << id;
            }
            ASSERT_TRUE(std::move(txn).commit());
            std::vector<std::string> want;
            for (int id = 1; id <= kRows; ++id) want.push_back("{\"id\":" + std::to_string(id) + "}");
            std::vector<std::string> stored = committed("customers");
            std::sort(want.begin(), want.end());
            std::sort(stored.begin(), stored.end());
            EXPECT_EQ(stored, want);
        }
    }
}

// A transaction's inserts written as a run hold each row once, as the
// transaction left it: whatever else it did to its own rows (an update, a
// delete, an upsert, inserts into a second table), with its rows packed from
// the first one, from within the load, or not written as a run at all, the
// commit succeeds and the reopened database reads every row back, by key
// first (the read that finds a row's place in the run at once) and whole.
TEST_F(KitWriteTest, ATransactionsOwnRowsWrittenAsARunReadBackAfterAReopen) {
    Table items = testing::table(1, "items",
                                 {testing::column(1, "id"), testing::nullable(testing::column(2, "body", StorageType::Text)),
                                  testing::nullable(testing::column(3, "n"))});
    items.primary_key = {"id"};
    Table others = testing::table(2, "others", {testing::column(1, "id"), testing::nullable(testing::column(2, "n"))});
    others.primary_key = {"id"};
    auto schema = Schema::from_tables({items, others});
    ASSERT_TRUE(schema) << schema.error().message();
    constexpr int kRows = 3000;
    const auto item = [](int id, std::optional<int> n, bool spaced) {
        const std::string body = id % 11 == 0 ? "null" : "\"b" + std::string(static_cast<std::size_t>(id % 13), 'x') + "\"";
        const std::string sep = spaced ? " " : "";
        return "{\"id\":" + sep + std::to_string(id) + ",\"body\":" + sep + body + ",\"n\":" + sep +
               (n ? std::to_string(*n) : "null") + "}";
    };
    // By table, by key: the stored row's text.
    using Stored = std::map<std::string, std::map<int, std::string>>;
    using Writes = std::function<void(KitTransaction&, Stored&)>;
    const auto update = [&](int id, int n) -> Writes {
        return [=, &item](KitTransaction& txn, Stored& want) {
            ASSERT_TRUE(txn.update("items", value(std::to_string(id)), object("{\"n\": " + std::to_string(n) + "}")));
            want["items"][id] = item(id, n, false);
        };
    };
    const auto remove = [&](int id) -> Writes {
        return [=](KitTransaction& txn, Stored& want) {
            ASSERT_TRUE(txn.delete_row("items", value(std::to_string(id))));
            want["items"].erase(id);
        };
    };
    // Of a row the transaction inserted, then of a new one.
    const Writes upserts = [&](KitTransaction& txn, Stored& want) {
        ASSERT_TRUE(txn.upsert("items", object(item(9, 1, true)), OnConflict{true, object(R"({"n": -9})")}, {}));
        want["items"][9] = item(9, -9, false);
        ASSERT_TRUE(txn.upsert("items", object(item(kRows + 1, 1, true)), OnConflict{true, object(R"({"n": -1})")}, {}));
        want["items"][kRows + 1] = item(kRows + 1, 1, false);
    };
    const Writes second_table = [&](KitTransaction& txn, Stored& want) {
        std::vector<json::JsonObject> rows;
        for (int id = 1; id <= kRows; ++id) {
            rows.push_back(object("{\"id\": " + std::to_string(id) + ", \"n\": " + std::to_string(-id) + "}"));
            want["others"][id] = "{\"id\":" + std::to_string(id) + ",\"n\":" + std::to_string(-id) + "}";
        }
        ASSERT_TRUE(txn.insert_many("others", std::move(rows)));
    };
    const Writes more_inserts = [&](KitTransaction& txn, Stored& want) {
        for (int id = kRows + 2; id <= kRows + 5; ++id) {
            ASSERT_TRUE(txn.insert("items", object(item(id, id * 3, true))));
            want["items"][id] = item(id, id * 3, false);
        }
    };
    struct Case {
        const char* name;
        std::vector<Writes> after_load;
    };
    const Case cases[] = {
        {"inserts only", {}},
        {"an update of the first, a middle and the last row", {update(1, -1), update(1500, -2), update(kRows, -3)}},
        {"a delete of the first, a middle and the last row", {remove(1), remove(1501), remove(kRows)}},
        {"upserts", {upserts}},
        {"inserts into a second table", {second_table}},
        {"an update, a delete, an upsert, a second table and more inserts",
         {update(2, -2), remove(3), upserts, second_table, more_inserts, update(kRows + 3, 7)}},
    };
    struct Threshold {
        const char* name;
        std::uint64_t bytes;
        bool spills;
    };
    const Threshold thresholds[] = {{"from the first row", 0, true},
                                    {"from within the load", 100000, true},
                                    {"never written as a run", 64ull << 20, false}};
    const auto runs_of = [&](const char* table) {
        auto runs = with_engine_table(*db_->engine(), table, [](core::TableLockGuard& guard) -> KitResult<std::size_t> {
            return guard.table().files().run_refs.size();
        });
        EXPECT_TRUE(runs);
        return runs.value_or(0);
    };
    int made = 0;
    for (const Threshold& threshold : thresholds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + threshold.name);
            const std::string path = dir_.at("load-" + std::to_string(made++));
            auto created = KitDatabase::create(path, *schema);
            ASSERT_TRUE(created) << created.error().text();
            db_ = std::move(*created);
            db_->engine()->set_spill_threshold(threshold.bytes);
            Stored want;
            KitTransaction txn = db_->begin();
            std::vector<json::JsonObject> load;
            for (int id = 1; id <= kRows; ++id) {
                load.push_back(object(item(id, id * 3, true)));
                want["items"][id] = item(id, id * 3, false);
            }
            ASSERT_TRUE(txn.insert_many("items", std::move(load)));
            for (const Writes& writes : c.after_load) ASSERT_NO_FATAL_FAILURE(writes(txn, want));
            auto commit = std::move(txn).commit();
            ASSERT_TRUE(commit) << commit.error().text();
            // Each case reaches the tables as the threshold says.
            EXPECT_EQ(runs_of("items") != 0, threshold.spills);
            if (want.contains("others")) EXPECT_EQ(runs_of("others") != 0, threshold.spills);

            db_.reset();
            auto reopened = KitDatabase::open(path);
            ASSERT_TRUE(reopened) << reopened.error().text();
            db_ = std::move(*reopened);
            KitTransaction reader = db_->begin();
            for (const auto& [table, rows] : want) {
                for (int id : {kRows, 1, 2, 3, 9, 1500, 1501, kRows - 1, kRows + 1, kRows + 3}) {
                    auto found = reader.get_by_pk(table, value(std::to_string(id)));
                    ASSERT_TRUE(found) << found.error().text();
                    const auto wanted = rows.find(id);
                    ASSERT_EQ(found->has_value(), wanted != rows.end()) << table << " " << id;
                    if (wanted != rows.end()) EXPECT_EQ(text_of((*found)->values), wanted->second) << table;
                }
            }
            std::move(reader).rollback();
            for (const auto& [table, rows] : want) {
                std::vector<std::string> expected;
                for (const auto& [id, text] : rows) expected.push_back(text);
                std::vector<std::string> stored = committed(table);
                std::sort(expected.begin(), expected.end());
                std::sort(stored.begin(), stored.end());
                EXPECT_EQ(stored, expected) << table;
            }
        }
    }
}

// A batch whose row fails a rule commits the rows before it and none after.
TEST_F(KitWriteTest, FailedBatchCommitsTheRowsBeforeTheFailure) {
    KitTransaction txn = db_->begin();
    EXPECT_EQ(error_text(txn.insert_many("customers", {object(R"({"id": 5})"), object(R"({"id": 6})"),
                                                        object(R"({"id": 5})"), object(R"({"id": 7})")})),
              "duplicate key: primary key id=5 on customers");
    EXPECT_EQ(txn.staged_writes().size(), 2u);
    EXPECT_EQ(txn.engine_txn().writes.size(), 2u);
    ASSERT_TRUE(txn.insert_many("customers", {object(R"({"id": 7})")}));
    ASSERT_TRUE(std::move(txn).commit());
    EXPECT_EQ(committed("customers"), (std::vector<std::string>{R"({"id":5})", R"({"id":6})", R"({"id":7})"}));
}

// Each column's cell is the member of its name wherever the row puts it:
// in column order, reordered, with members left to be filled (in the
// middle, or last), with a default appended or a member naming no column,
// through a call per row and a batch, of a table staged row by row (users:
// a unique key) and one whose batch is staged in one engine call (t).
TEST_F(KitWriteTest, CellsFollowTheMembersNamesWhateverTheirOrder) {
    struct Case {
        std::string table;
        std::vector<std::string> rows;
        std::vector<std::string> stored;
    };
    const std::vector<Case> cases = {
        {"users",
         {R"({"id": 1, "email": "a", "name": "n", "score": 5})", R"({"score": 6, "name": "m", "email": "b", "id": 2})",
          R"({"id": 3, "score": 7})", R"({"id": 4, "email": "d"})", R"({"id": 5, "extra": 1, "email": "e", "name": "o"})",
          R"({"id": 6, "email": "f", "name": "p", "score": 8, "extra": 2})"},
         {R"({"id":1,"email":"a","name":"n","score":5})", R"({"id":2,"email":"b","name":"m","score":6})",
          R"({"id":3,"email":null,"name":null,"score":7})", R"({"id":4,"email":"d","name":null,"score":null})",
          R"({"id":5,"email":"e","name":"o","score":null})", R"({"id":6,"email":"f","name":"p","score":8})"}},
        {"t",
         {R"({"i": 2, "v": 3})", R"({"v": 5, "i": 4})", R"({"v": 6})", R"({"i": 7})"},
         {R"({"i":1,"v":6})", R"({"i":2,"v":3})", R"({"i":4,"v":5})", R"({"i":7,"v":null})"}},
    };
    for (const bool batch : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.table + (batch ? " in a batch" : " row by row"));
            auto created = KitDatabase::create(dir_.at(c.table + (batch ? "-batch" : "-rows")), testing::write_schema());
            ASSERT_TRUE(created) << created.error().text();
            db_ = *created;
            KitTransaction txn = db_->begin();
            if (batch) {
                std::vector<json::JsonObject> rows;
                for (const std::string& row : c.rows) rows.push_back(object(row));
                auto inserted = txn.insert_many(c.table, std::move(rows));
                ASSERT_TRUE(inserted) << inserted.error().text();
            } else {
                insert_all(txn, c.table, c.rows);
            }
            ASSERT_TRUE(std::move(txn).commit());
            std::vector<std::string> stored = committed(c.table);
            std::sort(stored.begin(), stored.end());
            EXPECT_EQ(stored, c.stored);
        }
    }
}

TEST_F(KitWriteTest, TruncateRules) {
    commit_inserts("nodes", {R"({"id": 1})", R"({"id": 2, "parent_id": 1})"});
    EXPECT_EQ(internal_rows(kRowGuardsTable, 2, "nodes"), 1u);
    KitTransaction txn = db_->begin();
    EXPECT_EQ(error_text(txn.truncate("users")), "restrict violation: table users is referenced by a foreign key");
    ASSERT_TRUE(txn.insert("t", object(R"({"v": 1})")));
    EXPECT_EQ(error_text(txn.truncate("t")), "validation error: truncate cannot be combined with prior writes on t");
    ASSERT_TRUE(txn.truncate("nodes"));
    ASSERT_TRUE(txn.truncate("nodes"));
    EXPECT_TRUE(rows(txn, "nodes").empty());
    ASSERT_TRUE(std::move(txn).commit());
    EXPECT_TRUE(committed("nodes").empty());
    EXPECT_EQ(internal_rows(kRowGuardsTable, 2, "nodes"), 0u);
}

// Two transactions racing on one parent or one unique value: the first to
// commit wins, the other gets Conflict.
TEST_F(KitWriteTest, RacesEndInOneConflict) {
    commit_inserts("users", {R"({"id": 1, "email": "a"})"});
    {
        KitTransaction child = db_->begin();
        KitTransaction parent = db_->begin();
        ASSERT_TRUE(child.insert("orders", object(R"({"id": 5, "user_id": 1})")));
        ASSERT_TRUE(parent.delete_row("users", value("1")));
        ASSERT_TRUE(std::move(child).commit());
        auto lost = std::move(parent).commit();
        ASSERT_FALSE(lost);
        EXPECT_EQ(lost.error().kind, KitErrorKind::Conflict) << lost.error().text();
    }
    {
        KitTransaction one = db_->begin();
        KitTransaction two = db_->begin();
        ASSERT_TRUE(one.insert("users", object(R"({"id": 20, "email": "same"})")));
        ASSERT_TRUE(two.insert("users", object(R"({"id": 21, "email": "same"})")));
        ASSERT_TRUE(std::move(one).commit());
        auto lost = std::move(two).commit();
        ASSERT_FALSE(lost);
        EXPECT_EQ(lost.error().kind, KitErrorKind::Conflict) << lost.error().text();
    }
}

// A child updated outside its key columns while another transaction
// deletes one of its parents (restrict, cascade, set null) or inserts a row
// with its unique code, in each order: one of the two is refused or the
// action applies to the updated row; nothing dangles, no code is held twice.
TEST_F(KitWriteTest, AnUpdateOutsideTheKeyColumnsRacingAParentDeleteOrAUniqueInsert) {
    struct Race {
        std::string other;  // "owner", "customer", "team" delete that parent; "code" inserts the code
        std::string order;
        std::map<std::string, std::string> expected;  // by child table
    };
    const std::string conflict = "conflict: write-write conflict (pre-validate, first-committer-wins)";
    // The single-row road finds the other commit while it stages.
    const std::string stale = "conflict: write-write conflict on plain_tasks: the row changed after this transaction began";
    // The orders: u = the child's update, o = the other write, U/O their
    // commits; both begin before either writes. tasks takes the kit's full
    // update road, plain_tasks the single-row one.
    // One outcome for both child tables, or one per table that names it.
    using Outcomes = std::map<std::string, std::string>;
    auto each = [](const std::function<std::string(const std::string&)>& text_of) {
        return Outcomes{{"tasks", text_of("tasks")}, {"plain_tasks", text_of("plain_tasks")}};
    };
    auto both = [&](const std::string& text) { return each([&](const std::string&) { return text; }); };
    auto restricted = [](const std::string& table) {
        return "restrict violation: delete restricted by " + table + "." + table + "_owner";
    };
    const std::vector<Race> races = {
        {"owner", "uoUO", each([&](const std::string& t) { return "u:ok o:" + restricted(t) + " U:ok O:- | parent child note b"; })},
        {"owner", "uUoO", each([&](const std::string& t) { return "u:ok U:ok o:" + restricted(t) + " O:- | parent child note b"; })},
        {"customer", "uoUO", both("u:ok o:ok U:ok O:" + conflict + " | parent child note b")},
        {"customer", "uoOU", both("u:ok o:ok O:ok U:" + conflict + " | no parent no child")},
        {"customer", "oOuU", {{"tasks", "o:ok O:ok u:ok U:" + conflict + " | no parent no child"},
                              {"plain_tasks", "o:ok O:ok u:" + stale + " U:- | no parent no child"}}},
        {"customer", "uUoO", both("u:ok U:ok o:ok O:" + conflict + " | parent child note b")},
        {"team", "uoUO", both("u:ok o:ok U:ok O:" + conflict + " | parent child note b")},
        {"team", "uoOU", both("u:ok o:ok O:ok U:" + conflict + " | no parent child null note a")},
        {"team", "oOuU", {{"tasks", "o:ok O:ok u:ok U:" + conflict + " | no parent child null note a"},
                          {"plain_tasks", "o:ok O:ok u:" + stale + " U:- | no parent child null note a"}}},
        {"team", "uUoO", both("u:ok U:ok o:ok O:" + conflict + " | parent child note b")},
        {"code", "uoUO", {{"tasks", "u:ok o:duplicate key: unique constraint u_task_code on tasks U:ok O:- | 1 code"},
                          {"plain_tasks", "u:ok o:ok U:ok O:ok | 2 code"}}},
        {"code", "oOuU", {{"tasks", "o:duplicate key: unique constraint u_task_code on tasks O:- u:ok U:ok | 1 code"},
                          {"plain_tasks", "o:ok O:ok u:ok U:ok | 2 code"}}},
    };
    int n = 0;
    for (const Race& race : races) {
        for (const auto& [table, expected] : race.expected) {
            SCOPED_TRACE(table + ", " + race.other + ", " + race.order);
            ++n;
            const std::string id = std::to_string(n);
            const std::string parent_id = std::to_string(100 + n);
            const std::string code = "k" + id;
            commit_inserts("users", {R"({"id": )" + parent_id + R"(, "email": "e)" + id + R"("})"});
            commit_inserts("customers", {R"({"id": )" + parent_id + "}"});
            commit_inserts("teams", {R"({"id": )" + parent_id + "}"});
            commit_inserts(table, {R"({"id": )" + id + R"(, "owner_id": )" + parent_id + R"(, "customer_id": )" +
                                   parent_id + R"(, "team_id": )" + parent_id + R"(, "code": ")" + code +
                                   R"(", "note": "a"})"});
            const std::string parent_table = race.other == "owner"      ? "users"
                                             : race.other == "customer" ? "customers"
                                                                        : "teams";
            std::optional<KitTransaction> updater(db_->begin());
            std::optional<KitTransaction> other(db_->begin());
            std::string outcome;
            bool other_refused = false;
            bool update_refused = false;
            auto note = [&](char step, bool ok, const std::string& text) {
                outcome += std::string(outcome.empty() ? "" : " ") + step + ":" + (ok ? "ok" : text);
            };
            for (const char step : race.order) {
                if (step == 'u') {
                    auto done = updater->update(table, value(id), object(R"({"note": "b"})"));
                    update_refused = !done;
                    note(step, done.has_value(), error_text(done));
                } else if (step == 'o') {
                    KitResult<void> done = race.other == "code"
                        ? other->insert(table, object(R"({"id": )" + std::to_string(1000 + n) + R"(, "code": ")" +
                                                      code + R"("})")).transform([](auto&&) {})
                        : other->delete_row(parent_table, value(parent_id));
                    other_refused = !done;
                    note(step, done.has_value(), done ? "" : done.error().text());
                } else {
                    end_racer(step == 'U' ? updater : other, step, step == 'U' ? update_refused : other_refused, outcome);
                }
            }
            KitTransaction reader = db_->begin();
            std::vector<KitRow> children;
            auto all = reader.table_rows(table);
            ASSERT_TRUE(all) << all.error().text();
            if (race.other == "code") {
                const auto holders = std::count_if(all->begin(), all->end(), [&](const KitRow& row) {
                    const json::JsonValue* held = row.values.find("code");
                    return held != nullptr && held->is_string() && *held->as_string() == code;
                });
                outcome += " | " + std::to_string(holders) + " code";
            } else {
                auto parent = reader.row_by_pk(parent_table, {{"id", value(parent_id)}});
                ASSERT_TRUE(parent) << parent.error().text();
                outcome += std::string(" | ") + (*parent ? "parent" : "no parent");
                auto child = reader.row_by_pk(table, {{"id", value(id)}});
                ASSERT_TRUE(child) << child.error().text();
                if (!*child) {
                    outcome += " no child";
                } else {
                    const json::JsonObject& row = (*child)->values;
                    const json::JsonValue* team = row.find("team_id");
                    if (team == nullptr || team->is_null()) outcome += " child null";
                    else outcome += " child";
                    outcome += " note " + *row.find("note")->as_string();
                }
            }
            std::move(reader).rollback();
            EXPECT_EQ(outcome, expected);
        }
    }
}

// A patch naming a foreign-key column with its stored value leaves the key
// as it was; one that moves the key checks the new parent and, racing its
// delete, one of the two is refused.
TEST_F(KitWriteTest, AnUpdateChecksTheForeignKeysItMoves) {
    commit_inserts("users", {R"({"id": 1, "email": "e1"})", R"({"id": 2, "email": "e2"})", R"({"id": 3, "email": "e3"})"});
    commit_inserts("customers", {R"({"id": 1})"});
    commit_inserts("teams", {R"({"id": 1})"});
    for (const std::string table : {"tasks", "plain_tasks"}) {
        SCOPED_TRACE(table);
        commit_inserts(table, {R"({"id": 1, "owner_id": 1, "customer_id": 1, "team_id": 1, "code": "c", "note": "a"})"});
        const std::vector<std::pair<std::string, std::string>> cases = {
            {R"({"owner_id": 99})", "foreign key violation: " + table + "_owner references users(id)"},
            {R"({"owner_id": 1, "customer_id": 1, "note": "b"})", "(succeeded)"},
            {R"({"customer_id": 7})", "foreign key violation: " + table + "_customer references customers(id)"},
            {R"({"owner_id": 2, "team_id": null})", "(succeeded)"},
        };
        for (const auto& [patch, expected] : cases) {
            KitTransaction txn = db_->begin();
            auto updated = txn.update(table, value("1"), object(patch));
            EXPECT_EQ(error_text(updated), expected) << patch;
            std::move(txn).rollback();
        }
        KitTransaction mover = db_->begin();
        KitTransaction deleter = db_->begin();
        ASSERT_TRUE(mover.update(table, value("1"), object(R"({"owner_id": 3})")));
        ASSERT_TRUE(deleter.delete_row("users", value("3")));
        ASSERT_TRUE(std::move(mover).commit());
        auto lost = std::move(deleter).commit();
        ASSERT_FALSE(lost);
        EXPECT_EQ(lost.error().kind, KitErrorKind::Conflict) << lost.error().text();
        KitTransaction reset = db_->begin();
        ASSERT_TRUE(reset.delete_row(table, value("1")));
        ASSERT_TRUE(std::move(reset).commit());
    }
}

// A parent's key changed while another transaction gives the parent a child
// (an insert, or an update of the child on either road), both begun before
// either writes, in each order: one of the two is refused, so no child ends
// up referring to a key that is gone.
TEST_F(KitWriteTest, AParentKeyChangeRacingANewChild) {
    const std::string conflict = "conflict: write-write conflict (pre-validate, first-committer-wins)";
    // The orders: k = the key change, c = the child's write, K/C their
    // commits; `lost` is the child as it stands when its write is lost.
    const std::map<std::string, std::string> expected = {
        {"kcKC", "k:ok c:ok K:ok C:" + conflict + " | new lost"},
        {"kcCK", "k:ok c:ok C:ok K:" + conflict + " | old child old"},
        {"kKcC", "k:ok K:ok c:ok C:" + conflict + " | new lost"},
        {"cCkK", "c:ok C:ok k:ok K:" + conflict + " | old child old"},
    };
    // The parent (nodes refers to itself), the child's write (an insert, or
    // an update on tasks' full road or plain_tasks' single-row road) and the
    // write that moves the parent's key.
    const std::vector<std::tuple<std::string, std::string, std::string>> races = {
        {"users", "insert", "update"},          {"users", "full", "update"},
        {"users", "single", "update"},          {"customers", "insert", "update"},
        {"customers", "single", "update"},      {"nodes", "insert", "update"},
        {"users", "insert", "update_where"},    {"customers", "single", "update_where"},
        {"nodes", "insert", "update_where"},    {"users", "full", "upsert"},
        {"customers", "insert", "upsert"},
    };
    int n = 0;
    for (const auto& [parent_table, write, move] : races) {
        for (const auto& [order, wanted] : expected) {
            SCOPED_TRACE(parent_table + ", " + write + ", " + move + ", " + order);
            ++n;
            const std::string old_key = std::to_string(100 + n);
            const std::string new_key = std::to_string(500 + n);
            const std::string child_id = std::to_string(n);
            const std::string column = parent_table == "users"       ? "owner_id"
                                       : parent_table == "customers" ? "customer_id"
                                                                     : "parent_id";
            const std::string child_table = parent_table == "nodes" ? "nodes" : write == "full" ? "tasks" : "plain_tasks";
            const std::string email = parent_table == "users" ? R"(, "email": "e)" + child_id + R"(")" : "";
            commit_inserts(parent_table, {R"({"id": )" + old_key + email + "}"});
            if (write != "insert") commit_inserts(child_table, {R"({"id": )" + child_id + "}"});
            std::optional<KitTransaction> mover(db_->begin());
            std::optional<KitTransaction> child(db_->begin());
            std::string outcome;
            bool move_refused = false;
            bool child_refused = false;
            auto note = [&](char step, bool ok, const std::string& text) {
                outcome += std::string(outcome.empty() ? "" : " ") + step + ":" + (ok ? "ok" : text);
            };
            for (const char step : order) {
                if (step == 'k') {
                    const json::JsonObject patch = object(R"({"id": )" + new_key + "}");
                    KitResult<void> done;
                    if (move == "update") {
                        done = mover->update(parent_table, value(old_key), patch).transform([](auto&&) {});
                    } else if (move == "update_where") {
                        const Expr key_is = testing::expr(R"({"eq": [{"column": "id"}, {"literal": {"int": )" + old_key + "}}]}");
                        done = mover->update_where(parent_table, key_is, patch, {}).transform([](auto&&) {});
                    } else {
                        done = mover->upsert(parent_table, object(R"({"id": )" + old_key + "}"), OnConflict{true, patch}, {})
                                   .transform([](auto&&) {});
                    }
                    move_refused = !done;
                    note(step, done.has_value(), error_text(done));
                } else if (step == 'c') {
                    const std::string row = R"({"id": )" + child_id + R"(, ")" + column + R"(": )" + old_key + "}";
                    KitResult<void> done = write == "insert"
                        ? child->insert(child_table, object(row)).transform([](auto&&) {})
                        : child->update(child_table, value(child_id), object(row)).transform([](auto&&) {});
                    child_refused = !done;
                    note(step, done.has_value(), done ? "" : done.error().text());
                } else {
                    end_racer(step == 'K' ? mover : child, step, step == 'K' ? move_refused : child_refused, outcome);
                }
            }
            KitTransaction reader = db_->begin();
            auto key_held = [&](const std::string& key) {
                auto parent = reader.row_by_pk(parent_table, {{"id", value(key)}});
                EXPECT_TRUE(parent) << parent.error().text();
                return parent && parent->has_value();
            };
            outcome += std::string(" | ") + (key_held(old_key) ? "old" : "") + (key_held(new_key) ? "new" : "");
            auto found = reader.row_by_pk(child_table, {{"id", value(child_id)}});
            ASSERT_TRUE(found) << found.error().text();
            if (!*found) {
                outcome += " no child";
            } else {
                const json::JsonValue* refers = (*found)->values.find(column);
                if (refers == nullptr || refers->is_null()) {
                    outcome += " child null";
                } else {
                    const std::string to = json::to_json_string(*refers);
                    outcome += std::string(" child ") + (to == old_key ? "old" : to == new_key ? "new" : to);
                    EXPECT_TRUE(key_held(to)) << "a child refers to " << to << ", which no parent holds";
                }
            }
            std::move(reader).rollback();
            std::string want = wanted;
            if (const auto at = want.find("lost"); at != std::string::npos) {
                want.replace(at, 4, write == "insert" ? "no child" : "child null");
            }
            EXPECT_EQ(outcome, want);
        }
    }
}

TEST_F(KitWriteTest, AWriteToARowChangedSinceTheSnapshotConflictsAndOnlyAnAbsentKeyIsNotFound) {
    struct Case {
        std::string table;
        std::string key;
        std::string row;
        std::string patch;
    };
    // t takes the single-row roads; pairs (two key columns) and users
    // (unique, referenced) the kit's full ones.
    const std::vector<Case> cases = {
        {"t", "1", R"({"i": 1, "v": 1})", R"({"v": 2})"},
        {"pairs", R"({"a": 1, "b": "x"})", R"({"a": 1, "b": "x", "v": 1})", R"({"v": 2})"},
        {"users", "1", R"({"id": 1, "email": "a"})", R"({"email": "b"})"},
    };
    for (const Case& c : cases) {
        for (const bool other_deletes : {false, true}) {
            for (const bool i_delete : {false, true}) {
                SCOPED_TRACE(c.table + (other_deletes ? ", other deletes" : ", other updates") +
                             (i_delete ? ", I delete" : ", I update"));
                if (!committed(c.table).empty()) {
                    KitTransaction reset = db_->begin();
                    ASSERT_TRUE(reset.delete_row(c.table, value(c.key)));
                    ASSERT_TRUE(std::move(reset).commit());
                }
                commit_inserts(c.table, {c.row});
                KitTransaction mine = db_->begin();
                ASSERT_EQ(rows(mine, c.table).size(), 1u);
                KitTransaction other = db_->begin();
                if (other_deletes) {
                    ASSERT_TRUE(other.delete_row(c.table, value(c.key)));
                } else {
                    ASSERT_TRUE(other.update(c.table, value(c.key), object(c.patch)));
                }
                ASSERT_TRUE(std::move(other).commit());
                std::optional<KitError> refused;
                if (i_delete) {
                    if (auto done = mine.delete_row(c.table, value(c.key)); !done) refused = done.error();
                } else {
                    if (auto done = mine.update(c.table, value(c.key), object(c.patch)); !done) refused = done.error();
                }
                if (refused) {
                    std::move(mine).rollback();
                } else if (auto done = std::move(mine).commit(); !done) {
                    refused = done.error();
                }
                ASSERT_TRUE(refused.has_value());
                EXPECT_EQ(refused->kind, KitErrorKind::Conflict) << refused->text();
            }
        }
    }
    KitTransaction txn = db_->begin();
    EXPECT_EQ(error_text(txn.update("t", value("99"), object(R"({"v": 1})"))), "integrity error: row not found in t");
    EXPECT_EQ(error_text(txn.delete_row("t", value("99"))), "integrity error: row not found in t");
}

TEST_F(KitWriteTest, Sequences) {
    EXPECT_EQ(db_->allocate_sequence("s", 5), 1);
    EXPECT_EQ(db_->allocate_sequence("s"), 6);
    EXPECT_EQ(db_->allocate_sequence("S"), 1);
    EXPECT_EQ(db_->allocate_sequence("s", 0), 7);
    EXPECT_EQ(error_text(db_->allocate_sequence("s", -3)), "validation error: sequence count must not be negative, got -3");
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(db_->allocate_sequence("big", kMax - 1), 1);
    auto past = db_->allocate_sequence("big", 1);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().kind, KitErrorKind::Validation);
    EXPECT_EQ(db_->allocate_sequence("big", 0), kMax);

    // Defaults draw from their sequence in transactions of their own.
    KitTransaction txn = db_->begin();
    auto first = txn.insert("stamped", object(R"({"id": 1})"));
    auto second = txn.insert("stamped", object(R"({"id": 2})"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(text_of(project_returning(*first, {"seq"})), R"({"seq":1})");
    EXPECT_EQ(text_of(project_returning(*second, {"seq"})), R"({"seq":2})");
    std::move(txn).rollback();
    EXPECT_EQ(db_->allocate_sequence("stamped_seq"), 3);
}

TEST_F(KitWriteTest, InsertManyDrawsSequenceDefaultsInRowOrder) {
    KitTransaction txn = db_->begin();
    std::vector<platform::json::JsonObject> rows;
    for (const char* text : {R"({"id": 1})", R"({"id": 2, "seq": 50})", R"({"id": 3, "seq": null})", R"({"id": 4})"}) {
        rows.push_back(object(text));
    }
    auto stored = txn.insert_many("stamped", std::move(rows));
    ASSERT_TRUE(stored) << stored.error().text();
    std::vector<std::string> seqs;
    for (const auto& row : *stored) seqs.push_back(text_of(project_returning(row, {"seq"})));
    EXPECT_EQ(seqs, (std::vector<std::string>{R"({"seq":1})", R"({"seq":50})", R"({"seq":2})", R"({"seq":3})"}));
    // A row after the batch draws on from where the batch ended.
    auto next = txn.insert("stamped", object(R"({"id": 5})"));
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(text_of(project_returning(*next, {"seq"})), R"({"seq":4})");

    // A batch that fails part-way keeps the rows before the failure and
    // never hands a value out twice.
    std::vector<platform::json::JsonObject> failing;
    for (const char* text : {R"({"id": 6})", R"({"id": 1})", R"({"id": 7})"}) failing.push_back(object(text));
    auto refused = txn.insert_many("stamped", std::move(failing));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "duplicate key: primary key id=1 on stamped");
    auto kept = txn.get_by_pk("stamped", platform::json::JsonValue(6));
    ASSERT_TRUE(kept && kept->has_value());
    EXPECT_EQ(text_of(project_returning(kept->value().values, {"seq"})), R"({"seq":5})");
    EXPECT_FALSE(txn.get_by_pk("stamped", platform::json::JsonValue(7))->has_value());
    auto after = db_->allocate_sequence("stamped_seq");
    ASSERT_TRUE(after);
    EXPECT_GT(*after, 5);
}

// The visiting forms (rows held, rows made as the batch comes to them) hand
// out the stored rows as the transaction reads them back; a visit that fails
// ends the call with its row and those before it staged, on a table whose
// engine inserts wait for one call and on one whose rows draw sequence
// values.
TEST_F(KitWriteTest, InsertManyVisitsTheStoredRowsAndStopsWhereAVisitFails) {
    for (const bool made : {false, true}) {
        // Each form its own keys: the rows of the first stay committed.
        const int64_t first = made ? 11 : 1;
        for (const std::string table : {"customers", "stamped"}) {
            SCOPED_TRACE(table + (made ? " made" : " held"));
            std::vector<platform::json::JsonObject> rows;
            for (int64_t id = first; id < first + 3; ++id) {
                rows.push_back(object(R"({"id": )" + std::to_string(id) + "}"));
            }
            KitTransaction txn = db_->begin();
            std::vector<std::string> visited;
            const auto visit = [&](const platform::json::JsonObject& row) -> KitResult<void> {
                visited.push_back(text_of(row));
                if (visited.size() == 2) return kit_fail(KitError::validation("stop"));
                return {};
            };
            const auto make = [&](std::size_t i, platform::json::JsonObject& row) -> KitResult<void> {
                // Empty, or the row before as it was visited.
                EXPECT_TRUE(row.empty() || (i > 0 && i == visited.size() && text_of(row) == visited.back())) << i;
                row = rows.at(i);
                return {};
            };
            auto failed = made ? txn.insert_many(table, rows.size(), make, visit)
                               : txn.insert_many(table, std::move(rows), visit);
            ASSERT_FALSE(failed);
            EXPECT_EQ(failed.error().text(), "validation error: stop");
            ASSERT_EQ(visited.size(), 2u);
            for (int64_t id : {first, first + 1}) {
                auto staged = txn.get_by_pk(table, platform::json::JsonValue(id));
                ASSERT_TRUE(staged && staged->has_value()) << id;
                EXPECT_EQ(text_of(staged->value().values), visited[static_cast<std::size_t>(id - first)]);
            }
            EXPECT_FALSE(txn.get_by_pk(table, platform::json::JsonValue(first + 2))->has_value());
            EXPECT_EQ(txn.engine_txn().writes.size(), 2u);
            ASSERT_TRUE(std::move(txn).commit());
            EXPECT_EQ(committed(table).size(), made ? 4u : 2u);
        }
    }
}

TEST_F(KitWriteTest, ThreadsGetDisjointBlocks) {
    constexpr int kThreads = 4, kCalls = 25, kBlock = 3;
    std::vector<std::vector<int64_t>> firsts(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                auto first = db_->allocate_sequence("shared", kBlock);
                if (first) firsts[t].push_back(*first);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<int64_t> values;
    for (const auto& list : firsts) {
        EXPECT_EQ(list.size(), static_cast<std::size_t>(kCalls));
        for (int64_t first : list) {
            for (int64_t v = first; v < first + kBlock; ++v) EXPECT_TRUE(values.insert(v).second) << v;
        }
    }
    EXPECT_EQ(values.size(), static_cast<std::size_t>(kThreads * kCalls * kBlock));
}

TEST_F(KitWriteTest, ReserveAutoIncWithoutSuchColumn) {
    auto none = db_->reserve_auto_inc("users");
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_FALSE(none->has_value());
    EXPECT_FALSE(db_->reserve_auto_inc("nope"));
}

}  // namespace
}  // namespace rerazuder::kit

namespace rerazuder::kit {
namespace {

using testing::column;
using testing::foreign_key;
using testing::keyed;
using testing::nullable;

// parents(id) and three children with an indexed parent_id each (unless
// `indexed` is false): cascade, set null and restrict; `loose` refers by an
// unindexed column.
Schema indexed_reference_schema(bool indexed = true) {
    std::vector<Table> tables = {keyed(1, "parents", {column(1, "id")})};
    const std::pair<std::string, OnDeleteAction> children[] = {{"cascaded", OnDeleteAction::Cascade},
                                                               {"nulled", OnDeleteAction::SetNull},
                                                               {"restricted", OnDeleteAction::Restrict}};
    uint32_t id = 2;
    for (const auto& [name, action] : children) {
        Table child = keyed(id++, name, {column(1, "id"), nullable(column(2, "parent_id"))});
        child.foreign_keys = {foreign_key("fk_" + name, {"parent_id"}, "parents", action)};
        if (indexed) child.indexes = {Index{.name = name + "_parent", .columns = {"parent_id"}}};
        tables.push_back(child);
    }
    Table loose = keyed(id, "loose", {column(1, "id"), nullable(column(2, "parent_id"))});
    loose.foreign_keys = {foreign_key("fk_loose", {"parent_id"}, "parents", OnDeleteAction::Cascade)};
    tables.push_back(loose);
    // profiles(id): a parent's one child, keyed by the parent's id.
    Table profiles = keyed(id + 1, "profiles", {column(1, "id")});
    profiles.foreign_keys = {foreign_key("fk_profile", {"id"}, "parents", OnDeleteAction::Cascade)};
    tables.push_back(profiles);
    auto schema = Schema::from_tables(std::move(tables));
    EXPECT_TRUE(schema.has_value()) << (schema ? "" : schema.error().message());
    return schema.value_or(Schema{});
}

class IndexedReferenceTest : public testing::KitDatabaseFixture {
protected:
    void SetUp() override {
        db_ = create_db(indexed_reference_schema());
        ASSERT_TRUE(db_);
    }

    std::vector<std::string> rows(std::string_view table) {
        KitTransaction txn = db_->begin();
        auto read = txn.table_rows(table);
        EXPECT_TRUE(read) << read.error().text();
        std::move(txn).rollback();
        std::vector<std::string> out = read ? testing::shown(*read) : std::vector<std::string>{};
        std::ranges::sort(out);
        return out;
    }

    // Parents 0 to parents - 1, and in each child table `children` rows,
    // row c a child of parent c % parents.
    void load_families(int parents, int children, const std::vector<std::string>& tables) {
        KitTransaction txn = db_->begin();
        std::vector<json::JsonObject> parent_rows;
        for (int p = 0; p < parents; ++p) parent_rows.push_back(object("{\"id\": " + std::to_string(p) + "}"));
        ASSERT_TRUE(txn.insert_many("parents", std::move(parent_rows)));
        for (const std::string& table : tables) {
            std::vector<json::JsonObject> rows;
            for (int c = 0; c < children; ++c) {
                rows.push_back(
                    object("{\"id\": " + std::to_string(c) + ", \"parent_id\": " + std::to_string(c % parents) + "}"));
            }
            ASSERT_TRUE(txn.insert_many(table, std::move(rows)));
        }
        ASSERT_TRUE(std::move(txn).commit());
    }

    std::shared_ptr<KitDatabase> db_;
};

// Deleting a parent looks its children up by the indexed foreign-key
// column: the rows it examines stay a handful however many other children
// the tables hold, stored or staged by the deleting transaction, and each
// action applies to exactly the parent's children.
TEST_F(IndexedReferenceTest, AParentDeleteExaminesItsChildrenNotTheChildTables) {
    constexpr int kParents = 200;
    constexpr int kChildrenEach = 10;
    load_families(kParents, kParents * kChildrenEach, {"cascaded", "nulled"});
    {
        KitTransaction txn = db_->begin();
        ASSERT_TRUE(txn.insert("restricted", object(R"({"id": 1, "parent_id": 7})")));
        ASSERT_TRUE(std::move(txn).commit());
    }
    const auto examined_by = [&](const std::function<void()>& work) {
        const uint64_t before = db_->read_counters().examined();
        work();
        return db_->read_counters().examined() - before;
    };
    // Per child table, the parent's children and the key lookups beside them.
    constexpr uint64_t kBound = 64;
    const uint64_t stored = examined_by([&] {
        KitTransaction txn = db_->begin();
        ASSERT_TRUE(txn.delete_row("parents", value("3")));
        ASSERT_TRUE(std::move(txn).commit());
    });
    EXPECT_LE(stored, kBound);
    // With the deleting transaction's own children of the parent, one
    // staged new, one moved onto it and one moved off it.
    const uint64_t staged = examined_by([&] {
        KitTransaction txn = db_->begin();
        ASSERT_TRUE(txn.insert("cascaded", object(R"({"id": 5000, "parent_id": 4})")));
        ASSERT_TRUE(txn.update("cascaded", value("5"), object(R"({"parent_id": 4})")));
        ASSERT_TRUE(txn.update("cascaded", value("4"), object(R"({"parent_id": 5})")));
        ASSERT_TRUE(txn.update("nulled", value("6"), object(R"({"parent_id": 4})")));
        ASSERT_TRUE(txn.delete_row("parents", value("4")));
        ASSERT_TRUE(std::move(txn).commit());
    });
    EXPECT_LE(staged, kBound);
    const uint64_t refused = examined_by([&] {
        KitTransaction txn = db_->begin();
        auto deleted = txn.delete_row("parents", value("7"));
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error().kind, KitErrorKind::Restrict) << deleted.error().text();
        std::move(txn).rollback();
    });
    EXPECT_LE(refused, kBound);

    // Parent 3's and 4's children (by the end of the second delete) are
    // gone from `cascaded` and nulled in `nulled`; every other child stays.
    std::vector<std::string> cascaded;
    std::vector<std::string> nulled;
    for (int c = 0; c < kParents * kChildrenEach; ++c) {
        const int parent = c == 4 ? 5 : c == 5 ? 4 : c % kParents;
        const std::string id = "{\"id\":" + std::to_string(c) + ",\"parent_id\":";
        if (parent != 3 && parent != 4) cascaded.push_back(id + std::to_string(parent) + "}");
        const int nulled_parent = c == 6 ? 4 : c % kParents;
        nulled.push_back(id + (nulled_parent == 3 || nulled_parent == 4 ? "null" : std::to_string(nulled_parent)) + "}");
    }
    std::ranges::sort(cascaded);
    std::ranges::sort(nulled);
    EXPECT_EQ(rows("cascaded"), cascaded);
    EXPECT_EQ(rows("nulled"), nulled);
    EXPECT_EQ(rows("parents").size(), static_cast<std::size_t>(kParents - 2));
    EXPECT_EQ(rows("restricted"), (std::vector<std::string>{R"({"id":1,"parent_id":7})"}));
}

class UnbuiltIndexReferenceTest : public IndexedReferenceTest {
protected:
    void SetUp() override {
        db_ = create_db(indexed_reference_schema(false));
        ASSERT_TRUE(db_);
    }
};

// The schema can name an index on the children's foreign-key column before
// a migrate builds it in the engine: a parent delete in that gap still
// finds every child (read by column), and once the index is built it finds
// them through it, with the same outcome for each action; a select with an
// equality on that column likewise.
TEST_F(UnbuiltIndexReferenceTest, AParentDeleteFindsItsChildrenBeforeAndAfterTheirIndexIsBuilt) {
    constexpr int kParents = 50;
    constexpr int kChildren = 500;
    load_families(kParents, kChildren, {"cascaded", "nulled"});
    {
        KitTransaction txn = db_->begin();
        ASSERT_TRUE(txn.insert_many("restricted", {object(R"({"id": 1, "parent_id": 7})"),
                                                   object(R"({"id": 2, "parent_id": 8})")}));
        ASSERT_TRUE(std::move(txn).commit());
    }
    ASSERT_TRUE(db_->set_schema(indexed_reference_schema(true)));
    const auto with_parent = [&](std::string_view table, const std::string& parent) {
        const std::vector<std::string> all = rows(table);
        return std::count_if(all.begin(), all.end(), [&](const std::string& row) {
            return row.find("\"parent_id\":" + parent + "}") != std::string::npos;
        });
    };
    struct Phase {
        const char* name;
        bool build_first;
        int deleted;
        int refused;
    };
    const Phase phases[] = {{"index named, not built", false, 3, 7}, {"index built", true, 4, 8}};
    int gone = 0;
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        if (phase.build_first) {
            std::vector<MigrationOp> ops;
            for (const std::string table : {"cascaded", "nulled", "restricted"}) {
                MigrationOp op;
                op.kind = MigrationOpKind::AddIndex;
                op.table = table;
                op.member = table + "_parent";
                ops.push_back(std::move(op));
            }
            auto migrated = db_->migrate({Migration{1, "index parent_id", std::move(ops)}});
            ASSERT_TRUE(migrated) << migrated.error().text();
        }
        const std::string parent = std::to_string(phase.deleted);
        {
            // A select on the indexed column sees the same children.
            const uint64_t read_before = db_->read_counters().examined();
            KitTransaction txn = db_->begin();
            auto picked = txn.select(testing::select_of(
                R"({"table": "cascaded", "columns": [], "order_by": [], "filter": {"eq": [{"column": "parent_id"}, )"
                R"({"literal": {"int": )" + parent + "}}]}}"));
            ASSERT_TRUE(picked) << picked.error().text();
            EXPECT_EQ(picked->size(), static_cast<std::size_t>(kChildren / kParents)) << testing::text_of(*picked);
            std::move(txn).rollback();
            if (phase.build_first) {
                EXPECT_LE(db_->read_counters().examined() - read_before, 64u);
            }
        }
        const uint64_t before = db_->read_counters().examined();
        {
            KitTransaction txn = db_->begin();
            auto deleted = txn.delete_row("parents", value(parent));
            ASSERT_TRUE(deleted) << deleted.error().text();
            ASSERT_TRUE(std::move(txn).commit());
        }
        if (phase.build_first) EXPECT_LE(db_->read_counters().examined() - before, 64u);
        gone += kChildren / kParents;
        EXPECT_EQ(with_parent("cascaded", parent), 0);
        EXPECT_EQ(rows("cascaded").size(), static_cast<std::size_t>(kChildren - gone));
        EXPECT_EQ(with_parent("nulled", parent), 0);
        EXPECT_EQ(with_parent("nulled", "null"), gone);
        {
            KitTransaction txn = db_->begin();
            auto refused = txn.delete_row("parents", value(std::to_string(phase.refused)));
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().kind, KitErrorKind::Restrict) << refused.error().text();
            std::move(txn).rollback();
        }
        EXPECT_EQ(rows("restricted").size(), 2u);
    }
    EXPECT_EQ(rows("parents").size(), static_cast<std::size_t>(kParents - 2));
}

// A child keyed by its foreign key is found by a point lookup of that key,
// whether stored or staged by the deleting transaction.
TEST_F(IndexedReferenceTest, AParentDeleteLooksUpAChildKeyedByTheParentsKey) {
    load_families(200, 0, {});
    {
        KitTransaction txn = db_->begin();
        std::vector<json::JsonObject> rows;
        for (int p = 0; p < 200; ++p) rows.push_back(object("{\"id\": " + std::to_string(p) + "}"));
        ASSERT_TRUE(txn.insert_many("profiles", std::move(rows)));
        ASSERT_TRUE(std::move(txn).commit());
    }
    const uint64_t before = db_->read_counters().examined();
    {
        KitTransaction txn = db_->begin();
        ASSERT_TRUE(txn.delete_row("parents", value("3")));
        ASSERT_TRUE(txn.delete_row("profiles", value("5")));
        ASSERT_TRUE(txn.insert("profiles", object(R"({"id": 5})")));
        ASSERT_TRUE(txn.delete_row("parents", value("5")));
        ASSERT_TRUE(std::move(txn).commit());
    }
    EXPECT_LE(db_->read_counters().examined() - before, 64u);
    const std::vector<std::string> left = rows("profiles");
    EXPECT_EQ(left.size(), 198u);
    EXPECT_EQ(std::count(left.begin(), left.end(), R"({"id":3})"), 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), R"({"id":5})"), 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), R"({"id":6})"), 1);
}

// Without an index on the foreign-key column, a parent delete reads the
// child's key and foreign-key columns alone and decodes only the children
// it finds; over children the deleting transaction wrote, it reads the
// table whole, with the same outcome.
TEST_F(IndexedReferenceTest, AParentDeleteOverAnUnindexedColumnDecodesOnlyItsChildren) {
    constexpr int kParents = 200;
    constexpr int kChildren = 2000;
    load_families(kParents, kChildren, {"loose"});
    const uint64_t before = db_->read_counters().decoded();
    {
        KitTransaction txn = db_->begin();
        ASSERT_TRUE(txn.delete_row("parents", value("3")));
        ASSERT_TRUE(std::move(txn).commit());
    }
    EXPECT_LE(db_->read_counters().decoded() - before, 64u);
    {
        KitTransaction txn = db_->begin();
        ASSERT_TRUE(txn.insert("loose", object(R"({"id": 5000, "parent_id": 4})")));
        ASSERT_TRUE(txn.update("loose", value("14"), object(R"({"parent_id": 5})")));
        ASSERT_TRUE(txn.delete_row("parents", value("4")));
        ASSERT_TRUE(std::move(txn).commit());
    }
    std::vector<std::string> loose;
    for (int c = 0; c < kChildren; ++c) {
        const int parent = c == 14 ? 5 : c % kParents;
        if (parent != 3 && parent != 4) {
            loose.push_back("{\"id\":" + std::to_string(c) + ",\"parent_id\":" + std::to_string(parent) + "}");
        }
    }
    std::ranges::sort(loose);
    EXPECT_EQ(rows("loose"), loose);
}

}  // namespace
}  // namespace rerazuder::kit
