// Durable commits against SQLite (WAL mode, synchronous=FULL), in the same
// run and in rounds that take turns: single-row commits from one writer
// (into an empty table and into one of 1M rows),
// single-row commits from 8 writer threads (all on one table, and each on a
// table of its own), and 1 million rows inserted in one transaction. The
// engine side is a database created on disk written the way every engine
// write goes: a transaction begun, its rows staged by the transaction API's
// insert and committed through the transaction pipeline. Also the single
// writer's commits per second over those of a plain loop of 4 KiB appends
// each followed by fdatasync, on the same disk: what one commit costs in
// flushes. Prints the ratios (ours / SQLite, higher is better) with their
// targets.

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine_versus_sqlite.h"

#include "core/src/commit/commit_pipeline.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/commit/upserts.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/open/database_assembly.h"
#include "core/src/open/open_front_ends.h"

namespace rerazuder::core {
namespace {

using namespace bench;

// RERAZUDER_COMMIT_BENCH_COMMITS overrides it (longer runs for profiling).
constexpr uint64_t kSingleWriterCommits = 300;
constexpr int kWriters = 8;
constexpr uint64_t kCommitsPerWriter = 100;
constexpr uint64_t kBulkRows = 1'000'000;
// Each commit workload runs in this many rounds, the sides taking turns.
constexpr uint64_t kRounds = 5;

constexpr double kSingleWriterTarget = 0.5;
constexpr double kEightWritersTarget = 2.0;

std::string table_name(int writer) { return "t" + std::to_string(writer); }

// A load's line: rows per second of both sides, the ratio, and our time per
// row split into staging and commit.
void print_load_line(const char* label, uint64_t rows, double staging_s, double commit_s, double sqlite_s) {
    const double n = static_cast<double>(rows);
    const double ours_s = staging_s + commit_s;
    std::printf("%-28s %8llu rows  ours %10.0f rows/s  sqlite %10.0f rows/s  ratio %.3fx  (ours %.2f us/row: "
                "staging %.2f, commit %.2f; sqlite %.2f us/row)\n",
                label, static_cast<unsigned long long>(rows), n / ours_s, n / sqlite_s, sqlite_s / ours_s,
                1e6 * ours_s / n, 1e6 * staging_s / n, 1e6 * commit_s / n, 1e6 * sqlite_s / n);
}

std::vector<Cell> bench_cells(uint64_t key) {
    return {Cell{kKeyColumn, Value::int64(static_cast<int64_t>(key))},
            Cell{kValueColumn, Value::int64(static_cast<int64_t>(key * 7 + 3))}};
}

// Seconds spent staging a transaction's rows and committing it.
struct TransactionSeconds {
    double staging = 0;
    double commit = 0;
};

// A database created under `dir` with `tables` tables "t0", "t1", ...;
// closed when it goes.
class EngineDatabase {
public:
    EngineDatabase(const std::filesystem::path& dir, int tables) {
        auto created = create_database_at((dir / "engine").string(), RootAccess{});
        require(created, "create database");
        database_ = std::move(*created);
        for (int t = 0; t < tables; ++t) {
            require(create_table(*database_, table_name(t), LiveTable{}, two_int64_schema(false)), "create table");
        }
    }
    ~EngineDatabase() { (void)close_database(database_); }
    EngineDatabase(const EngineDatabase&) = delete;
    EngineDatabase& operator=(const EngineDatabase&) = delete;

    // Log syncs run so far: commits over syncs is the group size.
    uint64_t syncs_run() const { return database_->core().sync()->syncs_run(); }

    // Inserts `rows` rows with keys from `first_key` on into the table in
    // one transaction.
    TransactionSeconds insert_rows(const std::string& table, uint64_t first_key, uint64_t rows) const {
        const auto start = Clock::now();
        CoreTransaction txn = begin_default_transaction(database_);
        txn.writes.reserve(rows);
        for (uint64_t key = first_key; key < first_key + rows; ++key) {
            require(stage_insert(txn, table, bench_cells(key)), "stage insert");
        }
        const auto staged = Clock::now();
        require(commit_transaction(txn), "commit");
        return {std::chrono::duration<double>(staged - start).count(), seconds_since(staged)};
    }

private:
    std::shared_ptr<Database> database_;
};

// Single-row commits, one after the other on each of `writers` threads,
// writer w on table w % `tables`; keys go on from round to round and do not
// repeat between writers. With `preloaded` rows, table "t0" first holds
// that many rows (keys 1 to `preloaded`, one transaction).
class EngineCommits {
public:
    EngineCommits(const std::filesystem::path& dir, int writers, int tables, uint64_t preloaded = 0)
        : database_(dir, tables), writers_(writers), tables_(tables), next_key_(preloaded + 1) {
        if (preloaded > 0) (void)database_.insert_rows(table_name(0), 1, preloaded);
    }

