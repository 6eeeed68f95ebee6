#pragma once

// What the benchmarks that run the table engine and SQLite side by side
// share: timing, a scratch directory, failure reporting and the two-column
// Int64 table (key column 1 "k", nullable value column 2 "v"), the
// four-column rows loaded on both sides, the rounds timed in turns and the
// resident-memory and disk measures.

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/src/catalog/table_entry.h"
#include "core/src/commit/commit_pipeline.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/commit/upserts.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/error.h"
#include "core/src/open/open_front_ends.h"
#include "core/src/schema/schema.h"
#include "core/src/table/scan_cursors.h"
#include "platform/src/freed_memory.h"

namespace rerazuder::core::bench {

inline constexpr uint16_t kKeyColumn = 1;
inline constexpr uint16_t kValueColumn = 2;

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One column of a bench table's schema.
inline ColumnDef bench_column(uint16_t id, const char* name, TypeKind kind, uint32_t flags) {
    ColumnDef def;
    def.id = id;
    def.name = name;
    def.ty = TypeId(kind);
    def.flags.bits = flags;
    return def;
}

inline Schema two_int64_schema(bool key_is_primary) {
    Schema schema;
    schema.schema_id = 1;
    ColumnDef key;
    key.id = kKeyColumn;
    key.name = "k";
    key.ty = TypeId(TypeKind::Int64);
    if (key_is_primary) key.flags.bits = ColumnFlags::kPrimaryKey;
    ColumnDef value;
    value.id = kValueColumn;
    value.name = "v";
    value.ty = TypeId(TypeKind::Int64);
    value.flags.bits = ColumnFlags::kNullable;
    schema.columns = {key, value};
    return schema;
}

// A fresh directory under the system temporary directory, removed on exit.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "rerazuder-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

template <class T>
void require(const T& result, const char* what) {
    if (!result) {
        throw std::runtime_error(std::string(what) + ": " + std::string(error_kind_name(result.error().kind())) + ": " +
                                 result.error().message());
    }
}

inline void sqlite_check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
    }
}

inline sqlite3_stmt* sqlite_prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite_check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db, sql);
    return stmt;
}

// Prepares, steps to the end and finalizes one statement: the rows it gave.
inline std::int64_t sqlite_run_counting_rows(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = sqlite_prepare(db, sql);
    std::int64_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) ++rows;
    sqlite_check(rc, db, sql);
    sqlite3_finalize(statement);
    return rows;
}

// The four-column rows the engine benchmarks load on both sides: an integer
// primary key "id", a text "t", a real "r" and an integer "i".
inline constexpr uint16_t kIdColumn = 1;
inline constexpr uint16_t kTextColumn = 2;
inline constexpr uint16_t kRealColumn = 3;
inline constexpr uint16_t kIntColumn = 4;

inline Schema four_column_schema() {
    Schema schema;
    schema.schema_id = 1;
    const auto column = bench_column;
    schema.columns = {column(kIdColumn, "id", TypeKind::Int64, ColumnFlags::kPrimaryKey),
                      column(kTextColumn, "t", TypeKind::Bytes, ColumnFlags::kNullable),
                      column(kRealColumn, "r", TypeKind::Float64, ColumnFlags::kNullable),
                      column(kIntColumn, "i", TypeKind::Int64, ColumnFlags::kNullable)};
    return schema;
}

inline std::string text_of(uint64_t key) { return "row text " + std::to_string(key * 2654435761u % 1'000'003); }
inline double real_of(uint64_t key) { return static_cast<double>(key) * 0.25; }
inline int64_t int_of(uint64_t key) { return static_cast<int64_t>(key * 7 + 3); }

inline std::vector<Cell> row_cells(uint64_t key) {
    const std::string text = text_of(key);
    return {Cell{kIdColumn, Value::int64(static_cast<int64_t>(key))},
            Cell{kTextColumn, Value::bytes(std::vector<uint8_t>(text.begin(), text.end()))},
            Cell{kRealColumn, Value::float64(real_of(key))}, Cell{kIntColumn, Value::int64(int_of(key))}};
}

// Rows `first`..`last` of row_cells staged into table "t", this many rows a
// staging call.
inline constexpr uint64_t kRowsPerStagingCall = 1'000;
inline void stage_row_batches(CoreTransaction& txn, uint64_t first, uint64_t last) {
    for (uint64_t from = first; from <= last; from += kRowsPerStagingCall) {
        std::vector<std::vector<Cell>> batch;
        const uint64_t to = std::min(last, from + kRowsPerStagingCall - 1);
        batch.reserve(to - from + 1);
        for (uint64_t key = from; key <= to; ++key) batch.push_back(row_cells(key));
        require(stage_inserts(txn, "t", std::move(batch)), "stage inserts");
    }
}

// Binds row `key` to an INSERT INTO t (id, t, r, i) VALUES (?1, ?2, ?3, ?4)
// and steps it.
inline void sqlite_insert_row(sqlite3* db, sqlite3_stmt* insert, uint64_t key) {
    const std::string text = text_of(key);
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(key));
    sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 3, real_of(key));
    sqlite3_bind_int64(insert, 4, int_of(key));
    sqlite_check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
}

// The four-column rows are loaded in commits (SQLite transactions) of this
// many rows.
inline constexpr uint64_t kRowsPerLoadCommit = 10'000;

