// The creation of a database and its reopen to a first point read, through
// the kit's database API against the SQLite C API doing the same in the same
// run:
// - create: a fresh root with one five-column table (an int64 primary key),
//   durable when it returns, against sqlite3_open of a fresh file in WAL
//   mode with synchronous=FULL, CREATE TABLE and close;
// - open + first point read in this process, of a closed database of
//   RERAZUDER_KIT_OPEN_ROWS rows (1000 by default);
// - the same in a fresh process: this program started again with the probe
//   in its environment, which times the open and the read alone (the
//   program's start not counted).
// Each runs RERAZUDER_BENCH_ROUNDS rounds (21 by default), ours and SQLite's
// alternated; the medians are reported with ours / SQLite (speed: SQLite's
// time over ours, above 1 is faster).

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/engine_versus_sqlite.h"
#include "bench/kit_bench_support.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/txn/kit_transaction.h"

// Times three pairs of operations, and BM_KitCreateOpenVersusSqlite runs them in order on one
// scratch directory. Creations come first, each at its own path; then load fills one database per
// engine, which the in-process and fresh-process opens reuse. The timing helpers return seconds
// and release their handle before returning, so the next open of the same path starts from a
// closed database. For a fresh process, fresh_process_seconds passes a probe string to a child
// through the environment, and run_open_probe parses it there, calls the same in-process helper
// and prints the seconds back over a pipe.
extern char** environ;

namespace rerazuder::kit {

// Declared ahead of the unnamed namespace so that it has external linkage and can be called from
// another source file; the definition stands at the end.
int run_open_probe(const char* probe);

namespace {

using bench::require_kit;
using core::bench::Clock;
using core::bench::seconds_since;
using core::bench::sqlite_check;
using core::bench::sqlite_prepare;
namespace json = platform::json;

constexpr const char* kProbeVariable = "RERAZUDER_KIT_OPEN_PROBE";

// Has the same columns in the same order as kSqliteTable below; a change to one needs the same
// change in the other, in kit_row and in the binds of load.
Schema five_column_schema() {
    return bench::one_table_schema({bench::column(1, "id"), bench::column(2, "name", StorageType::Text),
                                    bench::column(3, "n"), bench::column(4, "score", StorageType::Float64),
                                    bench::column(5, "note", StorageType::Text)});
}

// The column order matters: load inserts without a column list, so ?1 to ?5 fall on these columns
// by position.
constexpr const char* kSqliteTable = "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, n INTEGER, score REAL, note TEXT)";

// A value of 0 or text that doesn't start with a number parses to 0 and is raised to 1. The round
// count therefore can't be 0, which median relies on, and at least one row is loaded.
uint64_t from_environment(const char* name, uint64_t fallback) {
    const char* listed = std::getenv(name);
    return listed != nullptr ? std::max<uint64_t>(std::strtoull(listed, nullptr, 10), 1) : fallback;
}

uint64_t rounds() { return from_environment("RERAZUDER_BENCH_ROUNDS", 21); }

// Takes the vector by value, so sorting leaves the caller's order alone. It must not be empty. Of
// 21 values it gives index 10, the middle one; of an even count the upper of the two middle ones,
// such as index 2 of 4.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// WAL mode is stored in the database file and outlives the connection, whereas synchronous belongs
// to the connection and has to be set on each open that wants it.
sqlite3* sqlite_open_wal(const std::string& file) {
    sqlite3* db = nullptr;
    sqlite_check(sqlite3_open(file.c_str(), &db), db, "open");
    sqlite_check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db, "journal mode");
    sqlite_check(sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), db, "synchronous");
    return db;
}

// The path must be new for each call, as the database is created there. The clock stops before
// reset() drops the handle, so that release is not in the result.
double ours_create_seconds(const std::string& path) {
    const auto start = Clock::now();
    auto db = KitDatabase::create(path, five_column_schema());
    require_kit(db, "create");
    const double seconds = seconds_since(start);
    db->reset();
    return seconds;
}

// Here the close is inside the timed stretch; closing the last connection to a WAL database also
// checkpoints it.
double sqlite_create_seconds(const std::string& file) {
    const auto start = Clock::now();
    sqlite3* db = sqlite_open_wal(file);
    sqlite_check(sqlite3_exec(db, kSqliteTable, nullptr, nullptr, nullptr), db, "create");
    sqlite3_close(db);
    return seconds_since(start);
}

// The values follow from the id alone, by the same formulas load binds for SQLite: row 3 is
// "name-3", n 21, score 1.5 and "note".
json::JsonObject kit_row(int64_t id) {
    json::JsonObject row;
    row.insert("id", json::JsonValue(id));
    row.insert("name", json::JsonValue(bench::row_name(id)));
    row.insert("n", json::JsonValue(id * 7));
    row.insert("score", json::JsonValue(static_cast<double>(id) * 0.5));
    row.insert("note", json::JsonValue(std::string("note")));
    return row;
}

