// Loads and opens of the database against SQLite's, through each side's
// public API and on the same four-column rows in the same run, per table
// size (100k and 1M rows by default; RERAZUDER_ENGINE_LOAD_SIZES takes a
// comma-separated list, 4000000 among them takes minutes):
// - every row in one transaction: rows per second, the rise of peak resident
//   memory while loading, bytes per row on disk after the close, and the
//   reopen after that load up to the first point read by primary key;
// - the rows in transactions of 10,000: rows per second, the reopen after a
//   clean close, then the reopen after a checkpoint of the table;
// - the same load in a child process that exits without closing (a crash),
//   so the rows are only in the log: the reopen that replays it, each from a
//   fresh copy of what the crash left (a clean close checkpoints, so only a
//   crash leaves the rows to replay).
// SQLite is in WAL mode with synchronous=FULL and is read through prepared
// statements; its reopen is the same open and first read. Each workload runs
// once per size (a load of millions of rows is its own median of many
// commits); the ratios are ours / SQLite (higher is better), and the times
// per row show the growth from size to size. Each reopen is the median of
// RERAZUDER_ENGINE_LOAD_REOPENS opens (1 by default; more steadies the
// ratio on a loaded machine, and makes the opens what a profile sees).
// RERAZUDER_ENGINE_LOAD_FILE_KINDS, when set, also prints our bytes per row
// by kind of file after each load.

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/engine_versus_sqlite.h"

#include "core/src/access/table_snapshots.h"
#include "core/src/commit/commit_pipeline.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/commit/upserts.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/maintenance/maintenance_entry_points.h"
#include "core/src/open/database_assembly.h"
#include "core/src/open/open_front_ends.h"
#include "core/src/run_lookup/shard_files.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/condition_reads.h"
#include "core/src/table/conditions.h"

namespace rerazuder::core {
namespace {

using namespace bench;

constexpr uint64_t kRowsPerSmallCommit = 10'000;

// Rows `first`..`last` staged into table "t" (a batch of rows a staging
// call) and committed as one transaction.
void engine_commit_rows(const std::shared_ptr<Database>& database, uint64_t first, uint64_t last) {
    CoreTransaction txn = begin_default_transaction(database);
    txn.writes.reserve(last - first + 1);
    stage_row_batches(txn, first, last);
    require(commit_transaction(txn), "commit");
}

std::shared_ptr<Database> engine_create(const std::filesystem::path& root) {
    auto created = create_database_at(root.string(), RootAccess{});
    require(created, "create database");
    require(create_table(**created, "t", LiveTable{}, four_column_schema()), "create table");
    return std::move(*created);
}

void engine_close(std::shared_ptr<Database>& database) { require(close_database(database), "close"); }

uint64_t reopens_from_environment() {
    const char* listed = std::getenv("RERAZUDER_ENGINE_LOAD_REOPENS");
    const uint64_t count = listed != nullptr ? std::strtoull(listed, nullptr, 10) : 1;
    return std::max<uint64_t>(count, 1);
}

// The median of `open_seconds` run the configured number of times.
template <class OpenSeconds>
double median_reopen_seconds(OpenSeconds&& open_seconds) {
    std::vector<double> times;
    for (uint64_t i = reopens_from_environment(); i > 0; --i) times.push_back(open_seconds());
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Seconds from the open to the end of the first point read by primary key;
// `open_seconds`, when given, takes the part of them the open took.
double engine_reopen_seconds(const std::filesystem::path& root, uint64_t key, double* open_seconds = nullptr) {
    const auto start = Clock::now();
    auto opened = open_database_at(root.string(), RootAccess{});
    require(opened, "open database");
    if (open_seconds != nullptr) *open_seconds = seconds_since(start);
    std::shared_ptr<Database> database = std::move(*opened);
    auto cursor = open_table_snapshot(*database, "t", std::nullopt, ReadTarget::current());
    require(cursor, "snapshot");
    const std::vector<QueryCondition> conditions{
        QueryCondition{QueryCondition::Pk{value_key_bytes(Value::int64(static_cast<int64_t>(key)))}}};
    auto read = open_cursor(cursor->table(), *table_condition_resolver(), conditions, std::nullopt,
                            cursor->read_point());
    require(read, "point read");
    if (!*read || (*read)->empty() || (*read)->front().second.rows() != 1) {
        throw std::runtime_error("engine reopen missed the row");
    }
    const double seconds = seconds_since(start);
    engine_close(database);
    return seconds;
}

sqlite3* sqlite_open(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    sqlite_check(sqlite3_open(file.string().c_str(), &db), db, "open");
    sqlite_check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db, "journal mode");
    sqlite_check(sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), db, "synchronous");
    return db;
}

void sqlite_commit_rows(sqlite3* db, uint64_t first, uint64_t last) {
    sqlite_check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* insert = sqlite_prepare(db, "INSERT INTO t (id, t, r, i) VALUES (?1, ?2, ?3, ?4)");
    for (uint64_t key = first; key <= last; ++key) sqlite_insert_row(db, insert, key);
    sqlite3_finalize(insert);
    sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
}

sqlite3* sqlite_create(const std::filesystem::path& file) {
    sqlite3* db = sqlite_open(file);
    sqlite_check(sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, t TEXT, r REAL, i INTEGER)", nullptr,
                              nullptr, nullptr),
                 db, "create");
    return db;
}

