// Batched scans, column reads, aggregates and condition lookups of the table
// engine against SQLite, in the same run, over 1 million rows (an Int64 key
// that is the primary key, and an Int64 value of 1000 distinct values) held
// in one sorted run. SQLite gets the same rows in a table with an INTEGER
// PRIMARY KEY and a unique index on the key, and the same questions. Both
// sides have the same indexes: the key's (ours is the primary key) and none
// on the value, so equality and range lookups on the value scan the column
// on both (BM_BitmapEqualityVersusSqlite compares a value column indexed on
// both sides). Reports throughputs and the ratios ours / SQLite (higher is
// better). Column reads are asked as ranked searches ask them: ours reads the
// value of 100k random row ids in one call, SQLite answers one statement per
// id. Equality, range and primary-key lookups go through the table's own
// condition search.

#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine_versus_sqlite.h"

#include "core/src/sorted_run/search/direct_aggregate.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/aggregates.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/column_reads.h"
#include "core/src/table/primary_key_rebuild.h"
#include "core/src/table/row_queries.h"
#include "core/src/table/scan_cursors.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_writes.h"
#include "core/tests/table/detached_table.h"

namespace rerazuder::core {
namespace {

using namespace bench;

// Puts one fixed workload to the table engine and to SQLite and reports each kind of question as a
// rate. make_workload draws the ids, values and keys once; run_table_engine and run_sqlite load
// their own copy of the rows untimed, then go through the questions in the same order and fill a
// Throughputs. A checksum runs through both so that the results are used. The benchmark body pairs
// the two results field by field, so a new question needs a field, a measurement on each side and
// an entry in the measures table.
constexpr uint64_t kRows = 1'000'000;
constexpr uint64_t kRowsPerCommit = 1'000;
constexpr uint64_t kColumnReads = 100'000;
constexpr uint64_t kLookups = 200;
constexpr uint64_t kValueLookups = 50;  // each scans the value column on both sides
constexpr int64_t kDistinctValues = 1'000;
constexpr int64_t kRangeWidth = 10;  // about 10,000 rows per range lookup

// Scatters the values over the rows: id 1 gets 919, id 2 gets 838. As 7919 and 1000 share no
// factor, any 1000 consecutive ids take each value from 0 to 999 once, so every value occurs in
// exactly 1000 of the million rows.
int64_t cell_value(uint64_t row_id) { return static_cast<int64_t>((row_id * 7919) % kDistinctValues); }

struct Workload {
    std::vector<uint64_t> read_ids;    // column reads, random row ids
    std::vector<int64_t> equal_values;  // equality lookups on the value
    std::vector<int64_t> range_starts;  // range lookups on the value
    std::vector<int64_t> keys;          // primary-key lookups
};

Workload make_workload() {
    // The fixed seed gives the same draws on every run. The draws share one generator, so adding
    // or reordering one changes those after it.
    std::mt19937_64 rng(11);
    Workload w;
    // Ids lie between 1 and kRows, so each one exists, but an id may be drawn twice. Both sides
    // count one answer per requested id, not per distinct id.
    for (uint64_t i = 0; i < kColumnReads; ++i) w.read_ids.push_back(1 + rng() % kRows);
    for (uint64_t i = 0; i < kLookups; ++i) {
        if (i < kValueLookups) {
            w.equal_values.push_back(static_cast<int64_t>(rng() % kDistinctValues));
            // The start is at most 989, so a range of ten values ends at 998 or below and always
            // covers ten values that occur, about 10,000 rows.
            w.range_starts.push_back(static_cast<int64_t>(rng() % (kDistinctValues - kRangeWidth)));
        }
        w.keys.push_back(static_cast<int64_t>(1 + rng() % kRows));
    }
    return w;
}

// Rows per second for each question.
struct Throughputs {
    double scanned_rows_per_s = 0;
    double column_reads_per_s = 0;
    double sum_rows_per_s = 0;
    // Counts whole aggregate calls, not rows; the min and max rate below does the same, with Min
    // and Max as two calls. The three lookup rates count queries.
    double count_per_s = 0;
    double min_max_per_s = 0;
    double equality_lookups_per_s = 0;
    double range_lookups_per_s = 0;
    double key_lookups_per_s = 0;
};

// Lookups per second through limited row queries.
double time_lookups(TableEngine& table, const ConditionResolver& resolver, const SnapshotStamp& at,
                    const std::vector<std::vector<QueryCondition>>& queries, uint64_t& checksum) {
    const auto start = Clock::now();
    for (const auto& conditions : queries) {
        RowQuery query;
        query.conditions = conditions;
        // The query is built and its conditions copied inside the timed loop, so that small cost
        // is part of each lookup.
        auto rows = query_rows_limited_at(table, *primary_key_index_maintenance(), resolver, query, at, nullptr,
                                          std::nullopt, 0);
        require(rows, "lookup");
        checksum += rows->size();
    }
    return static_cast<double>(queries.size()) / seconds_since(start);
}

Throughputs run_table_engine(const std::filesystem::path& dir, const Workload& w) {
    std::filesystem::create_directories(dir / "t" / "_runs");
    TableEngine table = testing::detached_table((dir / "t").string(), 1, "t", two_int64_schema(true));
    uint64_t epoch = 0;
    // Loads 1000 commits of 1000 rows. Each commit has its own epoch, which also serves as its
    // timestamp, so epoch ends at 1000.
    for (uint64_t first = 1; first <= kRows; first += kRowsPerCommit) {
        ++epoch;
        std::vector<AppliedRow> commit;
        commit.reserve(kRowsPerCommit);
        for (uint64_t id = first; id < first + kRowsPerCommit && id <= kRows; ++id) {
            Row row;
            row.row_id = RowId{id};
            row.committed_epoch = epoch;
            row.columns.emplace(kKeyColumn, Value::int64(static_cast<int64_t>(id)));
            row.columns.emplace(kValueColumn, Value::int64(cell_value(id)));
            commit.push_back(AppliedRow{std::move(row), types::HlcTimestamp{epoch, 0, 0}});
        }
        apply_write_set(table, std::move(commit), false);
    }
    // The drain has to come before the flush: it moves the rows out of the memtable into the
    // mutable run, which the flush then writes out. The reads below are meant to find all rows in
    // the sorted run.
    drain_memtable_to_mutable_run(table);
    require(flush_mutable_run(table, epoch), "flush");
    // Stamped with the last commit's timestamp and epoch, so the snapshot takes in every loaded
    // row.
    const SnapshotStamp at{types::HlcTimestamp{epoch, 0, 0}, epoch};
    const std::shared_ptr<const ConditionResolver> resolver = table_condition_resolver();
    Throughputs out;
    uint64_t checksum = 0;

    auto start = Clock::now();
    const std::vector<ProjectedColumn> projection = {{kValueColumn, TypeId(TypeKind::Int64)}};
    auto cursor = scan_batches_direct(table, *resolver, at, projection, {});
    require(cursor, "direct scan");
    // Success can still carry an empty cursor, meaning the direct path does not take the scan. The
    // benchmark stops there instead of timing some other path under this name.
    if (!*cursor) throw std::runtime_error("direct scan declined");
    uint64_t scanned = 0;
    for (;;) {
        auto batch = (**cursor)->next_batch();
        require(batch, "batch");
        // An empty batch marks the end; a failure has already thrown in the line above.
        if (!*batch) break;
        // The projection names one column, so the values are at index 0 of the batch, stored as
        // native 64-bit integers.
        const auto& values = std::get<NativeInt64>((**batch)[0].storage()).data;
        for (int64_t v : values) checksum += static_cast<uint64_t>(v);
        scanned += values.size();
    }
    if (scanned != kRows) throw std::runtime_error("direct scan missed rows");
    out.scanned_rows_per_s = static_cast<double>(scanned) / seconds_since(start);

    start = Clock::now();
    auto read = read_column_for_row_ids(table, w.read_ids, kValueColumn, at, 0);
    require(read, "column reads");
    // Row ids that were drawn twice must be answered twice for the sizes to match.
    if (read->size() != w.read_ids.size()) throw std::runtime_error("column reads missed rows");
    out.column_reads_per_s = static_cast<double>(read->size()) / seconds_since(start);

    // Built before the clock starts, so the aggregate rates cover only the calls.
    TableDirectAggregates aggregates(table, *resolver);
    auto aggregate = [&](AggregateFunction function) {
        auto answer = aggregate_column_direct(aggregates, at, kValueColumn, {}, function, nullptr);
        require(answer, "aggregate");
        if (!*answer) throw std::runtime_error("aggregate declined");
        checksum += (*answer)->count;
    };
    start = Clock::now();
    aggregate(AggregateFunction::Sum);
    out.sum_rows_per_s = static_cast<double>(kRows) / seconds_since(start);
    start = Clock::now();
    aggregate(AggregateFunction::Count);
    out.count_per_s = 1.0 / seconds_since(start);
    start = Clock::now();
    aggregate(AggregateFunction::Min);
    aggregate(AggregateFunction::Max);
    // Two calls were timed, hence 2.0: if Min and Max together take 0.01 s, the rate is 200 per
    // second.
    out.min_max_per_s = 2.0 / seconds_since(start);

    std::vector<std::vector<QueryCondition>> equal, range, key;
    for (uint64_t i = 0; i < kValueLookups; ++i) {
        // The value column has no bitmap index: equality is the one-value range.
        equal.push_back({{QueryCondition::Range{kValueColumn, w.equal_values[i], w.equal_values[i]}}});
        const int64_t low = w.range_starts[i];
        // Both ends belong to the range, so low = 40 asks for 40 to 49. The SQLite side gets the
        // same ends through BETWEEN.
        range.push_back({{QueryCondition::Range{kValueColumn, low, low + kRangeWidth - 1}}});
    }
    // The key is turned into its byte form here, ahead of the timed lookups. Keys equal row ids in
    // this table, so each lookup finds one row.
    for (uint64_t i = 0; i < kLookups; ++i) key.push_back({{QueryCondition::Pk{value_key_bytes(Value::int64(w.keys[i]))}}});
    out.equality_lookups_per_s = time_lookups(table, *resolver, at, equal, checksum);
    out.range_lookups_per_s = time_lookups(table, *resolver, at, range, checksum);
    out.key_lookups_per_s = time_lookups(table, *resolver, at, key, checksum);
    benchmark::DoNotOptimize(checksum);
    return out;
}

// Steps a prepared query to its end; the number of rows and a checksum of
// the last column.
uint64_t sqlite_drain(sqlite3* db, sqlite3_stmt* stmt, uint64_t& checksum) {
    uint64_t rows = 0;
    int rc = 0;
    // Known from the prepared statement before the first step. In the statements used here the
    // last column is v or the aggregate itself.
    const int last = sqlite3_column_count(stmt) - 1;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        ++rows;
        checksum += static_cast<uint64_t>(sqlite3_column_int64(stmt, last));
    }
    // rc holds the code that ended the loop, so an error in the middle of a scan is reported and
    // does not pass for a short result.
    sqlite_check(rc, db, "step");
    // Makes the statement ready for new bindings; the callers that loop over ids or values depend
    // on it.
    sqlite3_reset(stmt);
    return rows;
}

// Runs one statement per entry of firsts. A width of 0 means the SQL has a single parameter;
// otherwise the second is the inclusive upper end, so first = 40 with width 10 binds 40 and 49.
// Preparing and finalizing stay outside the time.
double sqlite_lookups(sqlite3* db, const char* sql, const std::vector<int64_t>& firsts, int64_t width,
                      uint64_t& checksum) {
    sqlite3_stmt* stmt = sqlite_prepare(db, sql);
    const auto start = Clock::now();
    for (int64_t first : firsts) {
        sqlite3_bind_int64(stmt, 1, first);
        if (width > 0) sqlite3_bind_int64(stmt, 2, first + width - 1);
        // The drain adds the column values through the reference and returns the row count, which
        // is added afterwards; the right side is complete before the sum is updated, so neither
        // part is lost.
        checksum += sqlite_drain(db, stmt, checksum);
    }
    const double per_s = static_cast<double>(firsts.size()) / seconds_since(start);
    sqlite3_finalize(stmt);
    return per_s;
}

Throughputs run_sqlite(const std::filesystem::path& dir, const Workload& w) {
    sqlite3* db = nullptr;
    sqlite_check(sqlite3_open((dir / "bench.sqlite").string().c_str(), &db), db, "open");
    sqlite_check(sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, k INTEGER NOT NULL, v INTEGER)", nullptr,
                              nullptr, nullptr),
                 db, "create");
    sqlite_check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* insert = sqlite_prepare(db, "INSERT INTO t (id, k, v) VALUES (?1, ?2, ?3)");
    for (uint64_t id = 1; id <= kRows; ++id) {
        sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(id));
        // k repeats the id, so the same keys can be looked up through the unique index on k, while
        // the column reads go through the primary key.
        sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(id));
        sqlite3_bind_int64(insert, 3, cell_value(id));
        sqlite_check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    // Created after the load, so the index is built in one pass over the finished table and not
    // row by row.
    sqlite_check(sqlite3_exec(db, "CREATE UNIQUE INDEX t_k ON t (k)", nullptr, nullptr, nullptr), db, "index k");
    Throughputs out;
    uint64_t checksum = 0;

    auto start = Clock::now();
    // Prepared after the clock has started, so the scan's time includes the preparation, as the
    // engine's includes opening its cursor.
    sqlite3_stmt* scan = sqlite_prepare(db, "SELECT v FROM t");
    if (sqlite_drain(db, scan, checksum) != kRows) throw std::runtime_error("sqlite scan missed rows");
    sqlite3_finalize(scan);
    out.scanned_rows_per_s = static_cast<double>(kRows) / seconds_since(start);

    start = Clock::now();
    sqlite3_stmt* point = sqlite_prepare(db, "SELECT v FROM t WHERE id = ?1");
    for (uint64_t id : w.read_ids) {
        sqlite3_bind_int64(point, 1, static_cast<sqlite3_int64>(id));
        // Exactly one row must come back per id, since id is the primary key and all requested ids
        // exist.
        if (sqlite_drain(db, point, checksum) != 1) throw std::runtime_error("sqlite column read missed a row");
    }
    sqlite3_finalize(point);
    out.column_reads_per_s = static_cast<double>(w.read_ids.size()) / seconds_since(start);

    auto aggregate = [&](const char* sql) {
        sqlite3_stmt* stmt = sqlite_prepare(db, sql);
        sqlite_drain(db, stmt, checksum);
        sqlite3_finalize(stmt);
    };
    start = Clock::now();
    aggregate("SELECT SUM(v) FROM t");
    out.sum_rows_per_s = static_cast<double>(kRows) / seconds_since(start);
    start = Clock::now();
    // v may be NULL by its declaration, so COUNT(v) has to look at the column in each row, unlike
    // COUNT(*).
    aggregate("SELECT COUNT(v) FROM t");
    out.count_per_s = 1.0 / seconds_since(start);
    start = Clock::now();
    aggregate("SELECT MIN(v) FROM t");
    aggregate("SELECT MAX(v) FROM t");
    out.min_max_per_s = 2.0 / seconds_since(start);

    out.equality_lookups_per_s = sqlite_lookups(db, "SELECT id, k, v FROM t WHERE v = ?1", w.equal_values, 0, checksum);
    out.range_lookups_per_s =
        sqlite_lookups(db, "SELECT id, k, v FROM t WHERE v BETWEEN ?1 AND ?2", w.range_starts, kRangeWidth, checksum);
    out.key_lookups_per_s = sqlite_lookups(db, "SELECT id, k, v FROM t WHERE k = ?1", w.keys, 0, checksum);
    benchmark::DoNotOptimize(checksum);
    sqlite3_close(db);
    return out;
}

