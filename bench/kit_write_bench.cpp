// A million rows written in one kit transaction, commit included: through
// insert (a call per row) and through insert_many (batches of 10,000),
// against SQLite's C API writing the same rows as one transaction of
// prepared INSERTs (WAL, synchronous=FULL). Prints the rates and the ratios
// ours / SQLite (higher is better), and the kit's microseconds per row split
// into staging (the insert calls) and commit. The engine alone on the same
// rows (given as cells, staged in the same batches, in a kit database)
// shows what the kit adds above it. RERAZUDER_KIT_WRITE_ROWS sets the row
// count (default 1,000,000).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/engine_versus_sqlite.h"
#include "bench/kit_bench_support.h"
#include "core/src/commit/commit_pipeline.h"
#include "core/src/commit/upserts.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/txn/kit_transaction.h"

namespace rerazuder::kit {
namespace {

using bench::require_kit;
using core::bench::Clock;
using core::bench::seconds_since;
namespace json = platform::json;

// Writes the same generated rows in three ways into kit databases and once into SQLite, and turns
// the timings into counters. Each run creates its own database before its clock starts, stages all
// rows in one transaction and stops the clock after the commit. The kit and engine runs return a
// KitRun, from which the benchmark body derives the staging time; the SQLite run returns only a
// rate. The row values are written out in row_of, in the engine's cells and in the SQLite
// bindings, so a change to one must be made in all three.
constexpr int64_t kBatch = 10'000;

// Set once at program start from the first size in the list, or the default when the list is
// empty. The value need not be a multiple of kBatch, so the batch loops have to cap their last
// batch.
const int64_t kRows = [] {
    const auto sizes = core::bench::sizes_from_environment("RERAZUDER_KIT_WRITE_ROWS", "1000000");
    return sizes.empty() ? int64_t{1'000'000} : static_cast<int64_t>(sizes.front());
}();

// Row 7 gets id 7, the name that bench::row_name gives for 7, and v 21.
json::JsonObject row_of(int64_t id) {
    json::JsonObject row;
    row.insert("id", json::JsonValue(id));
    row.insert("name", json::JsonValue(bench::row_name(id)));
    row.insert("v", json::JsonValue(id * 3));
    return row;
}

Schema bench_schema() {
    return bench::one_table_schema({bench::column(1, "id"), bench::column(2, "name", StorageType::Text), bench::column(3, "v")});
}

enum class Road : uint8_t { PerRow, Batches };

struct KitRun {
    // Covers building the rows, staging and commit, so kRows / rows_per_s gives back the seconds
    // of the whole run.
    double rows_per_s = 0;
    // Seconds of the whole run spent in commit (the engine's commit and the
    // flush of the table).
    double commit_s = 0;
};

KitRun kit_rows_per_s(const std::string& path, Road road) {
    auto db = KitDatabase::create(path, bench_schema());
    require_kit(db, "create");
    // Starts after the database exists, so creating files and schema is not counted, while
    // beginning the transaction is.
    const auto start = Clock::now();
    KitTransaction txn = (*db)->begin();
    if (road == Road::PerRow) {
        // The row is built inside the timed part here and in the batch road, so the two differ in
        // the calls and not in the work of making rows.
        for (int64_t id = 1; id <= kRows; ++id) require_kit(txn.insert("t", row_of(id)), "insert");
    } else {
        for (int64_t first = 1; first <= kRows; first += kBatch) {
            std::vector<json::JsonObject> rows;
            rows.reserve(kBatch);
            // The second condition cuts the last batch: 25,000 rows go in as 10,000, 10,000 and
            // 5,000.
            for (int64_t id = first; id < first + kBatch && id <= kRows; ++id) rows.push_back(row_of(id));
            require_kit(txn.insert_many("t", std::move(rows)), "insert_many");
        }
    }
    const auto commit_start = Clock::now();
    require_kit(std::move(txn).commit(), "commit");
    // Braced initializers are evaluated from left to right, so the total is read first and the
    // commit time just after it. Both end at nearly the same moment, which is what allows staging
    // to be computed as total minus commit.
    return KitRun{static_cast<double>(kRows) / seconds_since(start), seconds_since(commit_start)};
}

// The same rows staged by the engine's own batch call and committed,
// without the kit's rules, records or conversions.
KitRun engine_rows_per_s(const std::string& path) {
    auto db = KitDatabase::create(path, bench_schema());
    require_kit(db, "create");
    auto require = [](const auto& result, const char* what) {
        if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().message());
    };
    const auto start = Clock::now();
    // Begun on the engine beneath the kit database, so the rows go to the table that the kit's
    // schema created.
    core::CoreTransaction txn = core::begin_default_transaction((*db)->engine());
    for (int64_t first = 1; first <= kRows; first += kBatch) {
        std::vector<std::vector<core::Cell>> rows;
        rows.reserve(kBatch);
        for (int64_t id = first; id < first + kBatch && id <= kRows; ++id) {
            const std::string name = bench::row_name(id);
            std::vector<core::Cell> cells;
            cells.reserve(3);
            // The cell numbers 1, 2 and 3 have to match the column ids in bench_schema. The name
            // is handed over as its raw bytes.
            cells.push_back(core::Cell{1, core::Value::int64(id)});
            cells.push_back(core::Cell{2, core::Value::bytes(std::vector<uint8_t>(name.begin(), name.end()))});
            cells.push_back(core::Cell{3, core::Value::int64(id * 3)});
            rows.push_back(std::move(cells));
        }
        require(core::stage_inserts(txn, "t", std::move(rows)), "stage_inserts");
    }
    const auto commit_start = Clock::now();
    require(core::commit_transaction(txn), "commit");
    return KitRun{static_cast<double>(kRows) / seconds_since(start), seconds_since(commit_start)};
}

double sqlite_rows_per_s(const std::string& path) {
    using core::bench::sqlite_check;
    using core::bench::sqlite_prepare;
    sqlite3* db = nullptr;
    sqlite_check(sqlite3_open(path.c_str(), &db), db, "open");
    // Both settings are made before BEGIN, because SQLite cannot switch to WAL inside a
    // transaction.
    sqlite_check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db, "wal");
    sqlite_check(sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), db, "synchronous");
    sqlite_check(sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, v INTEGER)", nullptr, nullptr,
                              nullptr),
                 db, "create");
    const auto start = Clock::now();
    sqlite_check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* insert = sqlite_prepare(db, "INSERT INTO t(id, name, v) VALUES (?1, ?2, ?3)");
    for (int64_t id = 1; id <= kRows; ++id) {
        const std::string name = bench::row_name(id);
        sqlite3_bind_int64(insert, 1, id);
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend on name,
        // which is destroyed at the end of each pass.
        sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 3, id * 3);
        sqlite_check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    // Taken after COMMIT but before the close, since closing the last connection can checkpoint
    // the WAL and that work is not part of the rate.
    const double rate = static_cast<double>(kRows) / seconds_since(start);
    sqlite3_close(db);
    return rate;
}