double sqlite_reopen_seconds(const std::filesystem::path& file, uint64_t key) {
    const auto start = Clock::now();
    sqlite3* db = sqlite_open(file);
    sqlite3_stmt* point = sqlite_prepare(db, "SELECT id, t, r, i FROM t WHERE id = ?1");
    sqlite3_bind_int64(point, 1, static_cast<sqlite3_int64>(key));
    if (sqlite3_step(point) != SQLITE_ROW) throw std::runtime_error("sqlite reopen missed the row");
    benchmark::DoNotOptimize(sqlite3_column_int64(point, 3));
    const double seconds = seconds_since(start);
    sqlite3_finalize(point);
    sqlite3_close(db);
    return seconds;
}

// Runs `load` in a child process that then exits without closing anything,
// as a crash would leave its files.
template <class Load>
void load_then_crash(Load&& load) {
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        int code = 0;
        try {
            load();
        } catch (...) {
            code = 1;
        }
        _exit(code);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the crashing load failed");
    }
}

// The median reopen of copies of `crashed`: every open replays what the
// crash left, never what an earlier open already checkpointed.
template <class Reopen>
double median_crash_reopen_seconds(const std::filesystem::path& crashed, Reopen&& reopen) {
    return median_reopen_seconds([&] {
        const std::filesystem::path copy = crashed.parent_path() / (crashed.filename().string() + "-copy");
        std::filesystem::remove_all(copy);
        std::filesystem::copy(crashed, copy, std::filesystem::copy_options::recursive);
        const double seconds = reopen(copy);
        std::filesystem::remove_all(copy);
        return seconds;
    });
}

// What one side's loads and opens measured.
struct LoadOpen {
    double one_transaction_rows_per_s = 0;
    double one_transaction_peak_mib = 0;
    double bytes_per_row = 0;
    double reopen_after_load_s = 0;
    double many_transactions_rows_per_s = 0;
    double reopen_after_close_s = 0;
    double reopen_after_checkpoint_s = 0;
    double reopen_log_only_s = 0;
};

