// Joins of many relations: SQLite joins the vtabs in place, looking each
// inner side up by the join's equality in an index over the relation's one
// pass. Results equal the same statements on plain SQLite tables, each
// relation is read once per execution, and the planner's xBestIndex calls
// grow with the constraints, not with the join orders it weighs.

#include <random>

#include "query/tests/sqlite/sql_road_fixture.h"

namespace rerazuder::query::test_road {
namespace {

// A vtab of columns (k, v) that answers xBestIndex as SQLite costs a table
// with an index on each column, counting its calls: how often SQLite's own
// planner asks about each table while it weighs a join's orders. Planning
// only; it has no rows.
struct CountingModule {
    static inline std::uint64_t calls = 0;

    static int connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
        if (const int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(k, v)"); rc != SQLITE_OK) return rc;
        *out = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
        if (*out == nullptr) return SQLITE_NOMEM;
        **out = sqlite3_vtab{};
        return SQLITE_OK;
    }
    static int disconnect(sqlite3_vtab* vtab) {
        sqlite3_free(vtab);
        return SQLITE_OK;
    }
    static int best_index(sqlite3_vtab*, sqlite3_index_info* info) {
        ++calls;
        for (int i = 0; i < info->nConstraint; ++i) {
            const auto& constraint = info->aConstraint[i];
            if (!constraint.usable || constraint.op != SQLITE_INDEX_CONSTRAINT_EQ || constraint.iColumn < 0) continue;
            info->aConstraintUsage[i].argvIndex = 1;
            info->idxNum = 1;
            info->estimatedRows = 1;
            info->estimatedCost = 3;
            return SQLITE_OK;
        }
        info->estimatedRows = 10;
        info->estimatedCost = 11;
        return SQLITE_OK;
    }
    static int open(sqlite3_vtab*, sqlite3_vtab_cursor**) { return SQLITE_ERROR; }
    static int close(sqlite3_vtab_cursor*) { return SQLITE_OK; }
    static int filter(sqlite3_vtab_cursor*, int, const char*, int, sqlite3_value**) { return SQLITE_ERROR; }
    static int next(sqlite3_vtab_cursor*) { return SQLITE_ERROR; }
    static int eof(sqlite3_vtab_cursor*) { return 1; }
    static int column(sqlite3_vtab_cursor*, sqlite3_context*, int) { return SQLITE_ERROR; }
    static int rowid(sqlite3_vtab_cursor*, sqlite3_int64*) { return SQLITE_ERROR; }

