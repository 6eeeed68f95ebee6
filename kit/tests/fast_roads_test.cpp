// The reads of a transaction on its fast roads: what a single write and a
// key range cost in rows looked at (the database's read counters), and that
// filters, ranges, orders, windows and aggregates answer row for row as the
// plain roads do.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit-core/include/documents/document_readers.h"
#include "kit/src/db/engine_table_access.h"
#include "kit/src/query/query_context.h"
#include "kit/tests/kit_write_schema.h"
#include "kit/tests/query/query_test_support.h"

namespace rerazuder::kit {
namespace {

using testing::column;
using testing::keyed;
using testing::nullable;
using testing::object;
using testing::select_of;
using testing::shown;
namespace json = platform::json;

// users(id, email unique, name) and items(id, n, name, f).
Schema read_schema() {
    Table users = keyed(1, "users", {column(1, "id"), nullable(column(2, "email", StorageType::Text)),
                                     nullable(column(3, "name", StorageType::Text))});
    users.unique_constraints = {UniqueConstraint{"u_email", {"email"}}};
    Table items = keyed(2, "items", {column(1, "id"), nullable(column(2, "n")), nullable(column(3, "name", StorageType::Text)),
                                     nullable(column(4, "f", StorageType::Float64))});
    auto schema = Schema::from_tables({users, items});
    EXPECT_TRUE(schema.has_value());
    return schema.value_or(Schema{});
}

// Leaves the fast roads on whatever a test did.
struct FastRoads {
    explicit FastRoads(bool on) { set_fast_roads_enabled(on); }
    ~FastRoads() { set_fast_roads_enabled(true); }
};

class FastRoadsTest : public testing::KitDatabaseFixture {
protected:
    void SetUp() override {
        db_ = create_db(read_schema());
        ASSERT_TRUE(db_);
    }

    void commit(const std::function<void(KitTransaction&)>& work) {
        KitTransaction txn = db_->begin();
        work(txn);
        auto committed = std::move(txn).commit();
        ASSERT_TRUE(committed.has_value()) << committed.error().text();
    }

    void load_users(int count) {
        commit([&](KitTransaction& txn) {
            std::vector<json::JsonObject> rows;
            for (int i = 0; i < count; ++i) {
                rows.push_back(object("{\"id\": " + std::to_string(i) + ", \"email\": \"u" + std::to_string(i) +
                                      "@x\", \"name\": \"n\"}"));
            }
            ASSERT_TRUE(txn.insert_many("users", std::move(rows)).has_value());
        });
    }

    // Rows examined and decoded by `work`.
    std::pair<uint64_t, uint64_t> cost_of(const std::function<void()>& work) {
        const uint64_t examined = db_->read_counters().examined();
        const uint64_t decoded = db_->read_counters().decoded();
        work();
        return {db_->read_counters().examined() - examined, db_->read_counters().decoded() - decoded};
    }

    // items row i: nulls, ties and repeated names among them.
    static json::JsonObject item(int i) {
        const std::string n = i % 11 == 0 ? "null" : std::to_string(i * 7 % 23);
        const std::string name = i % 13 == 0 ? "null" : "\"" + std::string(1, static_cast<char>('a' + i % 5)) + "\"";
        return object("{\"id\": " + std::to_string(i) + ", \"n\": " + n + ", \"name\": " + name + ", \"f\": " +
                      std::to_string(i % 9) + ".25}");
    }

