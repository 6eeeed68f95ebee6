// Kit queries through a transaction against SQLite's prepared statements
// over the same 1M rows (id key, g = id % 100, v = id): a select whose range
// filter on v returns 1% of the rows, count and sum under that exact filter
// (the engine's direct answers), and a sum grouped by g over 100 groups (the
// kit's evaluator). Neither side has an index on v or g; the loaded table
// is compacted before the reads. Prints each rate
// and the ratio ours / SQLite (higher is better).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/engine_versus_sqlite.h"
#include "bench/kit_bench_support.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/db/maintenance.h"
#include "kit/src/txn/kit_transaction.h"

namespace rerazuder::kit {
namespace {

using bench::require_kit;
using core::bench::Clock;
using core::bench::seconds_since;
namespace json = platform::json;

// Loads the same rows into a kit database and a SQLite file, times three kinds of query on each
// and publishes the rates as counters. kit_rates and sqlite_rates each do their own load and
// timing and return a Rates; the shared constants and window_start keep the questions equal.
// Loading stays outside the timed sections. The selects and groupings throw when the number of
// rows or groups is wrong, so a broken answer never turns into a rate, and a checksum keeps the
// results in use.
constexpr int64_t kRows = 1'000'000;
// Must divide kRows evenly, because kit_rates fills whole commits without testing for the last id:
// 1,000,000 / 10,000 gives 100 commits, the last one starting at id 990,001.
constexpr int64_t kRowsPerCommit = 10'000;
// 10,000 rows. As v equals id and the ids have no gaps, a window inside the table matches exactly
// this many rows, and the selects rely on that.
constexpr int64_t kWindow = kRows / 100;
constexpr int kSelects = 10;
constexpr int kAggregates = 10;
constexpr int kGroupings = 3;

// Spreads the windows over the table in a repeatable way: query 0 starts at 1, query 1 at 97,332
// and query 9 at 875,980. The modulus of 990,000 keeps a start at or below 990,000, so a window
// ends at 999,999 at the latest and is never cut short by the end of the table.
int64_t window_start(int query) { return 1 + (static_cast<int64_t>(query) * 97'331) % (kRows - kWindow); }

Schema bench_schema() {
    return bench::one_table_schema({bench::column(1, "id"), bench::column(2, "g"), bench::column(3, "v")});
}

Expr literal_int(int64_t v) {
    Expr e;
    e.kind = ExprKind::Literal;
    e.literal.kind = LiteralKind::Int;
    e.literal.integer = v;
    return e;
}

Expr column_ref(std::string name) {
    Expr e;
    e.kind = ExprKind::ColumnRef;
    e.text = std::move(name);
    return e;
}

// The column is the left operand and the literal the right one, so Gte means column >= v; swapping
// them would turn the bound around.
Expr compare(ExprKind kind, std::string column, int64_t v) {
    Expr e;
    e.kind = kind;
    e.operands = {column_ref(std::move(column)), literal_int(v)};
    return e;
}

// lo <= v < lo + kWindow.
Expr window_filter(int64_t lo) {
    Expr e;
    e.kind = ExprKind::And;
    // The upper bound is exclusive: lo = 97,332 accepts 97,332 to 107,331, which is 10,000 values.
    // The SQLite statements use the same pair of operators.
    e.operands = {compare(ExprKind::Gte, "v", lo), compare(ExprKind::Lt, "v", lo + kWindow)};
    return e;
}

// Builds a query with one aggregate named x, the key under which kit_rates reads the answer. The
// count passes no column, and the grouping passes no filter so that it covers the whole table and
// sets group_by afterwards.
AggregateQuery single_term(AggregateFunc func, std::optional<std::string> column, std::optional<Expr> filter) {
    AggregateQuery query;
    query.table = "t";
    query.aggregates.push_back(Aggregate{func, std::move(column), "x", false});
    query.filter = std::move(filter);
    return query;
}

struct Rates {
    double select = 0;
    // One unit is a count and a sum over the same window, so this is a rate of pairs, not of
    // single queries.
    double filtered_aggregate = 0;
    double group_by = 0;
};

Rates kit_rates(const std::string& path) {
    auto db = KitDatabase::create(path, bench_schema());
    require_kit(db, "create");
    for (int64_t first = 1; first <= kRows; first += kRowsPerCommit) {
        KitTransaction txn = (*db)->begin();
        for (int64_t id = first; id < first + kRowsPerCommit; ++id) {
            json::JsonObject row;
            row.insert("id", json::JsonValue(id));
            row.insert("g", json::JsonValue(id % 100));
            row.insert("v", json::JsonValue(id));
            require_kit(txn.stage_insert_row("t", std::move(row)), "insert");
        }
        // Commit is called on the moved transaction and ends it, which is why the loop begins a
        // new one for each batch.
        require_kit(std::move(txn).commit(), "commit");
    }
    require_kit((*db)->flush(), "flush");
    // Each commit flushed its rows into a run of their own; the loaded
    // table is compacted into one, as SQLite holds it in one tree.
    require_kit(compact_table(**db, "t"), "compact");

    Rates rates;
    // Begun after the compaction, so the reads meet the table in its final layout. All timed reads
    // share this transaction, and it ends in a rollback because it stages nothing.
    KitTransaction txn = (*db)->begin();
    uint64_t checksum = 0;
    auto start = Clock::now();
    for (int q = 0; q < kSelects; ++q) {
        Select select;
        select.table = "t";
        select.filter = window_filter(window_start(q));
        auto rows = txn.select(select);
        require_kit(rows, "select");
        if (rows->size() != static_cast<std::size_t>(kWindow)) throw std::runtime_error("select returned a wrong count");
        // Fetching v from each row puts the cost of reaching a value into the measured time, as
        // the SQLite loop does by reading its last column.
        for (const KitRow& row : *rows) checksum += static_cast<uint64_t>(*row.values.find("v")->as_number()->as_i64());
    }
    rates.select = kSelects / seconds_since(start);

    start = Clock::now();
    for (int q = 0; q < kAggregates; ++q) {
        const int64_t lo = window_start(q);
        auto count = txn.aggregate(single_term(AggregateFunc::Count, std::nullopt, window_filter(lo)));
        require_kit(count, "count");
        auto sum = txn.aggregate(single_term(AggregateFunc::Sum, std::string("v"), window_filter(lo)));
        require_kit(sum, "sum");
        // For the first window, ids 1 to 10,000, the count is 10,000 and the sum 50,005,000.
        checksum += *count->at(0).find("x")->as_number()->as_u64();
        checksum += static_cast<uint64_t>(*sum->at(0).find("x")->as_number()->as_i64());
    }
    rates.filtered_aggregate = kAggregates / seconds_since(start);

    start = Clock::now();
    for (int q = 0; q < kGroupings; ++q) {
        AggregateQuery query = single_term(AggregateFunc::Sum, std::string("v"), std::nullopt);
        query.group_by = {"g"};
        auto groups = txn.aggregate(query);
        require_kit(groups, "group by");
        // id % 100 takes the values 0 to 99, and each of them holds 10,000 rows.
        if (groups->size() != 100) throw std::runtime_error("group by returned a wrong count");
        checksum += groups->size();
    }
    rates.group_by = kGroupings / seconds_since(start);
    benchmark::DoNotOptimize(checksum);
    std::move(txn).rollback();
    return rates;
}

Rates sqlite_rates(const std::string& path) {
    using core::bench::sqlite_check;
    using core::bench::sqlite_prepare;
    sqlite3* db = nullptr;
    sqlite_check(sqlite3_open(path.c_str(), &db), db, "open");
    sqlite_check(sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, g INTEGER, v INTEGER)", nullptr, nullptr, nullptr),
                 db, "create");
    // One transaction spans the whole load; without it SQLite would commit after every INSERT.
    sqlite_check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* insert = sqlite_prepare(db, "INSERT INTO t(id, g, v) VALUES (?1, ?2, ?3)");
    for (int64_t id = 1; id <= kRows; ++id) {
        sqlite3_bind_int64(insert, 1, id);
        sqlite3_bind_int64(insert, 2, id % 100);
        sqlite3_bind_int64(insert, 3, id);
        sqlite_check(sqlite3_step(insert), db, "insert");
        // A stepped statement has to be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");

    Rates rates;
    uint64_t checksum = 0;
    // Prepared before the clock starts, so parsing and planning are not part of the rate. The
    // aggregate and grouping statements below follow the same order.
    sqlite3_stmt* select = sqlite_prepare(db, "SELECT id, g, v FROM t WHERE v >= ?1 AND v < ?2");
    auto start = Clock::now();
    for (int q = 0; q < kSelects; ++q) {
        const int64_t lo = window_start(q);
        sqlite3_bind_int64(select, 1, lo);
        sqlite3_bind_int64(select, 2, lo + kWindow);
        int64_t n = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            checksum += static_cast<uint64_t>(sqlite3_column_int64(select, 2));
            ++n;
        }
        // The loop stops on any code other than SQLITE_ROW, errors included, so this check also
        // catches a scan that ended early.
        if (n != kWindow) throw std::runtime_error("sqlite select returned a wrong count");
        sqlite3_reset(select);
    }
    rates.select = kSelects / seconds_since(start);
    sqlite3_finalize(select);

    sqlite3_stmt* count = sqlite_prepare(db, "SELECT count(*) FROM t WHERE v >= ?1 AND v < ?2");
    sqlite3_stmt* sum = sqlite_prepare(db, "SELECT sum(v) FROM t WHERE v >= ?1 AND v < ?2");
    start = Clock::now();
    for (int q = 0; q < kAggregates; ++q) {
        const int64_t lo = window_start(q);
        for (sqlite3_stmt* statement : {count, sum}) {
            sqlite3_bind_int64(statement, 1, lo);
            sqlite3_bind_int64(statement, 2, lo + kWindow);
            // An aggregate without GROUP BY gives exactly one row, even over no matches, so a
            // single step is enough.
            if (sqlite3_step(statement) != SQLITE_ROW) throw std::runtime_error("sqlite aggregate gave no row");
            checksum += static_cast<uint64_t>(sqlite3_column_int64(statement, 0));
            sqlite3_reset(statement);
        }
    }
    rates.filtered_aggregate = kAggregates / seconds_since(start);
    sqlite3_finalize(count);
    sqlite3_finalize(sum);

    sqlite3_stmt* grouped = sqlite_prepare(db, "SELECT g, sum(v) FROM t GROUP BY g");
    start = Clock::now();
    for (int q = 0; q < kGroupings; ++q) {
        int groups = 0;
        while (sqlite3_step(grouped) == SQLITE_ROW) {
            checksum += static_cast<uint64_t>(sqlite3_column_int64(grouped, 1));
            ++groups;
        }
        if (groups != 100) throw std::runtime_error("sqlite group by returned a wrong count");
        sqlite3_reset(grouped);
    }
    rates.group_by = kGroupings / seconds_since(start);
    sqlite3_finalize(grouped);
    benchmark::DoNotOptimize(checksum);
    sqlite3_close(db);
    return rates;
}

void BM_KitQueriesVersusSqlite(benchmark::State& state) {
    Rates ours;
    Rates sqlite;
    for (auto _ : state) {
        // A new directory for each iteration, because both sides create their database and table
        // from nothing.
        core::bench::ScratchDirectory dir;
        ours = kit_rates((dir.path() / "kit").string());
        sqlite = sqlite_rates((dir.path() / "sqlite.db").string());
    }
    state.counters["ours_range_select_per_s"] = ours.select;
    state.counters["sqlite_range_select_per_s"] = sqlite.select;
    state.counters["ratio_range_select"] = ours.select / sqlite.select;
    state.counters["ours_filtered_count_sum_per_s"] = ours.filtered_aggregate;
    state.counters["sqlite_filtered_count_sum_per_s"] = sqlite.filtered_aggregate;
    state.counters["ratio_filtered_count_sum"] = ours.filtered_aggregate / sqlite.filtered_aggregate;
    state.counters["ours_group_by_sum_per_s"] = ours.group_by;
    state.counters["sqlite_group_by_sum_per_s"] = sqlite.group_by;
    state.counters["ratio_group_by_sum"] = ours.group_by / sqlite.group_by;
    // Per row of the table each query reads (every query here reads all of
    // them, through an index or not).
    const auto ns_per_row = [](double per_s) { return 1e9 / (per_s * static_cast<double>(kRows)); };
    state.counters["ours_range_select_ns_per_row"] = ns_per_row(ours.select);
    state.counters["sqlite_range_select_ns_per_row"] = ns_per_row(sqlite.select);
    state.counters["ours_group_by_sum_ns_per_row"] = ns_per_row(ours.group_by);
    state.counters["sqlite_group_by_sum_ns_per_row"] = ns_per_row(sqlite.group_by);
}

BENCHMARK(BM_KitQueriesVersusSqlite)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace rerazuder::kit