    // Seconds taken by `commits_per_writer` commits from every writer at once.
    double run(uint64_t commits_per_writer) {
        const uint64_t first = next_key_;
        next_key_ += commits_per_writer * static_cast<uint64_t>(writers_);
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int w = 0; w < writers_; ++w) {
            threads.emplace_back([&, w] {
                const std::string table = table_name(w % tables_);
                const uint64_t from = first + static_cast<uint64_t>(w) * commits_per_writer;
                for (uint64_t key = from; key < from + commits_per_writer; ++key) database_.insert_rows(table, key, 1);
            });
        }
        for (std::thread& thread : threads) thread.join();
        return seconds_since(start);
    }
    uint64_t syncs_run() const { return database_.syncs_run(); }

private:
    EngineDatabase database_;
    int writers_;
    int tables_;
    uint64_t next_key_;
};

TransactionSeconds engine_bulk_seconds(const std::filesystem::path& dir) {
    EngineDatabase database(dir, 1);
    return database.insert_rows(table_name(0), 1, kBulkRows);
}

// One connection in WAL mode with every commit flushed.
sqlite3* open_sqlite(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    sqlite_check(sqlite3_open(file.string().c_str(), &db), db, "open");
    sqlite_check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db, "journal mode");
    sqlite_check(sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), db, "synchronous");
    sqlite_check(sqlite3_busy_timeout(db, 60'000), db, "busy timeout");
    return db;
}

// The same as EngineCommits: each writer a connection of its own on one
// database file, writer w inserting into table w % `tables`, each row its
// own commit; `preloaded` rows in "t0" first, as there.
class SqliteCommits {
public:
    SqliteCommits(const std::filesystem::path& dir, int writers, int tables, uint64_t preloaded = 0)
        : tables_(tables), next_key_(preloaded + 1) {
        const std::filesystem::path file = dir / "commits.sqlite";
        for (int w = 0; w < writers; ++w) connections_.push_back(open_sqlite(file));
        for (int t = 0; t < tables; ++t) {
            const std::string create = "CREATE TABLE " + table_name(t) + " (k INTEGER PRIMARY KEY, v INTEGER)";
            sqlite_check(sqlite3_exec(connections_[0], create.c_str(), nullptr, nullptr, nullptr), connections_[0],
                         "create");
        }
        if (preloaded > 0) insert_rows(connections_[0], table_name(0), 1, preloaded);
    }
    ~SqliteCommits() {
        for (sqlite3* db : connections_) sqlite3_close(db);
    }
    SqliteCommits(const SqliteCommits&) = delete;
    SqliteCommits& operator=(const SqliteCommits&) = delete;

    double run(uint64_t commits_per_writer) {
        const uint64_t first = next_key_;
        next_key_ += commits_per_writer * connections_.size();
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (size_t w = 0; w < connections_.size(); ++w) {
            threads.emplace_back([&, w] {
                sqlite3* db = connections_[w];
                const std::string sql =
                    "INSERT INTO " + table_name(static_cast<int>(w) % tables_) + " (k, v) VALUES (?1, ?2)";
                sqlite3_stmt* insert = sqlite_prepare(db, sql.c_str());
                const uint64_t from = first + w * commits_per_writer;
                for (uint64_t id = from; id < from + commits_per_writer; ++id) {
                    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(id));
                    sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(id * 7 + 3));
                    sqlite_check(sqlite3_step(insert), db, "insert");
                    sqlite3_reset(insert);
                }
                sqlite3_finalize(insert);
            });
        }
        for (std::thread& thread : threads) thread.join();
        return seconds_since(start);
    }

private:
    // Rows `first` to `last` into `table` in one transaction.
    static void insert_rows(sqlite3* db, const std::string& table, uint64_t first, uint64_t last) {
        sqlite_check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
        const std::string sql = "INSERT INTO " + table + " (k, v) VALUES (?1, ?2)";
        sqlite3_stmt* insert = sqlite_prepare(db, sql.c_str());
        for (uint64_t id = first; id <= last; ++id) {
            sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(id));
            sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(id * 7 + 3));
            sqlite_check(sqlite3_step(insert), db, "insert");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    }

    std::vector<sqlite3*> connections_;
    int tables_;
    uint64_t next_key_;
};