// With RERAZUDER_ENGINE_LOAD_FILE_KINDS set, the bytes per row under `root`
// by kind of file, so that a change in the bytes on disk can be told apart
// by where it lies.
void report_file_kinds_when_asked(const char* what, const std::filesystem::path& root, uint64_t rows) {
    if (std::getenv("RERAZUDER_ENGINE_LOAD_FILE_KINDS") == nullptr) return;
    const auto kind_of = [&](const std::filesystem::path& file) -> std::size_t {
        const std::string parent = file.parent_path().filename().string();
        const std::string name = file.filename().string();
        if (parent == "_wal") return 0;
        if (parent == "_runs") return is_lookup_shard_file_name(name) ? 2 : 1;
        if (parent == "_idx") return 3;
        if (name == "_mf") return 4;
        return 5;
    };
    constexpr std::array<const char*, 6> kKinds = {"log", "runs", "run-lookup shards", "global index", "manifests",
                                                   "other"};
    std::array<uint64_t, kKinds.size()> bytes{};
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ignored)) {
        if (entry.is_regular_file(ignored)) bytes[kind_of(entry.path())] += entry.file_size(ignored);
    }
    std::printf("  %s, bytes per row by file kind:", what);
    for (std::size_t kind = 0; kind < kKinds.size(); ++kind) {
        std::printf("  %s %.1f", kKinds[kind], static_cast<double>(bytes[kind]) / static_cast<double>(rows));
    }
    std::printf("\n");
}

LoadOpen measure_engine(const std::filesystem::path& dir, uint64_t rows) {
    LoadOpen out;
    const uint64_t probe = rows / 2 + 1;
    {
        const std::filesystem::path root = dir / "engine-one";
        std::shared_ptr<Database> database = engine_create(root);
        const PeakResidentRise peak;
        const auto start = Clock::now();
        engine_commit_rows(database, 1, rows);
        out.one_transaction_rows_per_s = static_cast<double>(rows) / seconds_since(start);
        out.one_transaction_peak_mib = peak.mib();
        engine_close(database);
        out.bytes_per_row = static_cast<double>(bytes_under(root)) / static_cast<double>(rows);
        report_file_kinds_when_asked("one transaction", root, rows);
        out.reopen_after_load_s = median_reopen_seconds([&] { return engine_reopen_seconds(root, probe); });
        std::filesystem::remove_all(root);
    }
    {
        const std::filesystem::path root = dir / "engine-many";
        std::shared_ptr<Database> database = engine_create(root);
        const auto start = Clock::now();
        for (uint64_t first = 1; first <= rows; first += kRowsPerSmallCommit) {
            engine_commit_rows(database, first, std::min(rows, first + kRowsPerSmallCommit - 1));
        }
        out.many_transactions_rows_per_s = static_cast<double>(rows) / seconds_since(start);
        engine_close(database);
        report_file_kinds_when_asked("transactions of 10,000", root, rows);
        out.reopen_after_close_s = median_reopen_seconds([&] { return engine_reopen_seconds(root, probe); });
        auto opened = open_database_at(root.string(), RootAccess{});
        require(opened, "open database");
        require(checkpoint_table(**opened, "t"), "checkpoint");
        engine_close(*opened);
        report_file_kinds_when_asked("transactions of 10,000, checkpointed", root, rows);
        out.reopen_after_checkpoint_s = median_reopen_seconds([&] { return engine_reopen_seconds(root, probe); });
        std::filesystem::remove_all(root);
    }
    {
        const std::filesystem::path root = dir / "engine-crashed";
        load_then_crash([&] {
            std::shared_ptr<Database> database = engine_create(root);
            for (uint64_t first = 1; first <= rows; first += kRowsPerSmallCommit) {
                engine_commit_rows(database, first, std::min(rows, first + kRowsPerSmallCommit - 1));
            }
        });
        out.reopen_log_only_s = median_crash_reopen_seconds(
            root, [&](const std::filesystem::path& copy) { return engine_reopen_seconds(copy, probe); });
        std::filesystem::remove_all(root);
    }
    return out;
}

