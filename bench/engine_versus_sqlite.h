#pragma once

// What the benchmarks that run the table engine and SQLite side by side
// share: timing, a scratch directory, failure reporting and the two-column
// Int64 table (key column 1 "k", nullable value column 2 "v").

#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/src/error.h"
#include "core/src/schema/schema.h"

namespace rerazuder::core::bench {

inline constexpr uint16_t kKeyColumn = 1;
inline constexpr uint16_t kValueColumn = 2;

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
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

}  // namespace rerazuder::core::bench