double sqlite_bulk_rows_per_s(const std::filesystem::path& dir) {
    sqlite3* db = open_sqlite(dir / "bulk.sqlite");
    sqlite_check(sqlite3_exec(db, "CREATE TABLE t (k INTEGER PRIMARY KEY, v INTEGER)", nullptr, nullptr, nullptr), db,
                 "create");
    const auto start = Clock::now();
    sqlite_check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* insert = sqlite_prepare(db, "INSERT INTO t (k, v) VALUES (?1, ?2)");
    for (uint64_t id = 1; id <= kBulkRows; ++id) {
        sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(id));
        sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(id * 7 + 3));
        sqlite_check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    const double per_s = static_cast<double>(kBulkRows) / seconds_since(start);
    sqlite3_close(db);
    return per_s;
}

// Seconds taken by `rounds` rounds of: append 4 KiB to the file, fdatasync it.
double flush_loop_seconds(int fd, uint64_t rounds) {
    const std::vector<char> block(4096, 'x');
    const auto start = Clock::now();
    for (uint64_t i = 0; i < rounds; ++i) {
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()) || ::fdatasync(fd) != 0) {
            throw std::runtime_error("flush loop write or fdatasync failed");
        }
    }
    return seconds_since(start);
}

// Commits per second of each side, the engine's commits per log sync and,
// for a single writer, the flush loop's rounds per second (as many rounds as
// commits), over rounds that take turns, so that a disk whose speed drifts
// meanwhile weighs on every side alike.
struct CommitRates {
    double ours = 0;
    double sqlite = 0;
    double ours_per_sync = 0;
    double flush_loop = 0;
};

