// get_by_pk through a kit transaction against SQLite's prepared SELECT by
// primary key, every column read, over the same 1M rows and the same 1M
// random keys. Prints both rates and the ratio ours / SQLite (higher is
// better).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/engine_versus_sqlite.h"
#include "bench/kit_bench_support.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/txn/kit_transaction.h"

namespace rerazuder::kit {
namespace {

using bench::require_kit;
using core::bench::Clock;
using core::bench::seconds_since;
namespace json = platform::json;

// Draws one list of keys and hands it to both sides in turn; each side builds its own database in
// the scratch directory, then times nothing but its read loop and returns reads per second.
// Loading, flushing and statement preparation stay outside the clock. Both loops add what they
// read to a checksum so that the compiler can't drop the reads.
constexpr int64_t kRows = 1'000'000;
// Has to divide kRows evenly, as here into 100 commits: the inner loading loop does not check
// kRows and would otherwise insert rows past it.
constexpr int64_t kRowsPerCommit = 10'000;

// The fixed seed repeats the same keys from run to run with the same standard library. Keys are
// drawn with replacement, so some rows are read several times and others not at all, but each key
// lies in 1..kRows and must be found.
std::vector<int64_t> random_keys() {
    std::mt19937_64 random(42);
    std::uniform_int_distribution<int64_t> pick(1, kRows);
    std::vector<int64_t> keys(kRows);
    for (int64_t& key : keys) key = pick(random);
    return keys;
}

// Column v holds id * 3 on both sides, and the SQLite table below has the same three columns.
Schema bench_schema() {
    return bench::one_table_schema({bench::column(1, "id"), bench::column(2, "name", StorageType::Text), bench::column(3, "v")});
}

// Loads the rows in batches, flushes, then reads every key within a single transaction that begins
// before the clock starts.
double kit_reads_per_s(const std::string& path, const std::vector<int64_t>& keys) {
    auto db = KitDatabase::create(path, bench_schema());
    require_kit(db, "create");
    for (int64_t first = 1; first <= kRows; first += kRowsPerCommit) {
        KitTransaction txn = (*db)->begin();
        for (int64_t id = first; id < first + kRowsPerCommit; ++id) {
            json::JsonObject row;
            row.insert("id", json::JsonValue(id));
            row.insert("name", json::JsonValue(bench::row_name(id)));
            row.insert("v", json::JsonValue(id * 3));
            require_kit(txn.stage_insert_row("t", std::move(row)), "insert");
        }
        require_kit(std::move(txn).commit(), "commit");
    }
    require_kit((*db)->flush(), "flush");

    KitTransaction txn = (*db)->begin();
    const auto start = Clock::now();
    uint64_t checksum = 0;
    for (const int64_t key : keys) {
        auto row = txn.get_by_pk("t", json::JsonValue(key));
        require_kit(row, "get_by_pk");
        if (!*row) throw std::runtime_error("get_by_pk missed a row");
        // Going through the JSON value to the integer, and to the string's size below, makes the
        // cost of reaching the columns part of the measured read.
        checksum += static_cast<uint64_t>(*(*row)->values.find("v")->as_number()->as_i64());
        checksum += (*row)->values.find("name")->as_string()->size();
    }
    // The rate is taken before the rollback, which is therefore not timed.
    const double rate = static_cast<double>(keys.size()) / seconds_since(start);
    benchmark::DoNotOptimize(checksum);
    std::move(txn).rollback();
    return rate;
}

// Loads all rows in one transaction, then steps a single prepared statement once per key. The
// reads run without a BEGIN, so each one is a read transaction of its own that ends at the reset.
double sqlite_reads_per_s(const std::string& path, const std::vector<int64_t>& keys) {
    using core::bench::sqlite_check;
    using core::bench::sqlite_prepare;
    sqlite3* db = nullptr;
    sqlite_check(sqlite3_open(path.c_str(), &db), db, "open");
    sqlite_check(sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, v INTEGER)", nullptr, nullptr,
                              nullptr),
                 db, "create");
    // Without an explicit transaction each insert would commit on its own, making the load of a
    // million rows far slower.
    sqlite_check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* insert = sqlite_prepare(db, "INSERT INTO t(id, name, v) VALUES (?1, ?2, ?3)");
    for (int64_t id = 1; id <= kRows; ++id) {
        const std::string name = bench::row_name(id);
        sqlite3_bind_int64(insert, 1, id);
        sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 3, id * 3);
        sqlite_check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");

    sqlite3_stmt* point = sqlite_prepare(db, "SELECT id, name, v FROM t WHERE id = ?1");
    const auto start = Clock::now();
    uint64_t checksum = 0;
    for (const int64_t key : keys) {
        sqlite3_bind_int64(point, 1, key);
        if (sqlite3_step(point) != SQLITE_ROW) throw std::runtime_error("sqlite point read missed a row");
        checksum += static_cast<uint64_t>(sqlite3_column_int64(point, 0));
        checksum += static_cast<uint64_t>(sqlite3_column_bytes(point, 1));
        checksum += static_cast<uint64_t>(sqlite3_column_int64(point, 2));
        // The statement must be reset before the next key is bound; binding to one that still
        // stands on a row fails with SQLITE_MISUSE.
        sqlite3_reset(point);
    }
    const double rate = static_cast<double>(keys.size()) / seconds_since(start);
    benchmark::DoNotOptimize(checksum);
    // Finalized before the close, which would otherwise be refused.
    sqlite3_finalize(point);
    sqlite3_close(db);
    return rate;
}

// The keys are drawn once, outside the loop, so their generation is in no measurement. The
// counters come from the rates the two sides return, not from the iteration time, which includes
// both loads.
void BM_KitGetByPkVersusSqlite(benchmark::State& state) {
    const std::vector<int64_t> keys = random_keys();
    double ours = 0;
    double sqlite = 0;
    for (auto _ : state) {
        core::bench::ScratchDirectory dir;
        ours = kit_reads_per_s((dir.path() / "kit").string(), keys);
        sqlite = sqlite_reads_per_s((dir.path() / "sqlite.db").string(), keys);
    }
    state.counters["ours_get_by_pk_per_s"] = ours;
    state.counters["sqlite_select_by_pk_per_s"] = sqlite;
    state.counters["ratio_get_by_pk"] = ours / sqlite;
    // Turns a rate into nanoseconds per read: 2,000,000 reads per second are 500 ns each.
    state.counters["ours_ns_per_get"] = 1e9 / ours;
    state.counters["sqlite_ns_per_select"] = 1e9 / sqlite;
}

BENCHMARK(BM_KitGetByPkVersusSqlite)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace rerazuder::kit
