// Point reads and key ranges against SQLite's, through each side's public
// API and on the same rows in the same run (an integer primary key, a text,
// a real and an integer per row), with the rows in the memtable and then in
// a run. Per table size (100k and 1M rows by default; the environment
// variable RERAZUDER_RANGE_BENCH_SIZES takes a comma-separated list, e.g.
// 100000,1000000,4000000): point reads by primary key (each in a snapshot of
// its own, and all in one snapshot), a 10% key range, a 0.1% key range, and
// 0.1% ranges at kNarrowSpans places one after another (a lone short read
// right after a wide one also pays for what the wide one left to the
// allocator, on both sides).
// Each workload runs kRounds times, the sides taking turns, and the medians
// are compared (ours / SQLite, higher is better), with the cost per read or
// row. SQLite is in WAL mode with synchronous=FULL and is read through
// prepared statements. For a profile, RERAZUDER_RANGE_BENCH_PROFILE=
// point|own|range|narrow|narrows runs only that workload of ours (or a
// comma-separated list of them in turn), over and over
// (after a checkpoint when RERAZUDER_RANGE_BENCH_IN_RUNS is set), 100 times
// or RERAZUDER_RANGE_BENCH_REPEAT times.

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
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/condition_reads.h"
#include "core/src/table/conditions.h"

namespace rerazuder::core {
namespace {

using namespace bench;

constexpr int kRounds = 5;
constexpr uint64_t kPointReads = 20'000;
constexpr uint64_t kNarrowSpans = 64;

std::vector<uint64_t> bench_sizes() { return sizes_from_environment("RERAZUDER_RANGE_BENCH_SIZES", "100000,1000000"); }

struct Rates {
    double point_own_snapshot = 0;
    double point_one_snapshot = 0;
    double range = 0;
    double narrow = 0;
    double narrows = 0;
};

constexpr PairedWorkload<Rates> kWorkloads[] = {
    {"point read, own snapshot", "ratio_point_own", &Rates::point_own_snapshot, "reads/s"},
    {"point read, one snapshot", "ratio_point_one", &Rates::point_one_snapshot, "reads/s"},
    {"10% range by key", "ratio_range", &Rates::range, "rows/s"},
    {"0.1% range by key", "ratio_narrow_range", &Rates::narrow, "rows/s"},
    {"0.1% ranges in a row", "ratio_narrow_ranges", &Rates::narrows, "rows/s"},
};

struct Span {
    uint64_t lo = 0;
    uint64_t hi = 0;
};

// 0.1% spans spread evenly over the keys 1..rows.
std::vector<Span> narrow_spans(uint64_t rows) {
    const uint64_t width = std::max<uint64_t>(rows / 1000, 1);
    std::vector<Span> spans;
    for (uint64_t i = 0; i < kNarrowSpans; ++i) {
        const uint64_t lo = 1 + (rows - width) * i / kNarrowSpans;
        spans.push_back({lo, lo + width - 1});
    }
    return spans;
}

class EngineSide {
public:
    EngineSide(const std::filesystem::path& dir, uint64_t rows) : database_(loaded_engine(dir, rows)) {}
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
    int64_t point(const SnapshotCursor& cursor, uint64_t key) const {
        std::vector<QueryCondition> conditions;
        conditions.push_back(QueryCondition{QueryCondition::Pk{value_key_bytes(Value::int64(static_cast<int64_t>(key)))}});
        return int_sum(query(cursor, std::move(conditions)));
    }

    double point_reads(const std::vector<uint64_t>& keys, bool one_snapshot) const {
        const auto start = Clock::now();
        int64_t sum = 0;
        if (one_snapshot) {
            SnapshotCursor cursor = snapshot();
            for (uint64_t key : keys) sum += point(cursor, key);
        } else {
            for (uint64_t key : keys) sum += point(snapshot(), key);
        }
        int64_t expected = 0;
        for (uint64_t key : keys) expected += int_of(key);
        if (sum != expected) throw std::runtime_error("engine point reads read the wrong rows");
        return static_cast<double>(keys.size()) / seconds_since(start);
    }

