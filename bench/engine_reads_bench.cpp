// The database's reads against SQLite's, through each side's public API and
// on the same rows in the same run: an integer primary key, a text, a real
// and an integer per row. Per table size (100k and 1M rows by default; the
// environment variable RERAZUDER_ENGINE_BENCH_SIZES takes a comma-separated
// list): point reads by primary key (each in a snapshot of its own, and all
// in one snapshot), a 10% range by primary key, a full scan as rows
// (collected, and streamed through a visitor) and as column batches (where
// the table's shape allows them), and a SUM over every row (the direct
// column aggregate, saying when it declined); first with the rows in the
// memtable, then after a checkpoint put them in a run. Each
// workload runs kRounds times, the sides taking turns, and the medians are
// compared (ours / SQLite, higher is better). SQLite is in WAL mode with
// synchronous=FULL and is read through prepared statements. For a profile,
// RERAZUDER_ENGINE_BENCH_PROFILE=point|own|range|scan|stream|batch|sum runs only that
// workload of ours, over and over (40 times, or
// RERAZUDER_ENGINE_BENCH_PROFILE_ROUNDS; after a checkpoint when
// RERAZUDER_ENGINE_BENCH_IN_RUNS is set), and reports nothing. The 4M size
// (RERAZUDER_ENGINE_BENCH_SIZES=100000,1000000,4000000) takes minutes, so
// it is not in the default run.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine_versus_sqlite.h"

#include "core/src/access/table_snapshots.h"
#include "core/src/maintenance/maintenance_entry_points.h"
#include "core/src/open/database_assembly.h"
#include "core/src/sorted_run/search/direct_aggregate.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/aggregates.h"
#include "core/src/table/column_reads.h"
#include "core/src/table/condition_reads.h"
#include "core/src/table/conditions.h"
#include "core/src/table/scan_cursors.h"
#include "core/src/table/visible_scan.h"
#include "core/src/execution/clock.h"

namespace rerazuder::core {
namespace {

using namespace bench;

constexpr int kRounds = 5;
constexpr uint64_t kPointReads = 2'000;
std::vector<uint64_t> bench_sizes() {
    return sizes_from_environment("RERAZUDER_ENGINE_BENCH_SIZES", "100000,1000000");
}

// The workloads' rates, rows (or reads) per second.
struct Rates {
    double point_own_snapshot = 0;
    double point_one_snapshot = 0;
    double range = 0;
    double scan = 0;
    double stream_scan = 0;
    double batch_scan = 0;
    double sum = 0;
};

constexpr PairedWorkload<Rates> kWorkloads[] = {
    {"point read, own snapshot", "ratio_point_own", &Rates::point_own_snapshot, "reads/s"},
    {"point read, one snapshot", "ratio_point_one", &Rates::point_one_snapshot, "reads/s"},
    {"10% range by key", "ratio_range", &Rates::range, "rows/s"},
    {"full row scan", "ratio_scan", &Rates::scan, "rows/s"},
    {"full row scan, streamed", "ratio_stream_scan", &Rates::stream_scan, "rows/s"},
    {"full scan, column batches", "ratio_batch_scan", &Rates::batch_scan, "rows/s"},
    {"SUM over every row", "ratio_sum", &Rates::sum, "rows/s"},
};

class EngineSide {
public:
    EngineSide(const std::filesystem::path& dir, uint64_t rows) : rows_(rows), database_(loaded_engine(dir, rows)) {}
    ~EngineSide() { (void)close_database(database_); }
    EngineSide(const EngineSide&) = delete;
    EngineSide& operator=(const EngineSide&) = delete;

    void checkpoint() const { require(checkpoint_table(*database_, "t"), "checkpoint"); }

    SnapshotCursor snapshot() const {
        auto cursor = open_table_snapshot(*database_, "t", std::nullopt, ReadTarget::current());
        require(cursor, "snapshot");
        return std::move(*cursor);
    }

    ColumnSet query(const SnapshotCursor& cursor, std::vector<QueryCondition> conditions) const {
        auto read = open_cursor(cursor.table(), *resolver_, conditions, std::nullopt, cursor.read_point());
        require(read, "condition read");
        if (!*read) throw std::runtime_error("condition read did not apply");
        return std::move(**read);
    }