    // Every case read with the fast roads on and off, compared row for row.
    void compare(KitTransaction& txn) {
        const std::string n_below = R"({"lt": [{"column": "n"}, {"literal": {"int": 9}}]})";
        const std::string id_range = R"({"and": [{"gte": [{"column": "id"}, {"literal": {"int": 100}}]},
            {"lt": [{"column": "id"}, {"literal": {"int": 140}}]}]})";
        const std::string either = R"({"or": [{"eq": [{"column": "name"}, {"literal": {"text": "b"}}]},
            {"is_null": {"column": "n"}}]})";
        const auto by = [](std::string column, std::string direction) {
            return R"({"expr": {"column": ")" + column + R"("}, "direction": ")" + direction + R"("})";
        };
        struct Case {
            std::string filter;
            std::string order;
            std::string window;
        };
        const std::vector<Case> cases = {
            {n_below, "", ""},
            {id_range, "", ""},
            // Key ranges reaching past the rows in a run into later ones.
            {R"({"and": [{"gte": [{"column": "id"}, {"literal": {"int": 380}}]},
                {"lte": [{"column": "id"}, {"literal": {"int": 415}}]}]})", "", ""},
            {R"({"and": [{"gt": [{"column": "id"}, {"literal": {"int": 250}}]},
                {"lt": [{"column": "n"}, {"literal": {"int": 12}}]}]})", "", ""},
            {R"({"eq": [{"column": "id"}, {"literal": {"int": 405}}]})", "", ""},
            {either, "", ""},
            {R"({"not": {"eq": [{"column": "name"}, {"literal": {"text": "a"}}]}})", "", ""},
            {"", "", R"(, "limit": 7)"},
            {"", "", R"(, "limit": 5, "offset": 390)"},
            {n_below, by("name", "asc"), R"(, "limit": 10)"},
            {n_below, by("n", "desc"), R"(, "limit": 10, "offset": 3)"},
            {"", by("f", "asc") + ", " + by("name", "desc"), R"(, "limit": 12)"},
            {either, by("n", "asc") + ", " + by("id", "desc"), ""},
            {id_range, by("id", "desc"), R"(, "limit": 0)"},
            {"", by("name", "asc"), R"(, "offset": 395)"},
            {n_below, by("f", "desc"), R"(, "limit": 1000)"},
            // Comparisons told on the cells where they lie: text, float, a
            // literal on the left, kinds that do not compare, null literals.
            {R"({"and": [{"eq": [{"column": "name"}, {"literal": {"text": "c"}}]},
                {"gte": [{"column": "n"}, {"literal": {"int": 4}}]}]})", "", ""},
            {R"({"gt": [{"literal": {"float": 4.5}}, {"column": "f"}]})", "", ""},
            {R"({"lte": [{"column": "n"}, {"literal": {"float": 7.0}}]})", "", ""},
            {R"({"ne": [{"column": "name"}, {"literal": {"int": 3}}]})", "", ""},
            {R"({"lt": [{"column": "name"}, {"literal": {"json": "c"}}]})", "", ""},
            {R"({"eq": [{"column": "n"}, {"literal": "null"}]})", "", ""},
            {R"({"ne": [{"literal": "null"}, {"column": "name"}]})", "", ""},
            {R"({"and": [{"gt": [{"column": "id"}, {"literal": {"int": 20}}]}, {"and": [
                {"ne": [{"column": "name"}, {"literal": {"text": "a"}}]}]}]})", "", ""},
            // Integer comparisons told over the whole column: null cells
            // under ne, a literal on the left, a negative bound, a bound
            // past the 64-bit integers, several at once beside a text test.
            {R"({"ne": [{"column": "n"}, {"literal": {"int": 5}}]})", "", ""},
            {R"({"gte": [{"literal": {"int": 10}}, {"column": "n"}]})", by("n", "desc"), R"(, "limit": 8)"},
            {R"({"gt": [{"column": "n"}, {"literal": {"int": -3}}]})", "", ""},
            {R"({"lt": [{"column": "n"}, {"literal": {"json": 18446744073709551615}}]})", "", ""},
            {R"({"and": [{"gte": [{"column": "n"}, {"literal": {"int": 3}}]}, {"ne": [{"column": "n"}, {"literal": {"int": 7}}]},
                {"lt": [{"column": "id"}, {"literal": {"int": 300}}]}, {"ne": [{"column": "name"}, {"literal": {"text": "c"}}]}]})",
             by("name", "asc"), R"(, "limit": 10)"},
            // Short windows of a heap: ties, nulls, both directions, two terms.
            {R"({"ne": [{"column": "name"}, {"literal": {"text": "e"}}]})", by("name", "desc"), R"(, "limit": 9)"},
            {"", by("n", "asc") + ", " + by("name", "asc"), R"(, "limit": 20, "offset": 5)"},
            {"", by("name", "desc") + ", " + by("f", "asc"), R"(, "limit": 30)"},
            {R"({"gt": [{"column": "f"}, {"literal": {"float": 2.0}}]})", by("f", "desc"), R"(, "limit": 3, "offset": 2)"},
            // Text equalities, whose rows a column read leaves out before it
            // gathers the rest: with orders and windows, a literal on the
            // left, beside other tests, values rewritten by later versions,
            // none matching, two that contradict, no window at all.
            {R"({"eq": [{"column": "name"}, {"literal": {"text": "b"}}]})", by("n", "asc"), R"(, "limit": 5)"},
            {R"({"eq": [{"literal": {"text": "a"}}, {"column": "name"}]})", by("f", "desc") + ", " + by("n", "asc"),
             R"(, "limit": 10, "offset": 4)"},
            {R"({"and": [{"eq": [{"column": "name"}, {"literal": {"text": "c"}}]},
                {"lt": [{"column": "n"}, {"literal": {"int": 15}}]}]})", by("id", "desc"), R"(, "limit": 6)"},
            {R"({"eq": [{"column": "name"}, {"literal": {"text": "w"}}]})", by("name", "asc"), R"(, "limit": 3)"},
            {R"({"eq": [{"column": "name"}, {"literal": {"text": "v"}}]})", "", R"(, "limit": 2, "offset": 1)"},
            {R"({"eq": [{"column": "name"}, {"literal": {"text": "q"}}]})", by("n", "asc"), R"(, "limit": 5)"},
            {R"({"and": [{"eq": [{"column": "name"}, {"literal": {"text": "b"}}]},
                {"eq": [{"literal": {"text": "d"}}, {"column": "name"}]}]})", "", R"(, "limit": 5)"},
            {R"({"eq": [{"column": "name"}, {"literal": {"text": "e"}}]})", by("n", "desc"), ""},
            {R"({"eq": [{"column": "name"}, {"literal": {"text": "d"}}]})", "", ""},
        };
        for (const Case& c : cases) {
            const std::string text = R"({"table": "items", "columns": [], "order_by": [)" + c.order + "]" +
                                     (c.filter.empty() ? "" : R"(, "filter": )" + c.filter) + c.window + "}";
            const Select query = select_of(text);
            std::vector<std::string> fast, plain;
            {
                auto rows = txn.select(query);
                ASSERT_TRUE(rows.has_value()) << text << ": " << rows.error().text();
                fast = shown(*rows);
            }
            {
                FastRoads off(false);
                auto rows = txn.select(query);
                ASSERT_TRUE(rows.has_value()) << text << ": " << rows.error().text();
                plain = shown(*rows);
            }
            EXPECT_EQ(fast, plain) << text;
        }
        // Aggregates of several terms, with and without a filter.
        for (const char* terms : {R"([{"func": "count", "alias": "c"}, {"func": "sum", "column": "n", "alias": "s"},
                                      {"func": "max", "column": "f", "alias": "m"}, {"func": "avg", "column": "id", "alias": "a"}])",
                                  R"([{"func": "min", "column": "id", "alias": "lo"}, {"func": "count", "alias": "c"}])"}) {
            for (const std::string& filter : {std::string(), id_range}) {
                AggregateQuery query;
                query.table = "items";
                auto parsed = parse_aggregates_list(terms);
                ASSERT_TRUE(parsed.has_value()) << terms;
                query.aggregates = *parsed;
                if (!filter.empty()) query.filter = testing::expr(filter);
                auto fast = txn.aggregate(query);
                ASSERT_TRUE(fast.has_value()) << fast.error().text();
                FastRoads off(false);
                auto plain = txn.aggregate(query);
                ASSERT_TRUE(plain.has_value()) << plain.error().text();
                ASSERT_EQ(fast->size(), plain->size());
                for (std::size_t i = 0; i < fast->size(); ++i) {
                    EXPECT_EQ(json::to_json_string(json::JsonValue((*fast)[i])),
                              json::to_json_string(json::JsonValue((*plain)[i])))
                        << terms << " " << filter;
                }
            }
        }
    }

    std::shared_ptr<KitDatabase> db_;
};