// Gives 0 when the SQLite rate is zero or negative, so the counter never holds the result of a
// division by zero.
double ratio(double ours, double sqlite) { return sqlite <= 0 ? 0 : ours / sqlite; }

void BM_ScansAndAggregatesVersusSqlite(benchmark::State& state) {
    // Drawn once outside the loop, so both sides and all iterations answer the same questions.
    const Workload workload = make_workload();
    Throughputs ours;
    Throughputs sqlite;
    for (auto _ : state) {
        ScratchDirectory dir;
        ours = run_table_engine(dir.path(), workload);
        sqlite = run_sqlite(dir.path(), workload);
    }
    // Pairs a counter name with the field it is read from. Each entry yields three counters, such
    // as ours_count_per_s, sqlite_count_per_s and ratio_count_per_s.
    const std::pair<const char*, double Throughputs::*> measures[] = {
        {"scan_rows_per_s", &Throughputs::scanned_rows_per_s},
        {"column_reads_per_s", &Throughputs::column_reads_per_s},
        {"sum_rows_per_s", &Throughputs::sum_rows_per_s},
        {"count_per_s", &Throughputs::count_per_s},
        {"min_max_per_s", &Throughputs::min_max_per_s},
        {"equality_lookups_per_s", &Throughputs::equality_lookups_per_s},
        {"range_lookups_per_s", &Throughputs::range_lookups_per_s},
        {"key_lookups_per_s", &Throughputs::key_lookups_per_s},
    };
    for (const auto& [name, field] : measures) {
        state.counters[std::string("ours_") + name] = ours.*field;
        state.counters[std::string("sqlite_") + name] = sqlite.*field;
        state.counters[std::string("ratio_") + name] = ratio(ours.*field, sqlite.*field);
    }
}
BENCHMARK(BM_ScansAndAggregatesVersusSqlite)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace rerazuder::core
