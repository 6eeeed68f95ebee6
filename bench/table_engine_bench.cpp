// Table engine against SQLite on one workload, in the same run: 1 million row
// writes (two Int64 cells each) applied through the commit path and flushed to
// a sorted run, then 100k point reads of random row ids (in one read call; a
// few lone calls are timed apart, twice over the same ids), then a scan of
// every row. SQLite gets the same rows in a table with an INTEGER PRIMARY KEY,
// inserted in one transaction, and the same reads. Reports throughputs and
// the ratios ours / SQLite (higher is better), plus the heap bytes per row
// version of the memtable and of the mutable run.

#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine_versus_sqlite.h"

#include "core/src/memtable/memtable.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/mutable_run.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_writes.h"
#include "core/src/table/visible_scan.h"
#include "core/tests/table/detached_table.h"

namespace rerazuder::core {
namespace {

using namespace bench;

constexpr uint64_t kRows = 1'000'000;
constexpr uint64_t kRowsPerCommit = 1'000;
constexpr uint64_t kPointReads = 100'000;
constexpr std::size_t kSingleReads = 200;

// Large blocks (a mutable run's slot array) are mapped apart from the arena.
std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

int64_t cell_value(uint64_t row_id) { return static_cast<int64_t>(row_id * 7 + 3); }

Row bench_row(uint64_t row_id, uint64_t epoch) {
    Row row;
    row.row_id = RowId{row_id};
    row.committed_epoch = epoch;
    row.columns.emplace(kKeyColumn, Value::int64(static_cast<int64_t>(row_id)));
    row.columns.emplace(kValueColumn, Value::int64(cell_value(row_id)));
    return row;
}

std::vector<uint64_t> random_row_ids() {
    std::mt19937_64 rng(7);
    std::vector<uint64_t> ids(kPointReads);
    for (uint64_t& id : ids) id = 1 + rng() % kRows;
    return ids;
}

struct Throughputs {
    double writes_per_s = 0;
    double point_reads_per_s = 0;
    double single_point_reads_per_s = 0;  // ours: one read call per id
    double repeated_single_point_reads_per_s = 0;  // ours: the same ids again
    double scanned_rows_per_s = 0;
};

Throughputs run_table_engine(const std::filesystem::path& dir, const std::vector<uint64_t>& read_ids) {
    std::filesystem::create_directories(dir / "t" / "_runs");
    TableEngine table = testing::detached_table((dir / "t").string(), 1, "t", two_int64_schema(false));
    Throughputs out;

    auto start = Clock::now();
    uint64_t epoch = 0;
    for (uint64_t first = 1; first <= kRows; first += kRowsPerCommit) {
        ++epoch;
        std::vector<AppliedRow> commit;
        commit.reserve(kRowsPerCommit);
        for (uint64_t id = first; id < first + kRowsPerCommit && id <= kRows; ++id) {
            commit.push_back(AppliedRow{bench_row(id, epoch), types::HlcTimestamp{epoch, 0, 0}});
        }
        apply_write_set(table, std::move(commit), false);
    }
    drain_memtable_to_mutable_run(table);
    require(flush_mutable_run(table, epoch), "flush");
    out.writes_per_s = static_cast<double>(kRows) / seconds_since(start);

    const SnapshotStamp at{types::HlcTimestamp{epoch, 0, 0}, epoch};
        start = Clock::now();
    uint64_t checksum = 0;
    auto rows = fetch_rows(table, read_ids, at, 0);
    require(rows, "point reads");
    if (rows->size() != read_ids.size()) throw std::runtime_error("point reads missed rows");
    for (const Row& row : *rows) checksum += static_cast<uint64_t>(row.columns.at(kValueColumn).as_int64());
    out.point_reads_per_s = static_cast<double>(read_ids.size()) / seconds_since(start);

    // What a lone lookup costs, over a few of the same ids: first while the
    // run's pages they touch are still to be decoded, then again once they
    // are kept.
    std::vector<uint64_t> one(1);
    auto lone_reads_per_s = [&] {
        const auto lone_start = Clock::now();
        for (std::size_t i = 0; i < kSingleReads; ++i) {
            one[0] = read_ids[i];
            auto row = fetch_rows(table, one, at, 0);
            require(row, "single point read");
            if (row->size() != 1) throw std::runtime_error("single point read missed a row");
        }
        return static_cast<double>(kSingleReads) / seconds_since(lone_start);
    };
    out.single_point_reads_per_s = lone_reads_per_s();
    out.repeated_single_point_reads_per_s = lone_reads_per_s();

    start = Clock::now();
    uint64_t scanned = 0;
    require(scan_visible_rows(table, at, 0, nullptr,
                              [&](const Row& row) -> Result<void> {
                                  ++scanned;
                                  checksum += static_cast<uint64_t>(row.columns.at(kValueColumn).as_int64());
                                  return {};
                              }),
            "scan");
    if (scanned != kRows) throw std::runtime_error("scan missed rows");
    out.scanned_rows_per_s = static_cast<double>(scanned) / seconds_since(start);
    benchmark::DoNotOptimize(checksum);
    return out;
}

Throughputs run_sqlite(const std::filesystem::path& dir, const std::vector<uint64_t>& read_ids) {
    sqlite3* db = nullptr;
    sqlite_check(sqlite3_open((dir / "bench.sqlite").string().c_str(), &db), db, "open");
    sqlite_check(sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, k INTEGER NOT NULL, v INTEGER)", nullptr,
                              nullptr, nullptr),
                 db, "create");
    Throughputs out;