// A single insert, update or delete into a table with a unique column looks
// at a few rows of the kit's own tables, not at the table's 20,000.
TEST_F(FastRoadsTest, SingleWritesExamineRowsIndependentOfTheTable) {
    load_users(20000);
    constexpr uint64_t kFew = 16;
    const auto [inserted, _] = cost_of([&] {
        commit([](KitTransaction& txn) {
            auto row = txn.insert("users", object(R"({"id": 20000, "email": "new@x", "name": "n"})"));
            ASSERT_TRUE(row.has_value()) << row.error().text();
        });
    });
    EXPECT_LE(inserted, kFew);
    const auto [refused, __] = cost_of([&] {
        KitTransaction txn = db_->begin();
        auto row = txn.insert("users", object(R"({"id": 20001, "email": "u7@x", "name": "n"})"));
        ASSERT_FALSE(row.has_value());
        EXPECT_EQ(row.error().text(), "duplicate key: unique constraint u_email on users");
    });
    EXPECT_LE(refused, kFew);
    const auto [updated, ___] = cost_of([&] {
        commit([](KitTransaction& txn) {
            auto row = txn.update("users", testing::value("9"), object(R"({"email": "nine@x"})"));
            ASSERT_TRUE(row.has_value()) << row.error().text();
        });
    });
    EXPECT_LE(updated, kFew);
    const auto [deleted, ____] = cost_of([&] {
        commit([](KitTransaction& txn) { ASSERT_TRUE(txn.delete_row("users", testing::value("11")).has_value()); });
    });
    EXPECT_LE(deleted, kFew);
}