    // The condition is moved into its list: a braced list would copy it
    // and its key bytes once more per read.
    ColumnSet point(const SnapshotCursor& cursor, uint64_t key) const {
        std::vector<QueryCondition> conditions;
        conditions.push_back(QueryCondition{QueryCondition::Pk{value_key_bytes(Value::int64(static_cast<int64_t>(key)))}});
        return query(cursor, std::move(conditions));
    }

    double point_reads_own_snapshot(const std::vector<uint64_t>& keys) const {
        const auto start = Clock::now();
        int64_t sum = 0;
        for (uint64_t key : keys) {
            SnapshotCursor cursor = snapshot();
            sum += int_sum(point(cursor, key));
        }
        check_sum(sum, keys);
        return static_cast<double>(keys.size()) / seconds_since(start);
    }

    double point_reads_one_snapshot(const std::vector<uint64_t>& keys) const {
        const auto start = Clock::now();
        SnapshotCursor cursor = snapshot();
        int64_t sum = 0;
        for (uint64_t key : keys) sum += int_sum(point(cursor, key));
        check_sum(sum, keys);
        return static_cast<double>(keys.size()) / seconds_since(start);
    }

    double range(uint64_t lo, uint64_t hi) const {
        const auto start = Clock::now();
        SnapshotCursor cursor = snapshot();
        ColumnSet rows = query(cursor, {QueryCondition{QueryCondition::Range{kIdColumn, static_cast<int64_t>(lo),
                                                                             static_cast<int64_t>(hi)}}});
        const uint64_t got = rows.empty() ? 0 : rows.front().second.rows();
        if (got != hi - lo + 1) throw std::runtime_error("engine range read the wrong rows");
        benchmark::DoNotOptimize(int_sum(rows));
        return static_cast<double>(got) / seconds_since(start);
    }

    double scan() const {
        const auto start = Clock::now();
        SnapshotCursor cursor = snapshot();
        auto rows = cursor.rows();
        require(rows, "scan");
        if (rows->size() != rows_) throw std::runtime_error("engine scan missed rows");
        int64_t sum = 0;
        for (const Row& row : *rows) sum += row.columns.at(kIntColumn).as_int64();
        benchmark::DoNotOptimize(sum);
        return static_cast<double>(rows_) / seconds_since(start);
    }

    // Every visible row handed to a visitor that reads each of its cells, as
    // SQLite's side reads each column of each stepped row; none is kept.
    double stream_scan() const {
        const auto start = Clock::now();
        SnapshotCursor cursor = snapshot();
        uint64_t seen = 0;
        int64_t sum = 0;
        auto scanned = scan_visible_rows(cursor.table(), cursor.read_point(), unix_nanos_now(), nullptr,
                                         [&](const Row& row) -> Result<void> {
                                             ++seen;
                                             sum += row.columns.at(kIdColumn).as_int64() +
                                                    static_cast<int64_t>(row.columns.at(kTextColumn).as_bytes().size()) +
                                                    static_cast<int64_t>(row.columns.at(kRealColumn).as_float64()) +
                                                    row.columns.at(kIntColumn).as_int64();
                                             return {};
                                         });
        require(scanned, "streamed scan");
        if (seen != rows_) throw std::runtime_error("engine streamed scan missed rows");
        benchmark::DoNotOptimize(sum);
        return static_cast<double>(rows_) / seconds_since(start);
    }

    // The rows as column batches straight from the runs; where the batches
    // decline (rows in memory), the visible columns built from the rows, as
    // the SQL layer's scan reads them then.
    double batch_scan() const {
        const auto start = Clock::now();
        SnapshotCursor cursor = snapshot();
        std::vector<ProjectedColumn> projection;
        for (const ColumnDef& column : cursor.table().schema().columns) projection.push_back({column.id, column.ty});
        auto batches = scan_batches_direct(cursor.table(), *resolver_, cursor.read_point(), projection, {});
        require(batches, "batch scan");
        if (!*batches) {
            auto columns = project_visible_columns(cursor.table(), cursor.read_point(), std::nullopt, nullptr);
            require(columns, "column projection");
            if (columns->empty() || columns->front().second.rows() != rows_) {
                throw std::runtime_error("engine column projection missed rows");
            }
            benchmark::DoNotOptimize(int_sum(*columns));
            return static_cast<double>(rows_) / seconds_since(start);
        }
        uint64_t seen = 0;
        int64_t sum = 0;
        while (true) {
            auto batch = (**batches)->next_batch();
            require(batch, "batch");
            if (!*batch) break;
            seen += (**batch)[0].rows();
            for (int64_t v : std::get<NativeInt64>((**batch)[3].storage()).data) sum += v;
        }
        if (seen != rows_) throw std::runtime_error("engine batch scan missed rows");
        benchmark::DoNotOptimize(sum);
        return static_cast<double>(rows_) / seconds_since(start);
    }