LoadOpen measure_sqlite(const std::filesystem::path& dir, uint64_t rows) {
    LoadOpen out;
    const uint64_t probe = rows / 2 + 1;
    {
        const std::filesystem::path file = dir / "one.sqlite";
        sqlite3* db = sqlite_create(file);
        const PeakResidentRise peak;
        const auto start = Clock::now();
        sqlite_commit_rows(db, 1, rows);
        out.one_transaction_rows_per_s = static_cast<double>(rows) / seconds_since(start);
        out.one_transaction_peak_mib = peak.mib();
        sqlite3_close(db);
        // Only this file (its log checkpointed into it by the close) is
        // in `dir` yet.
        out.bytes_per_row = static_cast<double>(bytes_under(dir)) / static_cast<double>(rows);
        out.reopen_after_load_s = median_reopen_seconds([&] { return sqlite_reopen_seconds(file, probe); });
    }
    {
        const std::filesystem::path file = dir / "many.sqlite";
        sqlite3* db = sqlite_create(file);
        const auto start = Clock::now();
        for (uint64_t first = 1; first <= rows; first += kRowsPerSmallCommit) {
            sqlite_commit_rows(db, first, std::min(rows, first + kRowsPerSmallCommit - 1));
        }
        out.many_transactions_rows_per_s = static_cast<double>(rows) / seconds_since(start);
        sqlite3_close(db);
        // SQLite's close checkpoints its log: both reopens are the same.
        out.reopen_after_close_s = median_reopen_seconds([&] { return sqlite_reopen_seconds(file, probe); });
        out.reopen_after_checkpoint_s = out.reopen_after_close_s;
    }
    {
        // SQLite's own log and checkpoints as they come, left by the crash.
        const std::filesystem::path crashed = dir / "crashed";
        std::filesystem::create_directories(crashed);
        load_then_crash([&] {
            sqlite3* db = sqlite_create(crashed / "crashed.sqlite");
            for (uint64_t first = 1; first <= rows; first += kRowsPerSmallCommit) {
                sqlite_commit_rows(db, first, std::min(rows, first + kRowsPerSmallCommit - 1));
            }
        });
        out.reopen_log_only_s = median_crash_reopen_seconds(crashed, [&](const std::filesystem::path& copy) {
            return sqlite_reopen_seconds(copy / "crashed.sqlite", probe);
        });
        std::filesystem::remove_all(crashed);
    }
    return out;
}

// The three databases the opens above read, built once per process at
// RERAZUDER_ENGINE_OPEN_ROWS rows (1M by default) for the open-only bench
// below.
class OpenedDatabases {
public:
    static const OpenedDatabases& get() {
        static const OpenedDatabases built;
        return built;
    }
    const std::filesystem::path& root(int64_t kind) const { return roots_.at(static_cast<size_t>(kind)); }
    uint64_t probe() const { return rows_ / 2 + 1; }

private:
    OpenedDatabases() {
        const char* listed = std::getenv("RERAZUDER_ENGINE_OPEN_ROWS");
        rows_ = listed != nullptr ? std::strtoull(listed, nullptr, 10) : 1'000'000;
        roots_ = {dir_.path() / "one", dir_.path() / "many", dir_.path() / "checkpointed"};
        std::shared_ptr<Database> one = engine_create(roots_[0]);
        engine_commit_rows(one, 1, rows_);
        engine_close(one);
        for (size_t i = 1; i < roots_.size(); ++i) {
            std::shared_ptr<Database> many = engine_create(roots_[i]);
            for (uint64_t first = 1; first <= rows_; first += kRowsPerSmallCommit) {
                engine_commit_rows(many, first, std::min(rows_, first + kRowsPerSmallCommit - 1));
            }
            if (i == 2) require(checkpoint_table(*many, "t"), "checkpoint");
            engine_close(many);
        }
    }
    ScratchDirectory dir_;
    uint64_t rows_ = 0;
    std::vector<std::filesystem::path> roots_;
};