    double range(Span span) const {
        const auto start = Clock::now();
        SnapshotCursor cursor = snapshot();
        ColumnSet rows = query(cursor, {QueryCondition{QueryCondition::Range{
                                           kIdColumn, static_cast<int64_t>(span.lo), static_cast<int64_t>(span.hi)}}});
        const uint64_t got = rows.empty() ? 0 : rows.front().second.rows();
        if (got != span.hi - span.lo + 1) throw std::runtime_error("engine range read the wrong rows");
        benchmark::DoNotOptimize(int_sum(rows));
        return static_cast<double>(got) / seconds_since(start);
    }

    // Each span in a snapshot of its own, as a lone range is read.
    double ranges(const std::vector<Span>& spans) const {
        const auto start = Clock::now();
        uint64_t got = 0;
        int64_t sum = 0;
        for (const Span& span : spans) {
            SnapshotCursor cursor = snapshot();
            ColumnSet rows = query(cursor, {QueryCondition{QueryCondition::Range{
                                               kIdColumn, static_cast<int64_t>(span.lo), static_cast<int64_t>(span.hi)}}});
            const uint64_t n = rows.empty() ? 0 : rows.front().second.rows();
            if (n != span.hi - span.lo + 1) throw std::runtime_error("engine range read the wrong rows");
            got += n;
            sum += int_sum(rows);
        }
        benchmark::DoNotOptimize(sum);
        return static_cast<double>(got) / seconds_since(start);
    }

private:
    std::shared_ptr<Database> database_;
    std::shared_ptr<const ConditionResolver> resolver_ = table_condition_resolver();
};

class SqliteSide {
public:
    SqliteSide(const std::filesystem::path& dir, uint64_t rows) : db_(loaded_sqlite(dir / "ranges.sqlite", rows)) {
        point_ = sqlite_prepare(db_, "SELECT id, t, r, i FROM t WHERE id = ?1");
        range_ = sqlite_prepare(db_, "SELECT id, t, r, i FROM t WHERE id BETWEEN ?1 AND ?2");
    }
    ~SqliteSide() {
        sqlite3_finalize(point_);
        sqlite3_finalize(range_);
        sqlite3_close(db_);
    }
    SqliteSide(const SqliteSide&) = delete;
    SqliteSide& operator=(const SqliteSide&) = delete;

    // Own snapshot: each read its own implicit transaction; one snapshot:
    // all of them inside one read transaction. Every column is read, as the
    // engine side delivers them.
    double point_reads(const std::vector<uint64_t>& keys, bool one_snapshot) {
        const auto start = Clock::now();
        if (one_snapshot) exec("BEGIN");
        int64_t sum = 0;
        for (uint64_t key : keys) {
            sqlite3_bind_int64(point_, 1, static_cast<sqlite3_int64>(key));
            if (sqlite3_step(point_) != SQLITE_ROW) throw std::runtime_error("sqlite point read missed a row");
            sum += sqlite_row_columns(point_);
            sqlite3_reset(point_);
        }
        if (one_snapshot) exec("COMMIT");
        benchmark::DoNotOptimize(sum);
        return static_cast<double>(keys.size()) / seconds_since(start);
    }

    double range(Span span) {
        const auto start = Clock::now();
        sqlite3_bind_int64(range_, 1, static_cast<sqlite3_int64>(span.lo));
        sqlite3_bind_int64(range_, 2, static_cast<sqlite3_int64>(span.hi));
        const uint64_t got = sqlite_drain_rows(db_, range_);
        if (got != span.hi - span.lo + 1) throw std::runtime_error("sqlite range read the wrong rows");
        return static_cast<double>(got) / seconds_since(start);
    }