    // Rows summed per second; `declined` is set when the direct aggregate
    // declined and the visible rows were folded instead.
    double sum(bool& declined) const {
        const auto start = Clock::now();
        SnapshotCursor cursor = snapshot();
        TableDirectAggregates direct(cursor.table(), *resolver_);
        auto answer = aggregate_column_direct(direct, cursor.read_point(), kIntColumn, {}, AggregateFunction::Sum,
                                              nullptr);
        require(answer, "direct sum");
        declined = !*answer;
        if (declined) {
            auto folded = aggregate_visible_rows(cursor.table(), *resolver_, {}, kIntColumn, AggregateFunction::Sum,
                                                 cursor.read_point(), nullptr);
            require(folded, "sum");
            benchmark::DoNotOptimize(*folded);
        }
        return static_cast<double>(rows_) / seconds_since(start);
    }

private:
    static void check_sum(int64_t sum, const std::vector<uint64_t>& keys) {
        int64_t expected = 0;
        for (uint64_t key : keys) expected += int_of(key);
        if (sum != expected) throw std::runtime_error("engine point reads read the wrong rows");
    }

    uint64_t rows_;
    std::shared_ptr<Database> database_;
    std::shared_ptr<const ConditionResolver> resolver_ = table_condition_resolver();
};

class SqliteSide {
public:
    SqliteSide(const std::filesystem::path& dir, uint64_t rows)
        : rows_(rows), db_(loaded_sqlite(dir / "reads.sqlite", rows)) {
        point_ = sqlite_prepare(db_, "SELECT id, t, r, i FROM t WHERE id = ?1");
        range_ = sqlite_prepare(db_, "SELECT id, t, r, i FROM t WHERE id BETWEEN ?1 AND ?2");
        scan_ = sqlite_prepare(db_, "SELECT id, t, r, i FROM t");
        sum_ = sqlite_prepare(db_, "SELECT SUM(i) FROM t");
    }
    ~SqliteSide() {
        sqlite3_finalize(point_);
        sqlite3_finalize(range_);
        sqlite3_finalize(scan_);
        sqlite3_finalize(sum_);
        sqlite3_close(db_);
    }
    SqliteSide(const SqliteSide&) = delete;
    SqliteSide& operator=(const SqliteSide&) = delete;

    // Own snapshot: each read its own implicit transaction; one snapshot:
    // all of them inside one read transaction.
    double point_reads(const std::vector<uint64_t>& keys, bool one_snapshot) {
        const auto start = Clock::now();
        if (one_snapshot) exec("BEGIN");
        int64_t sum = 0;
        for (uint64_t key : keys) {
            sqlite3_bind_int64(point_, 1, static_cast<sqlite3_int64>(key));
            if (sqlite3_step(point_) != SQLITE_ROW) throw std::runtime_error("sqlite point read missed a row");
            sum += sqlite3_column_int64(point_, 3);
            sqlite3_reset(point_);
        }
        if (one_snapshot) exec("COMMIT");
        benchmark::DoNotOptimize(sum);
        return static_cast<double>(keys.size()) / seconds_since(start);
    }

    double range(uint64_t lo, uint64_t hi) {
        const auto start = Clock::now();
        sqlite3_bind_int64(range_, 1, static_cast<sqlite3_int64>(lo));
        sqlite3_bind_int64(range_, 2, static_cast<sqlite3_int64>(hi));
        const uint64_t got = sqlite_drain_rows(db_, range_);
        if (got != hi - lo + 1) throw std::runtime_error("sqlite range read the wrong rows");
        return static_cast<double>(got) / seconds_since(start);
    }

    double scan() {
        const auto start = Clock::now();
        if (sqlite_drain_rows(db_, scan_) != rows_) throw std::runtime_error("sqlite scan missed rows");
        return static_cast<double>(rows_) / seconds_since(start);
    }