CommitRates measure_commits(int writers, int tables, uint64_t commits_per_writer, uint64_t preloaded = 0) {
    ScratchDirectory dir;
    EngineCommits engine(dir.path(), writers, tables, preloaded);
    SqliteCommits sqlite(dir.path(), writers, tables, preloaded);
    const std::string loop_path = (dir.path() / "flush-loop").string();
    const int loop_fd = ::open(loop_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (loop_fd < 0) throw std::runtime_error("open flush-loop file failed");
    const uint64_t per_round = commits_per_writer / kRounds;
    const uint64_t syncs_before = engine.syncs_run();
    double ours_s = 0, sqlite_s = 0, loop_s = 0;
    for (uint64_t round = 0; round < kRounds; ++round) {
        ours_s += engine.run(per_round);
        sqlite_s += sqlite.run(per_round);
        if (writers == 1) loop_s += flush_loop_seconds(loop_fd, per_round);
    }
    ::close(loop_fd);
    const auto commits = static_cast<double>(static_cast<uint64_t>(writers) * per_round * kRounds);
    CommitRates rates;
    rates.ours = commits / ours_s;
    rates.sqlite = commits / sqlite_s;
    rates.ours_per_sync = commits / static_cast<double>(engine.syncs_run() - syncs_before);
    if (writers == 1) rates.flush_loop = static_cast<double>(per_round * kRounds) / loop_s;
    return rates;
}

void report(const char* what, double ours, double sqlite, const char* unit, double target) {
    const double ratio = ours / sqlite;
    std::printf("%-28s ours %10.0f %s  sqlite %10.0f %s  ratio %.2fx", what, ours, unit, sqlite, unit, ratio);
    if (target > 0) std::printf("  (target >= %.1fx: %s)", target, ratio >= target ? "met" : "NOT met");
    std::printf("\n");
}

uint64_t single_writer_commits() {
    const std::vector<uint64_t> listed = sizes_from_environment("RERAZUDER_COMMIT_BENCH_COMMITS", "");
    return listed.empty() ? kSingleWriterCommits : std::max<uint64_t>(listed.front(), kRounds);
}

void BM_CommitBenchSingleWriter(benchmark::State& state) {
    CommitRates rates;
    for (auto _ : state) rates = measure_commits(1, 1, single_writer_commits());
    state.counters["ours_commits_per_s"] = rates.ours;
    state.counters["sqlite_commits_per_s"] = rates.sqlite;
    state.counters["ratio"] = rates.ours / rates.sqlite;
    state.counters["flush_loop_per_s"] = rates.flush_loop;
    state.counters["ratio_to_flush_loop"] = rates.ours / rates.flush_loop;
    report("single writer commits", rates.ours, rates.sqlite, "commits/s", kSingleWriterTarget);
    std::printf("%-28s ours %10.0f commits/s  4 KiB append+fdatasync %10.0f rounds/s  ratio %.2fx\n",
                "single writer vs flush loop", rates.ours, rates.flush_loop, rates.ours / rates.flush_loop);
}
BENCHMARK(BM_CommitBenchSingleWriter)->Unit(benchmark::kSecond)->Iterations(1);

// The same single-row commits into a table that already holds 1M rows: a
// commit's cost must not grow with the table.
void BM_CommitBenchSingleWriterLargeTable(benchmark::State& state) {
    CommitRates rates;
    for (auto _ : state) rates = measure_commits(1, 1, single_writer_commits(), kBulkRows);
    state.counters["ours_commits_per_s"] = rates.ours;
    state.counters["sqlite_commits_per_s"] = rates.sqlite;
    state.counters["ratio"] = rates.ours / rates.sqlite;
    state.counters["ratio_to_flush_loop"] = rates.ours / rates.flush_loop;
    report("single writer, 1M-row table", rates.ours, rates.sqlite, "commits/s", kSingleWriterTarget);
}
BENCHMARK(BM_CommitBenchSingleWriterLargeTable)->Unit(benchmark::kSecond)->Iterations(1);

void report_eight_writers(benchmark::State& state, const char* what, const CommitRates& rates) {
    state.counters["ours_commits_per_s"] = rates.ours;
    state.counters["ours_commits_per_log_sync"] = rates.ours_per_sync;
    state.counters["sqlite_commits_per_s"] = rates.sqlite;
    state.counters["ratio"] = rates.ours / rates.sqlite;
    report(what, rates.ours, rates.sqlite, "commits/s", kEightWritersTarget);
    std::printf("%-28s %.2f commits per log sync\n", "  group size", rates.ours_per_sync);
}

void BM_CommitBenchEightWritersOneTable(benchmark::State& state) {
    CommitRates rates;
    for (auto _ : state) rates = measure_commits(kWriters, 1, kCommitsPerWriter);
    report_eight_writers(state, "8 writers, one table", rates);
}
BENCHMARK(BM_CommitBenchEightWritersOneTable)->Unit(benchmark::kSecond)->Iterations(1);

void BM_CommitBenchEightWritersEightTables(benchmark::State& state) {
    CommitRates rates;
    for (auto _ : state) rates = measure_commits(kWriters, kWriters, kCommitsPerWriter);
    report_eight_writers(state, "8 writers, 8 tables", rates);
}
BENCHMARK(BM_CommitBenchEightWritersEightTables)->Unit(benchmark::kSecond)->Iterations(1);

void BM_CommitBenchBulkInsert(benchmark::State& state) {
    TransactionSeconds ours;
    double sqlite = 0;
    for (auto _ : state) {
        ScratchDirectory dir;
        ours = engine_bulk_seconds(dir.path());
        sqlite = sqlite_bulk_rows_per_s(dir.path());
    }
    const double ours_per_s = static_cast<double>(kBulkRows) / (ours.staging + ours.commit);
    state.counters["ours_rows_per_s"] = ours_per_s;
    state.counters["ours_staging_s"] = ours.staging;
    state.counters["ours_commit_s"] = ours.commit;
    state.counters["sqlite_rows_per_s"] = sqlite;
    state.counters["ratio"] = ours_per_s / sqlite;
    report("1M rows in one transaction", ours_per_s, sqlite, "rows/s", 0);
    std::printf("%-28s staging %.2f s  commit %.2f s\n", "  ours", ours.staging, ours.commit);
}
BENCHMARK(BM_CommitBenchBulkInsert)->Unit(benchmark::kSecond)->Iterations(1);

// The four-column rows (integer primary key, text, real, integer) loaded in
// one transaction (staged a batch of rows a call), per size of
// RERAZUDER_COMMIT_LOAD_SIZES (1M by default):
// staging and commit apart, and the rise of peak resident memory of each
// side's load. No close, reopen or checkpoint is timed: this is the bulk
// commit alone, to profile.
void BM_CommitBenchFourColumnLoad(benchmark::State& state) {
    for (auto _ : state) {
        for (uint64_t rows : sizes_from_environment("RERAZUDER_COMMIT_LOAD_SIZES", "1000000")) {
            ScratchDirectory dir;
            double staging_s = 0, commit_s = 0, ours_mib = 0, staged_mib = 0;
            {
                auto created = create_database_at((dir.path() / "engine").string(), RootAccess{});
                require(created, "create database");
                std::shared_ptr<Database> database = std::move(*created);
                require(create_table(*database, "t", LiveTable{}, four_column_schema()), "create table");
                const PeakResidentRise peak;
                const auto start = Clock::now();
                CoreTransaction txn = begin_default_transaction(database);
                txn.writes.reserve(rows);
                stage_row_batches(txn, 1, rows);
                const auto staged = Clock::now();
                staged_mib = peak.mib();
                require(commit_transaction(txn), "commit");
                commit_s = seconds_since(staged);
                staging_s = std::chrono::duration<double>(staged - start).count();
                ours_mib = peak.mib();
                require(close_database(database), "close");
            }
            double sqlite_s = 0, sqlite_mib = 0;
            {
                sqlite3* db = open_sqlite(dir.path() / "load.sqlite");
                sqlite_check(sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, t TEXT, r REAL, i INTEGER)",
                                          nullptr, nullptr, nullptr),
                             db, "create");
                const PeakResidentRise peak;
                const auto start = Clock::now();
                sqlite_check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
                sqlite3_stmt* insert = sqlite_prepare(db, "INSERT INTO t (id, t, r, i) VALUES (?1, ?2, ?3, ?4)");
                for (uint64_t key = 1; key <= rows; ++key) sqlite_insert_row(db, insert, key);
                sqlite3_finalize(insert);
                sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
                sqlite_s = seconds_since(start);
                sqlite_mib = peak.mib();
                sqlite3_close(db);
            }
            const double n = static_cast<double>(rows);
            const double ours_s = staging_s + commit_s;
            print_load_line("four-column load", rows, staging_s, commit_s, sqlite_s);
            std::printf("%-28s %8llu rows  ours %10.1f MiB     sqlite %10.1f MiB     (rows' own size %.1f MiB; "
                        "ours once staged %.1f MiB)\n",
                        "  peak resident rise", static_cast<unsigned long long>(rows), ours_mib, sqlite_mib,
                        n * 33.0 / (1024.0 * 1024.0), staged_mib);
            state.counters[std::to_string(rows) + "_ratio"] = sqlite_s / ours_s;
        }
    }
}
BENCHMARK(BM_CommitBenchFourColumnLoad)->Unit(benchmark::kSecond)->Iterations(1);