    double ranges(const std::vector<Span>& spans) {
        const auto start = Clock::now();
        uint64_t got = 0;
        for (const Span& span : spans) {
            sqlite3_bind_int64(range_, 1, static_cast<sqlite3_int64>(span.lo));
            sqlite3_bind_int64(range_, 2, static_cast<sqlite3_int64>(span.hi));
            const uint64_t n = sqlite_drain_rows(db_, range_);
            if (n != span.hi - span.lo + 1) throw std::runtime_error("sqlite range read the wrong rows");
            got += n;
        }
        return static_cast<double>(got) / seconds_since(start);
    }

private:
    void exec(const char* sql) { sqlite_check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_, sql); }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* point_ = nullptr;
    sqlite3_stmt* range_ = nullptr;
};

void report(const char* what, uint64_t rows, const char* where, double ours, double sqlite, const char* unit) {
    std::printf("%-26s %8llu rows, %-8s ours %11.0f %s (%7.3f us each)  sqlite %11.0f (%7.3f us)  ratio %.3fx\n",
                what, static_cast<unsigned long long>(rows), where, ours, unit, 1e6 / ours, sqlite, 1e6 / sqlite,
                ours / sqlite);
}

void measure(benchmark::State& state, uint64_t rows) {
    ScratchDirectory dir;
    EngineSide engine(dir.path(), rows);
    SqliteSide sqlite(dir.path(), rows);
    std::mt19937_64 rng(rows);
    std::vector<uint64_t> keys(kPointReads);
    for (uint64_t& key : keys) key = 1 + rng() % rows;
    const Span wide{rows / 3, rows / 3 + rows / 10 - 1};
    const Span narrow{rows / 2, rows / 2 + std::max<uint64_t>(rows / 1000, 1) - 1};
    const std::vector<Span> narrows = narrow_spans(rows);

    if (const char* only = std::getenv("RERAZUDER_RANGE_BENCH_PROFILE")) {
        const std::string workload = only;
        if (std::getenv("RERAZUDER_RANGE_BENCH_IN_RUNS") != nullptr) engine.checkpoint();
        const char* repeat = std::getenv("RERAZUDER_RANGE_BENCH_REPEAT");
        const int times = repeat != nullptr ? std::max(1, std::atoi(repeat)) : 100;
        for (int i = 0; i < times; ++i) {
            // A comma-separated list runs its workloads in turn (own,point,
            // range,narrow: a lone narrow read after the others, as the paired
            // rounds read it).
            for (std::size_t at = 0; at <= workload.size();) {
                std::size_t end = workload.find(',', at);
                if (end == std::string::npos) end = workload.size();
                const std::string one = workload.substr(at, end - at);
                at = end + 1;
                if (one == "point") engine.point_reads(keys, true);
                if (one == "own") engine.point_reads(keys, false);
                if (one == "range") engine.range(wide);
                if (one == "narrow") engine.range(narrow);
                if (one == "narrows") engine.ranges(narrows);
            }
        }
        return;
    }
    for (const char* where : {"memtable", "runs"}) {
        if (std::string(where) == "runs") engine.checkpoint();
        const PairedRounds<Rates> paired(
            kRounds,
            [&] {
                return Rates{engine.point_reads(keys, false), engine.point_reads(keys, true), engine.range(wide),
                             engine.range(narrow), engine.ranges(narrows)};
            },
            [&] {
                return Rates{sqlite.point_reads(keys, false), sqlite.point_reads(keys, true), sqlite.range(wide),
                             sqlite.range(narrow), sqlite.ranges(narrows)};
            });
        const std::string prefix = std::string(where) + "_" + std::to_string(rows) + "_";
        for (const PairedWorkload<Rates>& workload : kWorkloads) {
            report(workload.what, rows, where, paired.ours(workload.rate), paired.sqlite(workload.rate), workload.unit);
            state.counters[prefix + workload.counter] = paired.ratio(workload.rate);
        }
    }
}

void BM_EngineRangesVersusSqlite(benchmark::State& state) {
    for (auto _ : state) {
        for (uint64_t rows : bench_sizes()) measure(state, rows);
    }
}
BENCHMARK(BM_EngineRangesVersusSqlite)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace rerazuder::core
