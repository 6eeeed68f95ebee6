// Equality on a bitmap-indexed column against SQLite with an index on the
// same column, in the same run: 1 million rows (an Int64 key and an Int64
// value of 100k distinct values, ten rows each) written through the commit
// path and flushed to a sorted run, then 20k equality conditions answered
// from the bitmap index. SQLite gets the same rows with an index on the
// value and runs the same lookups.
// Reports lookups per second and the ratio ours / SQLite (higher is better).

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine_versus_sqlite.h"

#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/condition_reads.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_writes.h"
#include "core/tests/table/detached_table.h"

namespace rerazuder::core {
namespace {

using namespace bench;

// Both sides load the same rows untimed, then time the same list of lookups and return lookups per
// second. They share value_of and lookup_values, so both must find the same number of rows, and
// each side throws if its count is off. That check needs kRows to be a multiple of kDistinct, so
// that every value has exactly kRows / kDistinct = 10 rows.
constexpr uint64_t kRows = 1'000'000;
constexpr uint64_t kRowsPerCommit = 1'000;
constexpr int64_t kDistinct = 100'000;
constexpr std::size_t kLookups = 20'000;

// Ids start at 1, so value 7 belongs to rows 7, 100007, ..., 900007 and value 0 to rows 100000,
// 200000, ..., 1000000. A value's ten rows lie far apart, in different commits.
int64_t value_of(uint64_t row_id) { return static_cast<int64_t>(row_id % kDistinct); }

std::vector<int64_t> lookup_values() {
    std::mt19937_64 rng(11);
    std::vector<int64_t> values(kLookups);
    // The remainder stays within 0 to 99999, so every lookup hits. A value may be drawn twice; its
    // rows then count twice in the expected total as well.
    for (int64_t& v : values) v = static_cast<int64_t>(rng() % kDistinct);
    return values;
}

double run_table_engine(const std::filesystem::path& dir, const std::vector<int64_t>& values) {
    std::filesystem::create_directories(dir / "t" / "_runs");
    Schema schema = two_int64_schema(false);
    // The index has to be in the schema before the schema is moved into the table.
    schema.indexes = {IndexDef{"v_bitmap", kValueColumn, IndexKind::Bitmap, std::nullopt, {}}};
    TableEngine table = testing::detached_table((dir / "t").string(), 1, "t", std::move(schema));
    uint64_t epoch = 0;
    // Ids 1 to 1000 commit at epoch 1, 1001 to 2000 at epoch 2, and so on up to epoch 1000.
    for (uint64_t first = 1; first <= kRows; first += kRowsPerCommit) {
        ++epoch;
        std::vector<AppliedRow> commit;
        commit.reserve(kRowsPerCommit);
        for (uint64_t id = first; id < first + kRowsPerCommit && id <= kRows; ++id) {
            Row row;
            row.row_id = RowId{id};
            row.committed_epoch = epoch;
            row.columns.emplace(kKeyColumn, Value::int64(static_cast<int64_t>(id)));
            row.columns.emplace(kValueColumn, Value::int64(value_of(id)));
            commit.push_back(AppliedRow{std::move(row), types::HlcTimestamp{epoch, 0, 0}});
        }
        apply_write_set(table, std::move(commit), false);
    }
    // The order matters: the memtable is drained into the mutable run before that run is flushed.
    drain_memtable_to_mutable_run(table);
    require(flush_mutable_run(table, epoch), "flush");
    freeze_for_sharing(table);

    // epoch is still that of the last commit, so the snapshot covers all the rows loaded.
    const SnapshotStamp at{types::HlcTimestamp{epoch, 0, 0}, epoch};
    const auto probes = table_index_probes();
    uint64_t found = 0;
    const auto start = Clock::now();
    for (int64_t v : values) {
        // Encoding the value into key bytes is part of the timed work.
        auto rows = condition_row_ids(table, {QueryCondition::BitmapEq{kValueColumn, value_key_bytes(Value::int64(v))}},
                                      at, *probes, 0);
        require(rows, "equality");
        found += rows->cardinality();
    }
    const double per_s = static_cast<double>(values.size()) / seconds_since(start);
    // 20000 lookups of ten rows each must give 200000.
    if (found != values.size() * (kRows / kDistinct)) throw std::runtime_error("equality missed rows");
    return per_s;
}

double run_sqlite(const std::filesystem::path& dir, const std::vector<int64_t>& values) {
    sqlite3* db = nullptr;
    sqlite_check(sqlite3_open((dir / "bench.sqlite").string().c_str(), &db), db, "open");
    sqlite_check(sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, k INTEGER NOT NULL, v INTEGER)", nullptr,
                              nullptr, nullptr),
                 db, "create");
    sqlite_check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* insert = sqlite_prepare(db, "INSERT INTO t (id, k, v) VALUES (?1, ?2, ?3)");
    for (uint64_t id = 1; id <= kRows; ++id) {
        sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(id));
        sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(id));
        sqlite3_bind_int64(insert, 3, value_of(id));
        sqlite_check(sqlite3_step(insert), db, "insert");
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    // Built once the rows are in, and before the clock starts.
    sqlite_check(sqlite3_exec(db, "CREATE INDEX t_v ON t (v)", nullptr, nullptr, nullptr), db, "index");

    sqlite3_stmt* lookup = sqlite_prepare(db, "SELECT id FROM t WHERE v = ?1");
    uint64_t found = 0;
    const auto start = Clock::now();
    for (int64_t v : values) {
        sqlite3_bind_int64(lookup, 1, v);
        int rc = 0;
        while ((rc = sqlite3_step(lookup)) == SQLITE_ROW) ++found;
        // The loop ends on any code other than SQLITE_ROW, so the last one is checked to tell the
        // end of the rows from an error.
        sqlite_check(rc, db, "lookup");
        sqlite3_reset(lookup);
    }
    const double per_s = static_cast<double>(values.size()) / seconds_since(start);
    // Finalized before the close, since sqlite3_close refuses a connection with open statements.
    sqlite3_finalize(lookup);
    sqlite3_close(db);
    if (found != values.size() * (kRows / kDistinct)) throw std::runtime_error("sqlite equality missed rows");
    return per_s;
}

void BM_BitmapEqualityVersusSqlite(benchmark::State& state) {
    const std::vector<int64_t> values = lookup_values();
    double ours = 0;
    double sqlite = 0;
    for (auto _ : state) {
        // Both sides share this directory: the engine writes under t, SQLite to bench.sqlite.
        ScratchDirectory dir;
        ours = run_table_engine(dir.path(), values);
        sqlite = run_sqlite(dir.path(), values);
    }
    state.counters["ours_equality_lookups_per_s"] = ours;
    state.counters["sqlite_equality_lookups_per_s"] = sqlite;
    state.counters["ratio_equality_lookups"] = ours / sqlite;
}
// One iteration, as each one loads a million rows twice.
BENCHMARK(BM_BitmapEqualityVersusSqlite)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace rerazuder::core