// A 1% key range of 20,000 rows decodes the rows it returns, and looks at
// no more than those: in memory, and in a run with later rows beside it.
TEST_F(FastRoadsTest, KeyRangeDecodesOnlyTheRowsItReturns) {
    load_users(20000);
    const Select range = select_of(R"({"table": "users", "columns": [], "order_by": [], "filter": {"and": [
        {"gte": [{"column": "id"}, {"literal": {"int": 5000}}]}, {"lt": [{"column": "id"}, {"literal": {"int": 5200}}]}]}})");
    const auto check = [&](const char* where) {
        KitTransaction txn = db_->begin();
        std::size_t returned = 0;
        const auto [examined, decoded] = cost_of([&] {
            auto rows = txn.select(range);
            ASSERT_TRUE(rows.has_value()) << rows.error().text();
            returned = rows->size();
        });
        EXPECT_EQ(returned, 200u) << where;
        EXPECT_LE(decoded, returned + 4) << where;
        EXPECT_LE(examined, returned + 4) << where;
    };
    check("in memory");
    ASSERT_TRUE(db_->flush().has_value());
    commit([](KitTransaction& txn) {
        ASSERT_TRUE(txn.insert("users", object(R"({"id": 20000, "email": "late@x", "name": "n"})")).has_value());
    });
    check("in a run");
}

// Every select and aggregate answers the same rows in the same order with
// the fast roads on and off, over rows in runs and in memory, with ties,
// nulls, updated and deleted rows.
TEST_F(FastRoadsTest, FastRoadsAnswerAsThePlainRoads) {
    commit([&](KitTransaction& txn) {
        for (int i = 0; i < 300; ++i) ASSERT_TRUE(txn.insert("items", item(i)).has_value());
    });
    // Read before the changes below, this transaction's read point is older
    // than the rows' newer versions and deletions.
    KitTransaction before_changes = db_->begin();
    commit([&](KitTransaction& txn) {
        for (int i = 0; i < 300; i += 17) {
            ASSERT_TRUE(txn.update("items", testing::value(std::to_string(i)), object(R"({"n": 3, "name": "w"})")));
        }
        for (int i = 2; i < 300; i += 53) ASSERT_TRUE(txn.delete_row("items", testing::value(std::to_string(i))));
    });
    commit([&](KitTransaction& txn) {
        for (int i = 0; i < 300; i += 34) {
            ASSERT_TRUE(txn.update("items", testing::value(std::to_string(i)), object(R"({"n": 8, "name": "v"})")));
        }
    });
    KitTransaction memtable_only = db_->begin();

    // Compared over the memtable alone (at the newest read point and at one
    // older than some versions), then over one run beside the memtable,
    // then over two runs beside it.
    compare(memtable_only);
    compare(before_changes);
    std::move(memtable_only).rollback();
    std::move(before_changes).rollback();
    ASSERT_TRUE(db_->flush().has_value());
    commit([&](KitTransaction& txn) {
        for (int i = 300; i < 400; ++i) ASSERT_TRUE(txn.insert("items", item(i)).has_value());
        for (int i = 0; i < 300; i += 29) {
            ASSERT_TRUE(txn.update("items", testing::value(std::to_string(i)), object(R"({"n": 5, "name": "z"})")));
        }
        for (int i = 3; i < 300; i += 41) ASSERT_TRUE(txn.delete_row("items", testing::value(std::to_string(i))));
    });
    {
        KitTransaction txn = db_->begin();
        compare(txn);
    }
    ASSERT_TRUE(db_->flush().has_value());
    commit([&](KitTransaction& txn) {
        for (int i = 400; i < 430; ++i) ASSERT_TRUE(txn.insert("items", item(i)).has_value());
        for (int i = 1; i < 400; i += 37) {
            ASSERT_TRUE(txn.update("items", testing::value(std::to_string(i)), object(R"({"n": 2, "name": "y"})")));
        }
        for (int i = 5; i < 400; i += 43) ASSERT_TRUE(txn.delete_row("items", testing::value(std::to_string(i))));
    });
    KitTransaction txn = db_->begin();
    compare(txn);
}