// Only the opens, each to its first point read (the close untimed), for a
// profile with a filter: 0 after the one-transaction load, 1 after a clean
// close of the load in transactions of 10,000, 2 after a checkpoint (the
// rows only in the log are BM_EngineOpenAfterCrash's). No SQLite pair: the bench above
// prints the ratios. The counter open_ms is the mean part of the time the
// open itself took, before the first read began.
void BM_EngineOpenOnly(benchmark::State& state) {
    const OpenedDatabases& databases = OpenedDatabases::get();
    const std::filesystem::path& root = databases.root(state.range(0));
    double open_total = 0;
    for (auto _ : state) {
        double open = 0;
        state.SetIterationTime(engine_reopen_seconds(root, databases.probe(), &open));
        open_total += open;
    }
    state.counters["open_ms"] = 1e3 * open_total / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_EngineOpenOnly)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// Only our reopens after a crash (the copy untimed), for a profile with a
// filter: RERAZUDER_ENGINE_OPEN_ROWS rows (1M by default) in transactions
// of 10,000 by a child process that exits without closing.
void BM_EngineOpenAfterCrash(benchmark::State& state) {
    const char* listed = std::getenv("RERAZUDER_ENGINE_OPEN_ROWS");
    const uint64_t rows = listed != nullptr ? std::strtoull(listed, nullptr, 10) : 1'000'000;
    ScratchDirectory dir;
    const std::filesystem::path crashed = dir.path() / "crashed";
    load_then_crash([&] {
        std::shared_ptr<Database> database = engine_create(crashed);
        for (uint64_t first = 1; first <= rows; first += kRowsPerSmallCommit) {
            engine_commit_rows(database, first, std::min(rows, first + kRowsPerSmallCommit - 1));
        }
    });
    const std::filesystem::path copy = dir.path() / "copy";
    double open_total = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(copy);
        std::filesystem::copy(crashed, copy, std::filesystem::copy_options::recursive);
        double open = 0;
        state.SetIterationTime(engine_reopen_seconds(copy, rows / 2 + 1, &open));
        open_total += open;
    }
    state.counters["open_ms"] = 1e3 * open_total / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_EngineOpenAfterCrash)->UseManualTime()->Unit(benchmark::kMillisecond);

// Only our loads, for a profile with a filter: 0 is every row in one
// transaction, 1 the rows in transactions of 10,000; RERAZUDER_ENGINE_OPEN_ROWS
// rows (1M by default). The peak resident rise of the load is a counter. No
// SQLite pair: the bench below prints the ratios.
void BM_EngineLoadOnly(benchmark::State& state) {
    const char* listed = std::getenv("RERAZUDER_ENGINE_OPEN_ROWS");
    const uint64_t rows = listed != nullptr ? std::strtoull(listed, nullptr, 10) : 1'000'000;
    for (auto _ : state) {
        ScratchDirectory dir;
        std::shared_ptr<Database> database = engine_create(dir.path() / "load");
        const PeakResidentRise peak;
        const auto start = Clock::now();
        if (state.range(0) == 0) {
            engine_commit_rows(database, 1, rows);
        } else {
            for (uint64_t first = 1; first <= rows; first += kRowsPerSmallCommit) {
                engine_commit_rows(database, first, std::min(rows, first + kRowsPerSmallCommit - 1));
            }
        }
        state.SetIterationTime(seconds_since(start));
        state.counters["peak_mib"] = peak.mib();
        engine_close(database);
    }
}
BENCHMARK(BM_EngineLoadOnly)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A database of RERAZUDER_ENGINE_SMALL_TABLES tables (200 by default) of 100
// rows each, checkpointed by its close, and SQLite's file with the same
// tables: each open to a point read in the last table, paired in one run.
class SmallTables {
public:
    static const SmallTables& get() {
        static const SmallTables built;
        return built;
    }
    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& file() const { return file_; }
    std::string last_table() const { return "t" + std::to_string(tables_ - 1); }

private:
    static constexpr uint64_t kRows = 100;