// The same four-column rows loaded in transactions of 10,000 (staged a
// batch a call), RERAZUDER_COMMIT_LOAD_SIZES rows (1M by default), staging
// and commits apart: the memtable road of a commit (row preparation, log
// append and sync, memtable apply, the flushes the commits make due), to
// profile. No close, reopen or checkpoint is timed.
void BM_CommitBenchManyTransactions(benchmark::State& state) {
    constexpr uint64_t kRowsPerTransaction = 10'000;
    for (auto _ : state) {
        for (uint64_t rows : sizes_from_environment("RERAZUDER_COMMIT_LOAD_SIZES", "1000000")) {
            ScratchDirectory dir;
            double staging_s = 0, commit_s = 0;
            {
                auto created = create_database_at((dir.path() / "engine").string(), RootAccess{});
                require(created, "create database");
                std::shared_ptr<Database> database = std::move(*created);
                require(create_table(*database, "t", LiveTable{}, four_column_schema()), "create table");
                for (uint64_t first = 1; first <= rows; first += kRowsPerTransaction) {
                    const uint64_t last = std::min(rows, first + kRowsPerTransaction - 1);
                    const auto start = Clock::now();
                    CoreTransaction txn = begin_default_transaction(database);
                    txn.writes.reserve(last - first + 1);
                    stage_row_batches(txn, first, last);
                    const auto staged = Clock::now();
                    require(commit_transaction(txn), "commit");
                    commit_s += seconds_since(staged);
                    staging_s += std::chrono::duration<double>(staged - start).count();
                }
                require(close_database(database), "close");
            }
            double sqlite_s = 0;
            {
                sqlite3* db = open_sqlite(dir.path() / "many.sqlite");
                sqlite_check(sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, t TEXT, r REAL, i INTEGER)",
                                          nullptr, nullptr, nullptr),
                             db, "create");
                sqlite3_stmt* insert = sqlite_prepare(db, "INSERT INTO t (id, t, r, i) VALUES (?1, ?2, ?3, ?4)");
                const auto start = Clock::now();
                for (uint64_t first = 1; first <= rows; first += kRowsPerTransaction) {
                    const uint64_t last = std::min(rows, first + kRowsPerTransaction - 1);
                    sqlite_check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
                    for (uint64_t key = first; key <= last; ++key) sqlite_insert_row(db, insert, key);
                    sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
                }
                sqlite_s = seconds_since(start);
                sqlite3_finalize(insert);
                sqlite3_close(db);
            }
            const double ours_s = staging_s + commit_s;
            print_load_line("transactions of 10,000", rows, staging_s, commit_s, sqlite_s);
            state.counters[std::to_string(rows) + "_ratio"] = sqlite_s / ours_s;
        }
    }
}
BENCHMARK(BM_CommitBenchManyTransactions)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace rerazuder::core