// Both databases of `rows` rows, closed.
void load(const std::string& ours, const std::string& lite, int64_t rows) {
    {
        // The block ends the lifetimes of the transaction and then the database, in reverse order
        // of declaration, so our side is let go before SQLite is loaded and before a caller opens
        // the path again.
        auto db = KitDatabase::create(ours, five_column_schema());
        require_kit(db, "create");
        // All rows go into one transaction and one commit, as they do between BEGIN and COMMIT on
        // the SQLite side.
        KitTransaction txn = (*db)->begin();
        for (int64_t id = 1; id <= rows; ++id) require_kit(txn.stage_insert_row("t", kit_row(id)), "insert");
        require_kit(std::move(txn).commit(), "commit");
    }
    sqlite3* db = sqlite_open_wal(lite);
    sqlite_check(sqlite3_exec(db, kSqliteTable, nullptr, nullptr, nullptr), db, "create");
    sqlite_check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* insert = sqlite_prepare(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)");
    for (int64_t id = 1; id <= rows; ++id) {
        const std::string name = bench::row_name(id);
        sqlite3_bind_int64(insert, 1, id);
        // SQLITE_TRANSIENT makes SQLite copy the text, since name dies at the end of each turn;
        // the literal "note" below lives for the whole program and can be bound as SQLITE_STATIC.
        sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 3, id * 7);
        sqlite3_bind_double(insert, 4, static_cast<double>(id) * 0.5);
        sqlite3_bind_text(insert, 5, "note", 4, SQLITE_STATIC);
        sqlite_check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    // sqlite3_close refuses with SQLITE_BUSY while a statement is still unfinalized, so the insert
    // has to go first.
    sqlite3_finalize(insert);
    sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

// Times open, begin, one read by key and the rollback. The key must exist, since a missing row
// throws instead of yielding a time for an empty lookup.
double ours_open_read_seconds(const std::string& path, int64_t key) {
    const auto start = Clock::now();
    auto db = KitDatabase::open(path);
    require_kit(db, "open");
    {
        // The inner block destroys the row and the transaction before the clock is read and before
        // the database they came from is released.
        KitTransaction txn = (*db)->begin();
        auto row = txn.get_by_pk("t", json::JsonValue(key));
        require_kit(row, "get_by_pk");
        if (!*row) throw std::runtime_error("open: the row was not found");
        std::move(txn).rollback();
    }
    const double seconds = seconds_since(start);
    db->reset();
    return seconds;
}

double sqlite_open_read_seconds(const std::string& file, int64_t key) {
    const auto start = Clock::now();
    sqlite3* db = nullptr;
    sqlite_check(sqlite3_open(file.c_str(), &db), db, "open");
    sqlite3_stmt* point = sqlite_prepare(db, "SELECT id, name, n, score, note FROM t WHERE id = ?1");
    sqlite3_bind_int64(point, 1, key);
    if (sqlite3_step(point) != SQLITE_ROW) throw std::runtime_error("sqlite open: the row was not found");
    benchmark::DoNotOptimize(sqlite3_column_int64(point, 2));
    sqlite3_finalize(point);
    const double seconds = seconds_since(start);
    sqlite3_close(db);
    return seconds;
}

// This program started again with the probe "kind:key:path" in its
// environment: the seconds the probe printed.
double fresh_process_seconds(const std::string& kind, const std::string& path, int64_t key) {
    // For key 501 the entry reads RERAZUDER_KIT_OPEN_PROBE=ours:501:/path. The path stands last so
    // that a colon inside it does no harm to the parsing.
    const std::string probe = std::string(kProbeVariable) + "=" + kind + ":" + std::to_string(key) + ":" + path;
    std::vector<std::string> kept;
    for (char** entry = environ; *entry != nullptr; ++entry) kept.emplace_back(*entry);
    kept.push_back(probe);
    std::vector<char*> env;
    // The pointers are taken only after the last string is in kept; a later push_back could
    // reallocate the vector and leave them dangling. kept must also outlive the spawn.
    for (std::string& entry : kept) env.push_back(entry.data());
    env.push_back(nullptr);
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, so whatever the probe prints
    // arrives here.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to be closed before reading, or read would never
    // report end of file and the loop below would hang.
    close(pipe_ends[1]);
    if (spawned != 0) {
        close(pipe_ends[0]);
        throw std::runtime_error("posix_spawn failed");
    }
    std::string out;
    char buffer[256];
    // Drains the pipe until end of file before waiting, so the child can't block on a full pipe
    // while the parent waits for its exit.
    for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(got));
    close(pipe_ends[0]);
    int status = 0;
    // After a failure the output holds the probe's error message instead of a number, so it goes
    // into the exception.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the probe process failed: " + out);
    }
    return std::strtod(out.c_str(), nullptr);
}