void BM_KitWriteVersusSqlite(benchmark::State& state) {
    KitRun per_row;
    KitRun batches;
    KitRun engine;
    double sqlite = 0;
    for (auto _ : state) {
        core::bench::ScratchDirectory dir;
        // The four runs follow one another in the same scratch directory, each under its own name,
        // so none opens a database that another has filled.
        per_row = kit_rows_per_s((dir.path() / "kit-insert").string(), Road::PerRow);
        batches = kit_rows_per_s((dir.path() / "kit-insert-many").string(), Road::Batches);
        engine = engine_rows_per_s((dir.path() / "engine-alone").string());
        sqlite = sqlite_rows_per_s((dir.path() / "sqlite.db").string());
    }
    state.counters["ours_insert_rows_per_s"] = per_row.rows_per_s;
    state.counters["ours_insert_many_rows_per_s"] = batches.rows_per_s;
    state.counters["ours_insert_commit_s"] = per_row.commit_s;
    state.counters["ours_insert_many_commit_s"] = batches.commit_s;
    const double rows = static_cast<double>(kRows);
    // Total seconds minus commit seconds, spread over the rows. With 1,000,000 rows at 500,000 per
    // second the run took 2 s; a commit of 0.5 s leaves 1.5 s, or 1.5 microseconds per row.
    auto staging_us = [&](const KitRun& run) { return (rows / run.rows_per_s - run.commit_s) / rows * 1e6; };
    state.counters["ours_insert_staging_us_per_row"] = staging_us(per_row);
    state.counters["ours_insert_commit_us_per_row"] = per_row.commit_s / rows * 1e6;
    state.counters["ours_insert_many_staging_us_per_row"] = staging_us(batches);
    state.counters["ours_insert_many_commit_us_per_row"] = batches.commit_s / rows * 1e6;
    state.counters["engine_alone_staging_us_per_row"] = staging_us(engine);
    state.counters["engine_alone_commit_s"] = engine.commit_s;
    state.counters["ratio_engine_alone"] = engine.rows_per_s / sqlite;
    // Inserts and commit together, so it compares with the sum of a kit run's staging and commit
    // figures.
    state.counters["sqlite_us_per_row"] = 1e6 / sqlite;
    state.counters["sqlite_insert_rows_per_s"] = sqlite;
    state.counters["ratio_insert"] = per_row.rows_per_s / sqlite;
    state.counters["ratio_insert_many"] = batches.rows_per_s / sqlite;
}

BENCHMARK(BM_KitWriteVersusSqlite)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace rerazuder::kit