// A database created at `dir`/engine whose table "t" of the four-column
// schema holds rows 1..rows.
inline std::shared_ptr<Database> loaded_engine(const std::filesystem::path& dir, uint64_t rows) {
    auto created = create_database_at((dir / "engine").string(), RootAccess{});
    require(created, "create database");
    std::shared_ptr<Database> database = std::move(*created);
    require(create_table(*database, "t", LiveTable{}, four_column_schema()), "create table");
    for (uint64_t first = 1; first <= rows; first += kRowsPerLoadCommit) {
        CoreTransaction txn = begin_default_transaction(database);
        for (uint64_t key = first; key < first + kRowsPerLoadCommit && key <= rows; ++key) {
            require(stage_insert(txn, "t", row_cells(key)), "stage insert");
        }
        require(commit_transaction(txn), "commit");
    }
    return database;
}

// SQLite opened at `file` in WAL mode with synchronous=FULL, its table
// t (id INTEGER PRIMARY KEY, t TEXT, r REAL, i INTEGER) holding the same
// rows 1..rows. The caller closes it.
inline sqlite3* loaded_sqlite(const std::filesystem::path& file, uint64_t rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.string().c_str(), &db) != SQLITE_OK) {
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("open: " + message);
    }
    auto exec = [&](const char* sql) { sqlite_check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); };
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("CREATE TABLE t (id INTEGER PRIMARY KEY, t TEXT, r REAL, i INTEGER)");
    sqlite3_stmt* insert = sqlite_prepare(db, "INSERT INTO t (id, t, r, i) VALUES (?1, ?2, ?3, ?4)");
    for (uint64_t first = 1; first <= rows; first += kRowsPerLoadCommit) {
        exec("BEGIN");
        for (uint64_t key = first; key < first + kRowsPerLoadCommit && key <= rows; ++key) {
            sqlite_insert_row(db, insert, key);
        }
        exec("COMMIT");
    }
    sqlite3_finalize(insert);
    return db;
}

// Every column of the four-column row `statement` stands on, read as the
// engine side delivers them, folded into one number.
inline int64_t sqlite_row_columns(sqlite3_stmt* statement) {
    return sqlite3_column_int64(statement, 0) + sqlite3_column_bytes(statement, 1) +
           static_cast<int64_t>(sqlite3_column_double(statement, 2)) + sqlite3_column_int64(statement, 3);
}

// Steps `statement` to the end reading every column of each row, and resets
// it: the rows it gave.
inline uint64_t sqlite_drain_rows(sqlite3* db, sqlite3_stmt* statement) {
    uint64_t rows = 0;
    int64_t sum = 0;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        ++rows;
        sum += sqlite_row_columns(statement);
    }
    sqlite_check(rc, db, "step");
    sqlite3_reset(statement);
    benchmark::DoNotOptimize(sum);
    return rows;
}

// The sum of the integer column "i" of the four-column rows.
inline int64_t int_sum(const ColumnSet& columns) {
    for (const auto& [id, column] : columns) {
        if (id != kIntColumn) continue;
        int64_t sum = 0;
        for (int64_t v : std::get<NativeInt64>(column.storage()).data) sum += v;
        return sum;
    }
    return 0;
}

// A benchmark's rounds of both sides, each round a `Rates` of doubles (one
// rate per workload). The sides take turns, so that a machine whose speed
// drifts weighs on both alike; each workload is compared by its medians.
template <class Rates>
class PairedRounds {
public:
    template <class Ours, class Theirs>
    PairedRounds(int rounds, Ours&& ours, Theirs&& theirs) {
        for (int i = 0; i < rounds; ++i) {
            ours_.push_back(ours());
            sqlite_.push_back(theirs());
        }
    }

    double ours(double Rates::*workload) const { return median(ours_, workload); }
    double sqlite(double Rates::*workload) const { return median(sqlite_, workload); }
    // Ours / SQLite: higher is better.
    double ratio(double Rates::*workload) const { return ours(workload) / sqlite(workload); }

private:
    static double median(const std::vector<Rates>& rounds, double Rates::*workload) {
        std::vector<double> values;
        for (const Rates& round : rounds) values.push_back(round.*workload);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    std::vector<Rates> ours_;
    std::vector<Rates> sqlite_;
};

// A workload as a benchmark reports it: its line's label, its counter's
// name, its rate in a round and the rate's unit.
template <class Rates>
struct PairedWorkload {
    const char* what;
    const char* counter;
    double Rates::*rate;
    const char* unit;
};

// The comma-separated sizes in environment variable `name`, else `fallback`.
inline std::vector<uint64_t> sizes_from_environment(const char* name, const char* fallback) {
    std::vector<uint64_t> sizes;
    const char* listed = std::getenv(name);
    std::string text = listed != nullptr ? listed : fallback;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t comma = text.find(',', from);
        if (comma == std::string::npos) comma = text.size();
        if (comma > from) sizes.push_back(std::stoull(text.substr(from, comma - from)));
        from = comma + 1;
    }
    return sizes;
}

// Bytes of every regular file under `dir`.
inline uint64_t bytes_under(const std::filesystem::path& dir) {
    uint64_t total = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ignored)) {
        if (entry.is_regular_file(ignored)) total += entry.file_size(ignored);
    }
    return total;
}

// One field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when absent.
inline uint64_t proc_status_kib(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    uint64_t kib = 0;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            kib = std::strtoull(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kib;
}

// The rise of the process's peak resident set over what was resident when
// it was made: the peak is reset first (Linux's clear_refs), so each
// measured stretch reports its own.
class PeakResidentRise {
public:
    PeakResidentRise() {
        // Freed memory the allocator still keeps would be reused unseen.
        platform::hand_back_freed_memory();
        if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", refs);
            std::fclose(refs);
        }
        start_kib_ = proc_status_kib("VmRSS");
    }
    double mib() const {
        const uint64_t peak = proc_status_kib("VmHWM");
        return peak > start_kib_ ? static_cast<double>(peak - start_kib_) / 1024.0 : 0.0;
    }

private:
    uint64_t start_kib_ = 0;
};

}  // namespace rerazuder::core::bench