// Takes seconds and prints milliseconds: 0.002 for ours and 0.003 for SQLite show as 2.000 ms,
// 3.000 ms and a ratio of 1.500.
void report(const char* what, double ours, double sqlite) {
    std::printf("%-44s ours %9.3f ms  sqlite %8.3f ms  ours/sqlite (speed) %6.3f\n", what, ours * 1e3, sqlite * 1e3,
                sqlite / ours);
}

void BM_KitCreateOpenVersusSqlite(benchmark::State& state) {
    for (auto _ : state) {
        core::bench::ScratchDirectory dir;
        const uint64_t count = rounds();
        std::vector<double> ours, lite;
        for (uint64_t i = 0; i < count; ++i) {
            ours.push_back(ours_create_seconds((dir.path() / ("ours-" + std::to_string(i))).string()));
            lite.push_back(sqlite_create_seconds((dir.path() / ("lite-" + std::to_string(i) + ".db")).string()));
        }
        report("create a database with one table", median(ours), median(lite));
        state.counters["create_speed_ratio"] = median(lite) / median(ours);

        const auto rows = static_cast<int64_t>(from_environment("RERAZUDER_KIT_OPEN_ROWS", 1000));
        const std::string ours_path = (dir.path() / "loaded").string();
        const std::string lite_path = (dir.path() / "loaded.db").string();
        load(ours_path, lite_path, rows);
        // A key in the middle that exists for any count from 1 up: 1000 rows give 501, and 1 row
        // gives 1.
        const int64_t key = rows / 2 + 1;
        ours.clear();
        lite.clear();
        for (uint64_t i = 0; i < count; ++i) {
            ours.push_back(ours_open_read_seconds(ours_path, key));
            lite.push_back(sqlite_open_read_seconds(lite_path, key));
        }
        report("open + first point read, in process", median(ours), median(lite));
        state.counters["open_speed_ratio"] = median(lite) / median(ours);
        ours.clear();
        lite.clear();
        for (uint64_t i = 0; i < count; ++i) {
            ours.push_back(fresh_process_seconds("ours", ours_path, key));
            lite.push_back(fresh_process_seconds("sqlite", lite_path, key));
        }
        report("open + first point read, fresh process", median(ours), median(lite));
        state.counters["fresh_open_speed_ratio"] = median(lite) / median(ours);
    }
}
// One iteration is enough, because the rounds are repeated inside the loop body.
BENCHMARK(BM_KitCreateOpenVersusSqlite)->Unit(benchmark::kSecond)->Iterations(1);

// Only our creations, for a profile with a filter.
void BM_KitCreateOnly(benchmark::State& state) {
    core::bench::ScratchDirectory dir;
    uint64_t i = 0;
    for (auto _ : state) {
        // The counter gives each iteration a path of its own. Manual time reports only the seconds
        // the helper measured, leaving out the release of the database.
        state.SetIterationTime(ours_create_seconds((dir.path() / ("c-" + std::to_string(i++))).string()));
    }
}
BENCHMARK(BM_KitCreateOnly)->UseManualTime()->Unit(benchmark::kMillisecond);

// Only our opens to a first read, for a profile with a filter.
void BM_KitOpenReadOnly(benchmark::State& state) {
    core::bench::ScratchDirectory dir;
    const std::string ours_path = (dir.path() / "loaded").string();
    // load fills both engines, so a SQLite file is made here too, though only ours is opened. The
    // count is fixed at 1000, whatever the environment says, and 501 is its middle key.
    load(ours_path, (dir.path() / "loaded.db").string(), 1000);
    for (auto _ : state) state.SetIterationTime(ours_open_read_seconds(ours_path, 501));
}
BENCHMARK(BM_KitOpenReadOnly)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// A probe process's whole work (the program's main hands it the probe
// "kind:key:path"): one open and first read, its seconds printed.
int run_open_probe(const char* probe) {
    // "ours:501:/tmp/x" has its colons at 4 and 8, which gives kind "ours", key 501 and the path
    // from position 9 on.
    const std::string text = probe;
    const size_t first = text.find(':');
    const size_t second = text.find(':', first + 1);
    // With no colon at all, first + 1 wraps to 0 and the second search finds nothing either, so
    // both cases end here. The parent treats a nonzero exit status as a failed probe.
    if (first == std::string::npos || second == std::string::npos) return 2;
    try {
        const std::string kind = text.substr(0, first);
        const int64_t key = std::strtoll(text.substr(first + 1, second - first - 1).c_str(), nullptr, 10);
        const std::string path = text.substr(second + 1);
        // Any kind other than "ours" is taken as SQLite.
        const double seconds = kind == "ours" ? ours_open_read_seconds(path, key) : sqlite_open_read_seconds(path, key);
        std::printf("%.9f\n", seconds);
        return 0;
    } catch (const std::exception& error) {
        std::printf("%s\n", error.what());
        return 1;
    }
}

}  // namespace rerazuder::kit