    static const sqlite3_module* module() {
        static const sqlite3_module m = [] {
            sqlite3_module out{};
            out.xCreate = connect;
            out.xConnect = connect;
            out.xBestIndex = best_index;
            out.xDisconnect = disconnect;
            out.xDestroy = disconnect;
            out.xOpen = open;
            out.xClose = close;
            out.xFilter = filter;
            out.xNext = next;
            out.xEof = eof;
            out.xColumn = column;
            out.xRowid = rowid;
            return out;
        }();
        return &m;
    }
};

class JoinPlanning : public SqlRoad {
protected:
    // Tables t1 … tN of (k Int64 primary key, v Int64) with v a permutation
    // of the keys, in the engine and in the oracle.
    void create_tables(int tables, int rows) {
        std::string load;
        for (int i = 1; i <= tables; ++i) {
            const std::string name = fmt::format("t{}", i);
            create(name, {column(1, "k", type(core::TypeKind::Int64), true), column(2, "v", type(core::TypeKind::Int64))});
            std::vector<std::vector<core::Cell>> cells;
            load += fmt::format("CREATE TABLE {}(k INTEGER PRIMARY KEY, v INTEGER);", name);
            for (int k = 0; k < rows; ++k) {
                const int v = (k * 7 + i) % rows;
                cells.push_back({cell(1, core::Value::int64(k)), cell(2, core::Value::int64(v))});
                load += fmt::format("INSERT INTO {} VALUES({}, {});", name, k, v);
            }
            insert(name, std::move(cells));
        }
        ASSERT_EQ(sqlite3_exec(oracle_, load.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        reopen();
    }

    // w(wid, label, amount): texts and floats to join t's columns on.
    void create_labels() {
        create("w", {column(1, "wid", type(core::TypeKind::Int64), true), column(2, "label", type(core::TypeKind::Bytes)),
                     column(3, "amount", type(core::TypeKind::Float64))});
        insert("w", {{cell(1, core::Value::int64(1)), cell(2, text("apple")), cell(3, core::Value::float64(2.0))},
                     {cell(1, core::Value::int64(2)), cell(2, text("Apple")), cell(3, core::Value::float64(3.0))},
                     {cell(1, core::Value::int64(3)), cell(3, core::Value::float64(1.0))},
                     {cell(1, core::Value::int64(4)), cell(2, text("fig"))}});
        ASSERT_EQ(sqlite3_exec(oracle_,
                               "CREATE TABLE w(wid INTEGER, label TEXT, amount REAL);"
                               "INSERT INTO w VALUES(1, 'apple', 2.0), (2, 'Apple', 3.0), (3, NULL, 1.0), "
                               "(4, 'fig', NULL);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        reopen();
    }

    // The session was built before the new tables: a fresh one sees them.
    void reopen() {
        auto session = open_sql_session(db());
        ASSERT_TRUE(session.has_value()) << to_string(session.error());
        session_ = *session;
        executor_ = dynamic_cast<SqliteExecutor*>(session_->executor.get());
        ASSERT_NE(executor_, nullptr);
    }

    // A comma join of the tables in a shuffled order, its conditions shuffled.
    static std::string join_text(int tables, bool star, unsigned seed) {
        std::mt19937 rng(seed);
        std::vector<int> order;
        for (int i = 1; i <= tables; ++i) order.push_back(i);
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<std::string> conditions;
        for (int i = 2; i <= tables; ++i) {
            conditions.push_back(star ? fmt::format("t1.k = t{}.v", i) : fmt::format("t{}.v = t{}.k", i - 1, i));
        }
        std::shuffle(conditions.begin(), conditions.end(), rng);
        std::string text = fmt::format("SELECT t1.k, t{}.v FROM ", tables);
        for (std::size_t i = 0; i < order.size(); ++i) text += fmt::format("{}t{}", i ? ", " : "", order[i]);
        for (std::size_t i = 0; i < conditions.size(); ++i) text += (i ? " AND " : " WHERE ") + conditions[i];
        return text + " ORDER BY 1";
    }

    std::uint64_t best_index_calls() const { return executor_->table_module().best_index_calls(); }

    // The xBestIndex calls SQLite makes planning `sql` over counting vtabs
    // named t1 … tN in a connection of their own.
    static std::uint64_t reference_calls(int tables, const std::string& sql) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_create_module(db, "counting", CountingModule::module(), nullptr), SQLITE_OK);
        for (int i = 1; i <= tables; ++i) {
            const std::string create = fmt::format("CREATE VIRTUAL TABLE t{} USING counting", i);
            EXPECT_EQ(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        }
        const std::uint64_t before = CountingModule::calls;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        const std::uint64_t calls = CountingModule::calls - before;
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return calls;
    }
};

// Equalities between columns of other types and nulls: a lookup returns
// exactly the rows SQLite's own `=` keeps.
TEST_F(JoinPlanning, LookupsKeepTheRowsOfSqlitesEquality) {
    create_labels();
    const char* texts[] = {
        // Int32 against Int64; NULL qty never matches.
        "SELECT t.id, u.uid FROM t JOIN u ON u.t_id = t.qty ORDER BY 1, 2",
        "SELECT t.id, w.wid FROM t, w WHERE w.wid = t.qty AND w.amount > 1.5 ORDER BY 1, 2",
        // Float64 against Float64, and against Int64 (3.0 = 3).
        "SELECT t.id, w.wid FROM t JOIN w ON w.amount = t.price ORDER BY 1, 2",
        "SELECT w.wid, t.id FROM w JOIN t ON t.id = w.amount ORDER BY 1, 2",
        "SELECT t.id, u.uid FROM t JOIN u ON u.t_id = t.price * 2 ORDER BY 1, 2",
        // Texts, case-sensitive; NULL labels never match.
        "SELECT t.id, w.wid FROM t JOIN w ON w.label = t.name ORDER BY 1, 2",
        // Several equalities on one side, one of them looked up.
        "SELECT t.id, w.wid FROM t JOIN w ON w.label = t.name AND w.amount = t.price ORDER BY 1, 2",
        // A relation joined to itself reads a copy.
        "SELECT a.id, b.id FROM t AS a JOIN t AS b ON a.name = b.name ORDER BY 1, 2",
        // Three relations, one joined twice, a filter beside the join.
        "SELECT t.id, u.uid, w.uid FROM u, t, u AS w WHERE u.t_id = t.id AND w.t_id = u.t_id AND t.id < 3 "
        "ORDER BY 1, 2, 3",
        // Outer joins still read copies, with the same rows.
        "SELECT t.id, u.uid FROM t LEFT JOIN u ON u.t_id = t.id ORDER BY 1, 2",
        "SELECT count(*) FROM t JOIN u ON u.t_id = t.id LEFT JOIN t AS b ON b.qty = t.qty",
    };
    for (const char* sql : texts) EXPECT_EQ(shown(sql), oracle(sql)) << sql;
}

// Random joins of three to five relations on equalities between integer,
// float and text columns with duplicates and nulls, in random FROM orders,
// give the rows the same statements give on plain SQLite.
TEST_F(JoinPlanning, RandomJoinsEqualTheSameJoinsOnPlainSqlite) {
    constexpr int kTables = 6;
    std::mt19937 rng(7);
    std::string load;
    for (int i = 1; i <= kTables; ++i) {
        const std::string name = fmt::format("p{}", i);
        create(name, {column(1, "k", type(core::TypeKind::Int64), true), column(2, "a", type(core::TypeKind::Int64)),
                      column(3, "f", type(core::TypeKind::Float64)), column(4, "s", type(core::TypeKind::Bytes))});
        load += fmt::format("CREATE TABLE {}(k INTEGER, a INTEGER, f REAL, s TEXT);", name);
        std::vector<std::vector<core::Cell>> rows;
        for (int k = 0; k < 8; ++k) {
            std::vector<core::Cell> cells{cell(1, core::Value::int64(k))};
            std::string a = "NULL", f = "NULL", t = "NULL";
            if (rng() % 5 != 0) {
                const auto v = static_cast<std::int64_t>(rng() % 4);
                cells.push_back(cell(2, core::Value::int64(v)));
                a = std::to_string(v);
            }
            if (rng() % 5 != 0) {
                const double v = static_cast<double>(rng() % 6) / 2;  // 0, 0.5, …, 2.5
                cells.push_back(cell(3, core::Value::float64(v)));
                f = fmt::format("{}", v);
            }
            if (rng() % 5 != 0) {
                const std::string v = std::string(1, "xyXz"[rng() % 4]);
                cells.push_back(cell(4, text(v)));
                t = "'" + v + "'";
            }
            rows.push_back(std::move(cells));
            load += fmt::format("INSERT INTO {} VALUES({}, {}, {}, {});", name, k, a, f, t);
        }
        insert(name, std::move(rows));
    }
    ASSERT_EQ(sqlite3_exec(oracle_, load.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    reopen();
    const char* numbers[] = {"k", "a", "f"};
    for (int q = 0; q < 60; ++q) {
        std::vector<int> tables;
        for (int i = 1; i <= kTables; ++i) tables.push_back(i);
        std::shuffle(tables.begin(), tables.end(), rng);
        tables.resize(3 + rng() % 3);
        std::vector<std::string> conditions;
        for (std::size_t i = 1; i < tables.size(); ++i) {
            const int other = tables[rng() % i];
            if (rng() % 4 == 0) {
                conditions.push_back(fmt::format("p{}.s = p{}.s", tables[i], other));
            } else {
                conditions.push_back(fmt::format("p{}.{} = p{}.{}", tables[i], numbers[rng() % 3], other,
                                                 numbers[rng() % 3]));
            }
        }
        if (rng() % 2 == 0) conditions.push_back(fmt::format("p{}.a <> 2", tables[0]));
        std::shuffle(conditions.begin(), conditions.end(), rng);
        std::string select, order;
        for (std::size_t i = 0; i < tables.size(); ++i) {
            select += fmt::format("{}p{}.k", i ? ", " : "", tables[i]);
            order += fmt::format("{}{}", i ? ", " : "", i + 1);
        }
        std::string sql = "SELECT " + select + " FROM ";
        std::shuffle(tables.begin(), tables.end(), rng);
        for (std::size_t i = 0; i < tables.size(); ++i) sql += fmt::format("{}p{}", i ? ", " : "", tables[i]);
        for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i ? " AND " : " WHERE ") + conditions[i];
        sql += " ORDER BY " + order;
        EXPECT_EQ(shown(sql), oracle(sql)) << sql;
    }
}

// A 32-table join plans without trying join orders one by one and reads
// each table once; chains and stars of any FROM order give SQLite's rows.
TEST_F(JoinPlanning, ManyTablesPlanInFewCallsAndReadEachTableOnce) {
    constexpr int kTables = 32;
    create_tables(kTables, 10);
    for (const bool star : {false, true}) {
        for (const unsigned seed : {1u, 2u}) {
            const std::string sql = join_text(kTables, star, seed);
            const std::uint64_t before = best_index_calls();
            const std::string rows = shown(sql);
            const std::uint64_t calls = best_index_calls() - before;
            EXPECT_EQ(rows, oracle(sql)) << sql;
            EXPECT_EQ(rows.empty(), false);
            // SQLite asks each table once per set of tables its usable
            // equalities come from: about tables + 2 * conditions, and as
            // often as for tables answering as its own indexed ones do.
            const std::uint64_t reference = kTables + 2 * (kTables - 1);
            EXPECT_LE(calls, 2 * reference) << sql;
            EXPECT_LE(calls, 2 * reference_calls(kTables, sql)) << sql;
            EXPECT_GE(calls, static_cast<std::uint64_t>(kTables)) << sql;
            const Execution* execution = executor_->last_execution();
            ASSERT_NE(execution, nullptr);
            EXPECT_EQ(execution->scan_count(), static_cast<std::size_t>(kTables));
            EXPECT_EQ(execution->passes(), static_cast<std::uint64_t>(kTables)) << sql;
        }
    }
}

}  // namespace
}  // namespace rerazuder::query::test_road