    double sum() {
        const auto start = Clock::now();
        if (sqlite3_step(sum_) != SQLITE_ROW) throw std::runtime_error("sqlite sum gave no row");
        benchmark::DoNotOptimize(sqlite3_column_int64(sum_, 0));
        sqlite3_reset(sum_);
        return static_cast<double>(rows_) / seconds_since(start);
    }

private:
    void exec(const char* sql) { sqlite_check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_, sql); }

    uint64_t rows_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* point_ = nullptr;
    sqlite3_stmt* range_ = nullptr;
    sqlite3_stmt* scan_ = nullptr;
    sqlite3_stmt* sum_ = nullptr;
};

void report(const char* what, uint64_t rows, const char* where, double ours, double sqlite, const char* unit) {
    std::printf("%-26s %8llu rows, %-8s ours %12.0f %s  sqlite %12.0f %s  ratio %.3fx\n", what,
                static_cast<unsigned long long>(rows), where, ours, unit, sqlite, unit, ours / sqlite);
}

void measure(benchmark::State& state, uint64_t rows) {
    ScratchDirectory dir;
    EngineSide engine(dir.path(), rows);
    SqliteSide sqlite(dir.path(), rows);
    std::mt19937_64 rng(rows);
    std::vector<uint64_t> keys(kPointReads);
    for (uint64_t& key : keys) key = 1 + rng() % rows;
    const uint64_t range_lo = rows / 3;
    const uint64_t range_hi = range_lo + rows / 10 - 1;

    bool declined = false;
    auto ours_round = [&] {
        Rates r;
        r.point_own_snapshot = engine.point_reads_own_snapshot(keys);
        r.point_one_snapshot = engine.point_reads_one_snapshot(keys);
        r.range = engine.range(range_lo, range_hi);
        r.scan = engine.scan();
        r.stream_scan = engine.stream_scan();
        r.batch_scan = engine.batch_scan();
        r.sum = engine.sum(declined);
        return r;
    };
    auto sqlite_round = [&] {
        Rates r;
        r.point_own_snapshot = sqlite.point_reads(keys, false);
        r.point_one_snapshot = sqlite.point_reads(keys, true);
        r.range = sqlite.range(range_lo, range_hi);
        r.scan = sqlite.scan();
        r.stream_scan = r.scan;
        r.batch_scan = r.scan;
        r.sum = sqlite.sum();
        return r;
    };
    if (const char* only = std::getenv("RERAZUDER_ENGINE_BENCH_PROFILE")) {
        const std::string workload = only;
        if (std::getenv("RERAZUDER_ENGINE_BENCH_IN_RUNS") != nullptr) engine.checkpoint();
        bool ignored = false;
        const char* rounds = std::getenv("RERAZUDER_ENGINE_BENCH_PROFILE_ROUNDS");
        const int profile_rounds = rounds != nullptr ? std::max(1, std::atoi(rounds)) : 40;
        for (int i = 0; i < profile_rounds; ++i) {
            if (workload == "point") engine.point_reads_one_snapshot(keys);
            if (workload == "own") engine.point_reads_own_snapshot(keys);
            if (workload == "range") engine.range(range_lo, range_hi);
            if (workload == "scan") engine.scan();
            if (workload == "stream") engine.stream_scan();
            if (workload == "batch") engine.batch_scan();
            if (workload == "sum") engine.sum(ignored);
        }
        return;
    }
    for (const char* where : {"memtable", "runs"}) {
        if (std::string(where) == "runs") engine.checkpoint();
        const PairedRounds<Rates> paired(kRounds, ours_round, sqlite_round);
        for (const PairedWorkload<Rates>& workload : kWorkloads) {
            report(workload.what, rows, where, paired.ours(workload.rate), paired.sqlite(workload.rate), workload.unit);
        }
        if (declined) std::printf("  (the direct SUM declined: the rows were folded one by one)\n");
        const std::string prefix = std::string(where) + "_" + std::to_string(rows) + "_";
        for (const PairedWorkload<Rates>& workload : kWorkloads) {
            state.counters[prefix + workload.counter] = paired.ratio(workload.rate);
        }
    }
}

void BM_EngineReadsVersusSqlite(benchmark::State& state) {
    for (auto _ : state) {
        for (uint64_t rows : bench_sizes()) measure(state, rows);
    }
}
BENCHMARK(BM_EngineReadsVersusSqlite)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace rerazuder::core
