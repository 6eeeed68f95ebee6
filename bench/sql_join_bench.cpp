// Joins of many tables through the SQL layer against the same statements on
// native SQLite tables holding the same rows, in the same run. Tables t1 …
// tN of two Int64 columns, k the primary key and v = (k * 7 + i) % rows (a
// permutation of the keys, so every join below gives `rows` rows). Chain:
// t1.v = t2.k AND t2.v = t3.k …; star: t1.k = ti.v for every other table.
// The FROM list names the tables in a shuffled order and the conditions come
// shuffled too, as hand-written joins do. Each repetition reads another text
// (a bound on t1.k that every row meets), so neither side's statement or
// result caches answer. Sizes: 8, 16, 32 and 64 tables of 10 and of 1,000
// rows (RERAZUDER_BENCH_JOIN_TABLES, RERAZUDER_BENCH_JOIN_ROWS).
//
// Reports, per shape and size, the best planning time (ours: parse, bind,
// translate, prepare; SQLite: sqlite3_prepare_v2) and the best total time
// (text to the last row) over the repetitions, with the ratio SQLite time /
// our time (higher is better; 1 means equal speed).

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/engine_versus_sqlite.h"

#include "core/src/commit/commit_pipeline.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/open/open_front_ends.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/session/query_control.h"
#include "query/src/session/sql_session.h"
#include "query/src/sqlite/select_entry.h"
#include "query/src/sqlite/sqlite_executor.h"