// A load its commit wrote as a run of its own answers on the fast roads as on
// the plain ones: to a transaction begun before the load (none of it), alone
// after it, under updates and deletes still in memory (also to a read point
// older than them) and beside the run their flush wrote.
TEST_F(FastRoadsTest, FastRoadsAnswerAsThePlainRoadsOverARunItsCommitWrote) {
    const auto runs = [&] {
        auto count = with_engine_table(*db_->engine(), "items", [](core::TableLockGuard& guard) -> KitResult<std::size_t> {
            return guard.table().files().run_refs.size();
        });
        EXPECT_TRUE(count);
        return count.value_or(0);
    };
    const uint64_t spill = db_->engine()->core().spill_threshold();
    db_->engine()->set_spill_threshold(0);
    KitTransaction before_load = db_->begin();
    commit([&](KitTransaction& txn) {
        std::vector<json::JsonObject> rows;
        for (int i = 0; i < 400; ++i) rows.push_back(item(i));
        ASSERT_TRUE(txn.insert_many("items", std::move(rows)).has_value());
    });
    ASSERT_EQ(runs(), 1u);
    db_->engine()->set_spill_threshold(spill);
    const Select everything = select_of(R"({"table": "items", "columns": [], "order_by": []})");
    ASSERT_TRUE(before_load.select(everything).value().empty());
    compare(before_load);
    std::move(before_load).rollback();
    KitTransaction after_load = db_->begin();
    ASSERT_EQ(after_load.select(everything).value().size(), 400u);
    compare(after_load);
    // Rows written since, all past the run's: the run's columns and the
    // in-memory cells after them, deleted ones left out.
    commit([&](KitTransaction& txn) {
        for (int i = 400; i < 420; ++i) ASSERT_TRUE(txn.insert("items", item(i)).has_value());
    });
    commit([&](KitTransaction& txn) {
        for (int i = 401; i < 420; i += 6) ASSERT_TRUE(txn.delete_row("items", testing::value(std::to_string(i))));
    });
    {
        KitTransaction txn = db_->begin();
        ASSERT_EQ(txn.select(everything).value().size(), 416u);
        compare(txn);
    }
    ASSERT_EQ(runs(), 1u);
    commit([&](KitTransaction& txn) {
        for (int i = 0; i < 400; i += 19) {
            ASSERT_TRUE(txn.update("items", testing::value(std::to_string(i)), object(R"({"n": 4, "name": "u"})")));
        }
        for (int i = 6; i < 400; i += 31) ASSERT_TRUE(txn.delete_row("items", testing::value(std::to_string(i))));
    });
    compare(after_load);
    std::move(after_load).rollback();
    {
        KitTransaction txn = db_->begin();
        compare(txn);
    }
    ASSERT_TRUE(db_->flush().has_value());
    ASSERT_EQ(runs(), 2u);
    KitTransaction txn = db_->begin();
    compare(txn);
}

}  // namespace
}  // namespace rerazuder::kit