    auto start = Clock::now();
    sqlite_check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* insert = sqlite_prepare(db, "INSERT INTO t (id, k, v) VALUES (?1, ?2, ?3)");
    for (uint64_t id = 1; id <= kRows; ++id) {
        sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(id));
        sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(id));
        sqlite3_bind_int64(insert, 3, cell_value(id));
        sqlite_check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    out.writes_per_s = static_cast<double>(kRows) / seconds_since(start);

    start = Clock::now();
    uint64_t checksum = 0;
    sqlite3_stmt* point = sqlite_prepare(db, "SELECT k, v FROM t WHERE id = ?1");
    for (uint64_t id : read_ids) {
        sqlite3_bind_int64(point, 1, static_cast<sqlite3_int64>(id));
        if (sqlite3_step(point) != SQLITE_ROW) throw std::runtime_error("sqlite point read missed a row");
        checksum += static_cast<uint64_t>(sqlite3_column_int64(point, 1));
        sqlite3_reset(point);
    }
    sqlite3_finalize(point);
    out.point_reads_per_s = static_cast<double>(read_ids.size()) / seconds_since(start);

    start = Clock::now();
    uint64_t scanned = 0;
    sqlite3_stmt* scan = sqlite_prepare(db, "SELECT id, k, v FROM t");
    int rc = 0;
    while ((rc = sqlite3_step(scan)) == SQLITE_ROW) {
        ++scanned;
        checksum += static_cast<uint64_t>(sqlite3_column_int64(scan, 2));
    }
    sqlite_check(rc, db, "scan");
    sqlite3_finalize(scan);
    if (scanned != kRows) throw std::runtime_error("sqlite scan missed rows");
    out.scanned_rows_per_s = static_cast<double>(scanned) / seconds_since(start);
    benchmark::DoNotOptimize(checksum);
    sqlite3_close(db);
    return out;
}

// Heap growth per version of a memtable holding kRows two-cell versions, and
// of a mutable run holding them once the memtable is drained into it.
struct VersionFootprint {
    double memtable_bytes = 0;
    double mutable_run_bytes = 0;
};

VersionFootprint version_footprint() {
    VersionFootprint out;
    const std::size_t before = heap_in_use();
    MutableRun run;
    {
        Memtable memtable;
        for (uint64_t id = 1; id <= kRows; ++id) {
            memtable_put(memtable, RowVersion{bench_row(id, 1 + id / kRowsPerCommit), types::HlcTimestamp{1, 0, 0}});
        }
        out.memtable_bytes = static_cast<double>(heap_in_use() - before) / kRows;
        mutable_run_insert_sorted(run, memtable_drain(memtable));
    }
    out.mutable_run_bytes = static_cast<double>(heap_in_use() - before) / kRows;
    benchmark::DoNotOptimize(run);
    return out;
}

void BM_TableEngineVersusSqlite(benchmark::State& state) {
    const std::vector<uint64_t> read_ids = random_row_ids();
    Throughputs ours;
    Throughputs sqlite;
    VersionFootprint footprint;
    for (auto _ : state) {
        ScratchDirectory dir;
        ours = run_table_engine(dir.path(), read_ids);
        sqlite = run_sqlite(dir.path(), read_ids);
        footprint = version_footprint();
    }
    state.counters["ours_writes_per_s"] = ours.writes_per_s;
    state.counters["ours_point_reads_per_s"] = ours.point_reads_per_s;
    state.counters["ours_scan_rows_per_s"] = ours.scanned_rows_per_s;
    state.counters["sqlite_writes_per_s"] = sqlite.writes_per_s;
    state.counters["sqlite_point_reads_per_s"] = sqlite.point_reads_per_s;
    state.counters["sqlite_scan_rows_per_s"] = sqlite.scanned_rows_per_s;
    state.counters["ratio_writes"] = ours.writes_per_s / sqlite.writes_per_s;
    state.counters["ratio_point_reads"] = ours.point_reads_per_s / sqlite.point_reads_per_s;
    state.counters["ours_single_point_reads_per_s"] = ours.single_point_reads_per_s;
    state.counters["ratio_single_point_reads"] = ours.single_point_reads_per_s / sqlite.point_reads_per_s;
    state.counters["ours_repeated_single_point_reads_per_s"] = ours.repeated_single_point_reads_per_s;
    state.counters["ratio_repeated_single_point_reads"] =
        ours.repeated_single_point_reads_per_s / sqlite.point_reads_per_s;
    state.counters["ratio_scan"] = ours.scanned_rows_per_s / sqlite.scanned_rows_per_s;
    state.counters["memtable_bytes_per_version"] = footprint.memtable_bytes;
    state.counters["mutable_run_bytes_per_version"] = footprint.mutable_run_bytes;
    // The two cells' own bytes: a column id and a Value each.
    state.counters["row_version_struct_bytes"] = static_cast<double>(sizeof(RowVersion));
    state.counters["cell_bytes_per_version"] = 2.0 * static_cast<double>(sizeof(uint16_t) + sizeof(Value));
}
BENCHMARK(BM_TableEngineVersusSqlite)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace rerazuder::core
