// Durable commits against SQLite (WAL mode, synchronous=FULL), in the same
// run and in rounds that take turns: single-row commits from one writer, single-row commits from 8 writer
// threads (each on a table of its own), and 1 million rows inserted in one
// transaction. The engine side is a database created on disk whose tables
// commit through the table commit path. Also the single writer's commits per
// second over those of a plain loop of 4 KiB appends each followed by
// fdatasync, on the same disk: what one commit costs in flushes. Prints the
// ratios (ours / SQLite, higher is better) with their targets.

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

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

#include "core/src/database/table_creation.h"
#include "core/src/database/table_lookup.h"
#include "core/src/open/database_assembly.h"
#include "core/src/open/open_front_ends.h"
#include "core/src/table/staged_commit.h"

namespace rerazuder::core {
namespace {

using namespace bench;

constexpr uint64_t kSingleWriterCommits = 300;
constexpr int kWriters = 8;
constexpr uint64_t kCommitsPerWriter = 100;
constexpr uint64_t kBulkRows = 1'000'000;
// Each commit workload runs in this many rounds, the sides taking turns.
constexpr uint64_t kRounds = 5;

constexpr double kSingleWriterTarget = 0.5;
constexpr double kEightWritersTarget = 2.0;

std::string table_name(int writer) { return "t" + std::to_string(writer); }

Row bench_row(uint64_t row_id) {
    Row row;
    row.row_id = RowId{row_id};
    row.columns.emplace(kKeyColumn, Value::int64(static_cast<int64_t>(row_id)));
    row.columns.emplace(kValueColumn, Value::int64(static_cast<int64_t>(row_id * 7 + 3)));
    return row;
}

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

    TableHandle table(int t) const {
        auto handle = table_handle(*database_, table_name(t));
        require(handle, "table handle");
        return *handle;
    }

private:
    std::shared_ptr<Database> database_;
};

// Stages `rows` rows from `first_id` on the table and commits them.
void commit_rows(const TableHandle& handle, uint64_t first_id, uint64_t rows) {
    TableLockGuard guard = lock_table(handle);
    TableEngine& table = table_engine_make_mut(guard);
    table.staged_rows.reserve(rows);
    for (uint64_t id = first_id; id < first_id + rows; ++id) table.staged_rows.push_back(bench_row(id));
    require(commit_staged_writes(table), "commit");
}

// Single-row commits, one after the other on each of `writers` threads,
// each on its own table; row ids go on from round to round.
class EngineCommits {
public:
    EngineCommits(const std::filesystem::path& dir, int writers) : database_(dir, writers) {
        for (int t = 0; t < writers; ++t) tables_.push_back(database_.table(t));
    }

    // Seconds taken by `commits_per_writer` commits on every table at once.
    double run(uint64_t commits_per_writer) {
        const uint64_t first = next_id_;
        next_id_ += commits_per_writer;
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (const TableHandle& table : tables_) {
            threads.emplace_back([&, table] {
                for (uint64_t id = first; id < first + commits_per_writer; ++id) commit_rows(table, id, 1);
            });
        }
        for (std::thread& thread : threads) thread.join();
        return seconds_since(start);
    }
    uint64_t syncs_run() const { return database_.syncs_run(); }

private:
    EngineDatabase database_;
    std::vector<TableHandle> tables_;
    uint64_t next_id_ = 1;
};

double engine_bulk_rows_per_s(const std::filesystem::path& dir) {
    EngineDatabase database(dir, 1);
    const TableHandle table = database.table(0);
    const auto start = Clock::now();
    commit_rows(table, 1, kBulkRows);
    return static_cast<double>(kBulkRows) / seconds_since(start);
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
// database file, inserting into its own table, each row its own commit.
class SqliteCommits {
public:
    SqliteCommits(const std::filesystem::path& dir, int writers) {
        const std::filesystem::path file = dir / "commits.sqlite";
        for (int t = 0; t < writers; ++t) connections_.push_back(open_sqlite(file));
        for (int t = 0; t < writers; ++t) {
            const std::string create = "CREATE TABLE " + table_name(t) + " (k INTEGER PRIMARY KEY, v INTEGER)";
            sqlite_check(sqlite3_exec(connections_[0], create.c_str(), nullptr, nullptr, nullptr), connections_[0],
                         "create");
        }
    }
    ~SqliteCommits() {
        for (sqlite3* db : connections_) sqlite3_close(db);
    }
    SqliteCommits(const SqliteCommits&) = delete;
    SqliteCommits& operator=(const SqliteCommits&) = delete;

    double run(uint64_t commits_per_writer) {
        const uint64_t first = next_id_;
        next_id_ += commits_per_writer;
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (size_t t = 0; t < connections_.size(); ++t) {
            threads.emplace_back([&, t] {
                sqlite3* db = connections_[t];
                const std::string sql = "INSERT INTO " + table_name(static_cast<int>(t)) + " (k, v) VALUES (?1, ?2)";
                sqlite3_stmt* insert = sqlite_prepare(db, sql.c_str());
                for (uint64_t id = first; id < first + commits_per_writer; ++id) {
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
    std::vector<sqlite3*> connections_;
    uint64_t next_id_ = 1;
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

CommitRates measure_commits(int writers, uint64_t commits_per_writer) {
    ScratchDirectory dir;
    EngineCommits engine(dir.path(), writers);
    SqliteCommits sqlite(dir.path(), writers);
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

void BM_CommitBenchSingleWriter(benchmark::State& state) {
    CommitRates rates;
    for (auto _ : state) rates = measure_commits(1, kSingleWriterCommits);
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

void BM_CommitBenchEightWriters(benchmark::State& state) {
    CommitRates rates;
    for (auto _ : state) rates = measure_commits(kWriters, kCommitsPerWriter);
    state.counters["ours_commits_per_s"] = rates.ours;
    state.counters["ours_commits_per_log_sync"] = rates.ours_per_sync;
    state.counters["sqlite_commits_per_s"] = rates.sqlite;
    state.counters["ratio"] = rates.ours / rates.sqlite;
    report("8 writers commits", rates.ours, rates.sqlite, "commits/s", kEightWritersTarget);
    std::printf("%-28s %.2f commits per log sync\n", "8 writers group size", rates.ours_per_sync);
}
BENCHMARK(BM_CommitBenchEightWriters)->Unit(benchmark::kSecond)->Iterations(1);

void BM_CommitBenchBulkInsert(benchmark::State& state) {
    double ours = 0, sqlite = 0;
    for (auto _ : state) {
        ScratchDirectory dir;
        ours = engine_bulk_rows_per_s(dir.path());
        sqlite = sqlite_bulk_rows_per_s(dir.path());
    }
    state.counters["ours_rows_per_s"] = ours;
    state.counters["sqlite_rows_per_s"] = sqlite;
    state.counters["ratio"] = ours / sqlite;
    report("1M rows in one transaction", ours, sqlite, "rows/s", 0);
}
BENCHMARK(BM_CommitBenchBulkInsert)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace rerazuder::core