namespace rerazuder::core {
namespace {

using namespace bench;

// Times the same many-table joins on this engine and on an in-memory SQLite database. The
// benchmark body lists one Case per shape, row count and table count; run_ours and run_sqlite then
// load the tables, run five texts from join_text and keep the smallest times in the Case. Both
// loaders take their values from value_of, so the two sides hold equal rows, and a result's row
// count is checked before its time is kept. A single bound counter passes by reference through all
// runs and keeps rising. The report is made from the Cases after the loop.
constexpr int kRepetitions = 5;

// The values are a permutation of the keys only while rows is not a multiple of 7, as with 10 and
// 1,000. With 14 rows, k = 0 and k = 2 would give the same value, and a star join would no longer
// return one row per key. A chain would, since each step looks up a unique k.
std::int64_t value_of(std::int64_t k, std::int64_t table, std::int64_t rows) { return (k * 7 + table) % rows; }

enum class Shape { Chain, Star };

// The join's text; `bound` makes each repetition's text its own.
std::string join_text(Shape shape, std::int64_t tables, std::int64_t bound) {
    // The seed depends only on the table count and the shape (8 tables: 248 for a chain, 249 for a
    // star). Both engines and all repetitions of a case therefore get the same order of tables and
    // conditions, and only the bound differs.
    std::mt19937_64 rng(static_cast<std::uint64_t>(tables) * 31 + (shape == Shape::Star ? 1 : 0));
    std::vector<std::int64_t> order;
    for (std::int64_t i = 1; i <= tables; ++i) order.push_back(i);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<std::string> conditions;
    for (std::int64_t i = 2; i <= tables; ++i) {
        // For three tables a chain gives t1.v = t2.k and t2.v = t3.k, a star t1.k = t2.v and t1.k
        // = t3.v. Either way there is one condition fewer than tables, enough to connect them all.
        conditions.push_back(shape == Shape::Chain ? fmt::format("t{}.v = t{}.k", i - 1, i)
                                                   : fmt::format("t1.k = t{}.v", i));
    }
    std::shuffle(conditions.begin(), conditions.end(), rng);
    std::string text = fmt::format("SELECT t1.k, t{}.v FROM ", tables);
    for (std::size_t i = 0; i < order.size(); ++i) text += fmt::format("{}t{}", i ? ", " : "", order[i]);
    // Keys start at 0, so the filter drops no row as long as bound is not negative: bound = 1
    // gives t1.k > -2.
    text += fmt::format(" WHERE t1.k > {}", -1 - bound);
    for (const auto& c : conditions) text += " AND " + c;
    return text;
}

// Starting at infinity lets the first measured time win in std::min without a special case.
struct Times {
    double planning = std::numeric_limits<double>::infinity();
    double total = std::numeric_limits<double>::infinity();
};

struct Case {
    Shape shape;
    std::int64_t tables;
    std::int64_t rows;
    Times ours;
    Times sqlite;
};

void fill_ours(const std::shared_ptr<Database>& db, std::int64_t tables, std::int64_t rows) {
    for (std::int64_t i = 1; i <= tables; ++i) {
        auto id = create_table(*db, fmt::format("t{}", i), LiveTable{}, two_int64_schema(true));
        require(id, "create table");
        // Each table is filled by one transaction of its own, so all of its rows are staged in
        // memory until the commit.
        CoreTransaction txn = begin_default_transaction(db);
        for (std::int64_t k = 0; k < rows; ++k) {
            txn.writes.push_back(StagedWrite{*id, staged_op::Insert{{Cell{kKeyColumn, Value::int64(k)},
                                                                      Cell{kValueColumn,
                                                                           Value::int64(value_of(k, i, rows))}}}});
        }
        require(commit_transaction(txn), "commit");
    }
}

// Returns an open connection that the caller has to close. Only k is indexed, as the primary key;
// v has no index, which matters for the star conditions that compare it.
sqlite3* filled_sqlite(std::int64_t tables, std::int64_t rows) {
    sqlite3* db = nullptr;
    sqlite_check(sqlite3_open(":memory:", &db), db, "open");
    sqlite_check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    for (std::int64_t i = 1; i <= tables; ++i) {
        const std::string create = fmt::format("CREATE TABLE t{}(k INTEGER PRIMARY KEY, v INTEGER)", i);
        sqlite_check(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), db, "create");
        sqlite3_stmt* insert = sqlite_prepare(db, fmt::format("INSERT INTO t{} VALUES(?1, ?2)", i).c_str());
        for (std::int64_t k = 0; k < rows; ++k) {
            sqlite3_bind_int64(insert, 1, k);
            sqlite3_bind_int64(insert, 2, value_of(k, i, rows));
            sqlite_check(sqlite3_step(insert), db, "insert");
            // A stepped statement must be reset before new values can be bound to it; otherwise
            // the next bind calls are refused.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
    }
    sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    return db;
}

void run_ours(const std::filesystem::path& dir, Case& c, std::int64_t& bound) {
    auto db = create_database_at((dir / fmt::format("db-{}-{}-{}", c.shape == Shape::Chain ? "chain" : "star", c.tables, c.rows)).string(), {});
    require(db, "create database");
    fill_ours(*db, c.tables, c.rows);
    auto session = query::open_sql_session(*db);
    if (!session) throw std::runtime_error(query::to_string(session.error()));
    auto query = query::register_query(*(*session)->registry, (*session)->observer, {});
    if (!query) throw std::runtime_error(query::to_string(query.error()));
    // The scope has to be a named object: it then lasts until the function returns and covers
    // every run_select below. The local variable query does not hide the namespace here, because a
    // name before :: is looked up among namespaces and types only.
    query::TaskLocalScope scope(query::SqlLimits{}, *query);
    // The planning time is read from this executor type, so any other type ends the run. The
    // pointer is borrowed from the session and must not outlive it.
    const auto* executor = dynamic_cast<const query::SqliteExecutor*>((*session)->executor.get());
    if (executor == nullptr) throw std::runtime_error("the session has no SQLite executor");
    for (int r = 0; r < kRepetitions; ++r) {
        const std::string sql = join_text(c.shape, c.tables, ++bound);
        // planning_nanos is treated as a running total, so a statement's share is the difference
        // of two readings: 5,000,000 before and 7,500,000 after make 0.0025 s.
        const std::uint64_t planned_before = executor->times().planning_nanos;
        const auto start = Clock::now();
        auto batches = query::run_select(**session, sql, *query);
        // The clock stops once all batches are back; adding up their row counts is not timed.
        const double total = seconds_since(start);
        if (!batches) throw std::runtime_error(sql + ": " + query::to_string(batches.error()));
        std::int64_t rows = 0;
        for (const auto& batch : *batches) rows += static_cast<std::int64_t>(batch->num_rows());
        // A join that loses or repeats rows must not enter the comparison as a fast one.
        if (rows != c.rows) throw std::runtime_error(fmt::format("{}: {} rows, expected {}", sql, rows, c.rows));
        c.ours.total = std::min(c.ours.total, total);
        c.ours.planning = std::min(
            c.ours.planning, static_cast<double>(executor->times().planning_nanos - planned_before) / 1e9);
    }
}

void run_sqlite(Case& c, std::int64_t& bound) {
    sqlite3* db = filled_sqlite(c.tables, c.rows);
    for (int r = 0; r < kRepetitions; ++r) {
        const std::string sql = join_text(c.shape, c.tables, ++bound);
        const auto start = Clock::now();
        sqlite3_stmt* statement = sqlite_prepare(db, sql.c_str());
        // Planning and total share one start, so the planning time is contained in the total.
        const double planning = seconds_since(start);
        std::int64_t rows = 0;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) ++rows;
        // The loop ends on any code other than SQLITE_ROW, so both the normal end and an error
        // arrive here.
        sqlite_check(rc, db, "step");
        sqlite3_finalize(statement);
        const double total = seconds_since(start);
        if (rows != c.rows) throw std::runtime_error(fmt::format("sqlite {}: {} rows", sql, rows));
        c.sqlite.total = std::min(c.sqlite.total, total);
        c.sqlite.planning = std::min(c.sqlite.planning, planning);
    }
    sqlite3_close(db);
}

void BM_SqlJoinsVersusSqlite(benchmark::State& state) {
    // SQLite joins at most 64 tables, so a larger count from the environment fails when its
    // statement is prepared.
    const std::vector<std::uint64_t> table_counts = sizes_from_environment("RERAZUDER_BENCH_JOIN_TABLES", "8,16,32,64");
    const std::vector<std::uint64_t> row_counts = sizes_from_environment("RERAZUDER_BENCH_JOIN_ROWS", "10,1000");
    std::vector<Case> cases;
    for (const Shape shape : {Shape::Chain, Shape::Star}) {
        for (const auto rows : row_counts) {
            for (const auto tables : table_counts) {
                cases.push_back(Case{shape, static_cast<std::int64_t>(tables), static_cast<std::int64_t>(rows), {}, {}});
            }
        }
    }
    // Declared outside the loop so that it never starts over: in the first case our side uses 1 to
    // 5 and SQLite 6 to 10, and the next case begins at 11.
    std::int64_t bound = 0;
    for (auto _ : state) {
        ScratchDirectory dir;
        for (Case& c : cases) {
            // Clearing the times makes the report describe the last iteration alone, not a minimum
            // over several.
            c.ours = Times{};
            c.sqlite = Times{};
            run_ours(dir.path(), c, bound);
            run_sqlite(c, bound);
        }
    }
    std::printf("%-6s %6s %6s  %12s %12s %7s  %12s %12s %7s\n", "shape", "tables", "rows", "ours plan ms",
                "sqlite ms", "ratio", "ours total ms", "sqlite ms", "ratio");
    for (const Case& c : cases) {
        const char* shape = c.shape == Shape::Chain ? "chain" : "star";
        const double plan_ratio = c.sqlite.planning / c.ours.planning;
        const double total_ratio = c.sqlite.total / c.ours.total;
        std::printf("%-6s %6lld %6lld  %12.3f %12.3f %7.3f  %12.3f %12.3f %7.3f\n", shape,
                    static_cast<long long>(c.tables), static_cast<long long>(c.rows), c.ours.planning * 1e3,
                    c.sqlite.planning * 1e3, plan_ratio, c.ours.total * 1e3, c.sqlite.total * 1e3, total_ratio);
        // Shape, tables and rows together keep the counter names apart, as in chain_8x10.
        const std::string name = fmt::format("{}_{}x{}", shape, c.tables, c.rows);
        state.counters["ours_plan_ms_" + name] = c.ours.planning * 1e3;
        state.counters["ours_total_ms_" + name] = c.ours.total * 1e3;
        state.counters["ratio_plan_" + name] = plan_ratio;
        state.counters["ratio_total_" + name] = total_ratio;
    }
}
// One iteration already covers every case with its repetitions. The time the library itself
// reports includes loading the tables, so the results to compare are the counters and the printed
// table.
BENCHMARK(BM_SqlJoinsVersusSqlite)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace rerazuder::core