    SmallTables() : root_(dir_.path() / "engine"), file_(dir_.path() / "small.sqlite") {
        const char* listed = std::getenv("RERAZUDER_ENGINE_SMALL_TABLES");
        tables_ = listed != nullptr ? std::max<uint64_t>(std::strtoull(listed, nullptr, 10), 1) : 200;
        auto created = create_database_at(root_.string(), RootAccess{});
        require(created, "create database");
        std::shared_ptr<Database> database = std::move(*created);
        sqlite3* db = sqlite_open(file_);
        for (uint64_t i = 0; i < tables_; ++i) {
            const std::string name = "t" + std::to_string(i);
            require(create_table(*database, name, LiveTable{}, four_column_schema()), "create table");
            CoreTransaction txn = begin_default_transaction(database);
            std::vector<std::vector<Cell>> rows;
            for (uint64_t key = 1; key <= kRows; ++key) rows.push_back(row_cells(key));
            require(stage_inserts(txn, name, std::move(rows)), "stage inserts");
            require(commit_transaction(txn), "commit");
            const std::string create = "CREATE TABLE " + name + " (id INTEGER PRIMARY KEY, t TEXT, r REAL, i INTEGER)";
            sqlite_check(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), db, "create");
            sqlite_check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
            const std::string insert = "INSERT INTO " + name + " (id, t, r, i) VALUES (?1, ?2, ?3, ?4)";
            sqlite3_stmt* statement = sqlite_prepare(db, insert.c_str());
            for (uint64_t key = 1; key <= kRows; ++key) sqlite_insert_row(db, statement, key);
            sqlite3_finalize(statement);
            sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
        }
        engine_close(database);
        sqlite3_close(db);
    }
    ScratchDirectory dir_;
    std::filesystem::path root_;
    std::filesystem::path file_;
    uint64_t tables_ = 0;
};

double engine_small_tables_open_seconds(const SmallTables& small, double& open_seconds) {
    const auto start = Clock::now();
    auto opened = open_database_at(small.root().string(), RootAccess{});
    require(opened, "open database");
    open_seconds = seconds_since(start);
    std::shared_ptr<Database> database = std::move(*opened);
    auto cursor = open_table_snapshot(*database, small.last_table(), std::nullopt, ReadTarget::current());
    require(cursor, "snapshot");
    const std::vector<QueryCondition> conditions{QueryCondition{QueryCondition::Pk{value_key_bytes(Value::int64(50))}}};
    auto read = open_cursor(cursor->table(), *table_condition_resolver(), conditions, std::nullopt,
                            cursor->read_point());
    require(read, "point read");
    if (!*read || (*read)->empty() || (*read)->front().second.rows() != 1) {
        throw std::runtime_error("engine open missed the row");
    }
    const double seconds = seconds_since(start);
    engine_close(database);
    return seconds;
}

double sqlite_small_tables_open_seconds(const SmallTables& small) {
    const auto start = Clock::now();
    sqlite3* db = sqlite_open(small.file());
    const std::string select = "SELECT id, t, r, i FROM " + small.last_table() + " WHERE id = 50";
    sqlite3_stmt* point = sqlite_prepare(db, select.c_str());
    if (sqlite3_step(point) != SQLITE_ROW) throw std::runtime_error("sqlite open missed the row");
    benchmark::DoNotOptimize(sqlite3_column_int64(point, 3));
    const double seconds = seconds_since(start);
    sqlite3_finalize(point);
    sqlite3_close(db);
    return seconds;
}

// The open of many small tables to a point read in one of them; the
// counters are ours / SQLite time (lower is better), SQLite's time, and the
// part of ours the open itself took.
void BM_EngineOpenManySmallTables(benchmark::State& state) {
    const SmallTables& small = SmallTables::get();
    double ours = 0;
    double ours_open = 0;
    double sqlite = 0;
    for (auto _ : state) {
        double open = 0;
        const double seconds = engine_small_tables_open_seconds(small, open);
        ours += seconds;
        ours_open += open;
        sqlite += sqlite_small_tables_open_seconds(small);
        state.SetIterationTime(seconds);
    }
    state.counters["ours_over_sqlite_time"] = sqlite > 0 ? ours / sqlite : 0;
    state.counters["sqlite_ms"] = 1e3 * sqlite / static_cast<double>(state.iterations());
    state.counters["open_ms"] = 1e3 * ours_open / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EngineOpenManySmallTables)->UseManualTime()->Unit(benchmark::kMillisecond);

void report_rate(const char* what, uint64_t rows, double ours, double sqlite) {
    std::printf("%-34s %8llu rows  ours %10.0f rows/s  sqlite %10.0f rows/s  ratio %.3fx  (ours %.2f us/row)\n",
                what, static_cast<unsigned long long>(rows), ours, sqlite, ours / sqlite, 1e6 / ours);
}

void report_seconds(const char* what, uint64_t rows, double ours, double sqlite) {
    std::printf("%-34s %8llu rows  ours %10.4f s       sqlite %10.4f s       ours / sqlite time %.1fx\n", what,
                static_cast<unsigned long long>(rows), ours, sqlite, ours / sqlite);
}

void BM_EngineLoadsAndOpensVersusSqlite(benchmark::State& state) {
    for (auto _ : state) {
        for (uint64_t rows : sizes_from_environment("RERAZUDER_ENGINE_LOAD_SIZES", "100000,1000000")) {
            ScratchDirectory dir;
            const LoadOpen ours = measure_engine(dir.path(), rows);
            std::filesystem::create_directories(dir.path() / "sqlite");
            const LoadOpen sqlite = measure_sqlite(dir.path() / "sqlite", rows);
            report_rate("rows in one transaction", rows, ours.one_transaction_rows_per_s,
                        sqlite.one_transaction_rows_per_s);
            std::printf("%-34s %8llu rows  ours %10.1f MiB     sqlite %10.1f MiB     (rows' own size %.1f MiB)\n",
                        "  peak resident rise", static_cast<unsigned long long>(rows), ours.one_transaction_peak_mib,
                        sqlite.one_transaction_peak_mib, static_cast<double>(rows) * 33.0 / (1024.0 * 1024.0));
            std::printf("%-34s %8llu rows  ours %10.1f B/row   sqlite %10.1f B/row\n", "  bytes on disk after close",
                        static_cast<unsigned long long>(rows), ours.bytes_per_row, sqlite.bytes_per_row);
            report_seconds("reopen after that load, 1st read", rows, ours.reopen_after_load_s,
                           sqlite.reopen_after_load_s);
            report_rate("rows in transactions of 10,000", rows, ours.many_transactions_rows_per_s,
                        sqlite.many_transactions_rows_per_s);
            report_seconds("reopen after a clean close", rows, ours.reopen_after_close_s, sqlite.reopen_after_close_s);
            report_seconds("reopen after a checkpoint", rows, ours.reopen_after_checkpoint_s,
                           sqlite.reopen_after_checkpoint_s);
            report_seconds("reopen, rows only in the log (crash)", rows, ours.reopen_log_only_s,
                           sqlite.reopen_log_only_s);
            const std::string prefix = std::to_string(rows) + "_";
            state.counters[prefix + "ratio_one_transaction"] =
                ours.one_transaction_rows_per_s / sqlite.one_transaction_rows_per_s;
            state.counters[prefix + "ratio_many_transactions"] =
                ours.many_transactions_rows_per_s / sqlite.many_transactions_rows_per_s;
        }
    }
}
BENCHMARK(BM_EngineLoadsAndOpensVersusSqlite)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace rerazuder::core
