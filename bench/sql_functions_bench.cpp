// The extended SQL functions through the SQL layer against SQLite's own
// functions of the same names on a native table holding the same rows, in
// the same run. 1,000,000 rows: k the Int64 key, v a Float64, s a text of
// 10 to 30 characters, d a small JSON object text. Each family of functions
// is one aggregate SELECT of function results; the base line is
// `SELECT sum(v), count(s), count(d)`, the same scan without functions.
//
// Printed per family: the whole statement's ratio (SQLite time / ours),
// which the engine table scan bounds (the vtab's per-cell callbacks), and
// the functions' marginal ratio ((SQLite family - SQLite base) / (ours
// family - ours base)), the cost of the calls alone. A family of another
// function issue adds its line to `families()`.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/engine_versus_sqlite.h"

#include "core/src/commit/commit_pipeline.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/open/open_front_ends.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/session/query_control.h"
#include "query/src/session/sql_session.h"
#include "query/src/sqlite/select_entry.h"

namespace rerazuder::core {
namespace {

using namespace bench;

constexpr std::int64_t kRows = 1'000'000;
constexpr std::int64_t kCommitRows = 10'000;
// Each statement runs this many times; the fastest run counts.
constexpr int kRepeats = 5;

struct Family {
    const char* name;
    // The same text runs on both sides.
    std::string sql;
};

const std::string kBase = "SELECT sum(v), count(s), count(d) FROM t";

std::vector<Family> families() {
    return {
        {"numeric_math_conditional",
         "SELECT sum(abs(v)), sum(round(v, 2)), sum(sqrt(abs(v))), sum(coalesce(v, 0)), "
         "sum(iif(k % 2 = 0, v, 0)) FROM t"},
        {"date_printf_quote",
         "SELECT count(datetime(k)), count(printf('%08.3f', v)), count(hex(s)), count(quote(s)) FROM t"},
        {"json", "SELECT count(json_extract(d, '$.a')), count(json_set(d, '$.z', 1)), sum(json_valid(d)) FROM t"},
        // SQLite has no REGEXP function of its own, so regexp() is left out
        // on both sides.
        {"text_pattern",
         "SELECT sum(length(upper(s))), sum(instr(s, 'ab')), count(substr(s, 2, 5)), count(replace(s, 'a', 'bb')), "
         "sum(iif(s LIKE '%abc%', 1, 0)) FROM t"},
    };
}

double v_of(std::int64_t k) { return static_cast<double>((k * 7919) % 200'003 - 100'000) / 7.0; }
std::string s_of(std::int64_t k) {
    const std::size_t length = 10 + static_cast<std::size_t>(k % 21);
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out.push_back(static_cast<char>('a' + (k + i * 7) % 26));
    return out;
}
std::string d_of(std::int64_t k) { return fmt::format("{{\"a\":{},\"b\":\"x{}\"}}", k % 100, k % 7); }

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

Schema function_schema() {
    Schema schema;
    schema.schema_id = 1;
    const auto column = bench_column;
    schema.columns = {column(1, "k", TypeKind::Int64, ColumnFlags::kPrimaryKey),
                      column(2, "v", TypeKind::Float64, ColumnFlags::kNullable),
                      column(3, "s", TypeKind::Bytes, ColumnFlags::kNullable),
                      column(4, "d", TypeKind::Bytes, ColumnFlags::kNullable)};
    return schema;
}

struct Seconds {
    double base = 0;
    std::vector<double> family;
};

template <class Work>
double fastest(const Work& work) {
    double best = 0;
    for (int i = 0; i < kRepeats; ++i) {
        const auto start = Clock::now();
        work();
        const double took = seconds_since(start);
        best = i == 0 ? took : std::min(best, took);
    }
    return best;
}

Seconds run_ours(const std::filesystem::path& dir, std::int64_t& checksum) {
    auto db = create_database_at((dir / "db").string(), {});
    require(db, "create database");
    auto id = create_table(**db, "t", LiveTable{}, function_schema());
    require(id, "create table");
    for (std::int64_t start = 0; start < kRows; start += kCommitRows) {
        CoreTransaction txn = begin_default_transaction(*db);
        for (std::int64_t k = start; k < std::min(kRows, start + kCommitRows); ++k) {
            txn.writes.push_back(StagedWrite{*id, staged_op::Insert{{Cell{1, Value::int64(k)},
                                                                      Cell{2, Value::float64(v_of(k))},
                                                                      Cell{3, Value::bytes(bytes_of(s_of(k)))},
                                                                      Cell{4, Value::bytes(bytes_of(d_of(k)))}}}});
        }
        require(commit_transaction(txn), "commit");
    }
    auto session = query::open_sql_session(*db);
    if (!session) throw std::runtime_error(query::to_string(session.error()));
    auto query = query::register_query(*(*session)->registry, (*session)->observer, {});
    if (!query) throw std::runtime_error(query::to_string(query.error()));
    query::TaskLocalScope scope(query::SqlLimits{}, *query);
    auto run = [&](const std::string& sql) {
        auto batches = query::run_select(**session, sql, *query);
        if (!batches) throw std::runtime_error(sql + ": " + query::to_string(batches.error()));
        for (const auto& batch : *batches) checksum += static_cast<std::int64_t>(batch->num_rows());
    };
    Seconds out;
    out.base = fastest([&] { run(kBase); });
    for (const Family& family : families()) out.family.push_back(fastest([&] { run(family.sql); }));
    return out;
}

Seconds run_sqlite(std::int64_t& checksum) {
    sqlite3* db = nullptr;
    sqlite_check(sqlite3_open(":memory:", &db), db, "open");
    sqlite_check(sqlite3_exec(db, "CREATE TABLE t(k INTEGER PRIMARY KEY, v REAL, s TEXT, d TEXT)", nullptr, nullptr,
                              nullptr),
                 db, "create");
    sqlite_check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* insert = sqlite_prepare(db, "INSERT INTO t VALUES(?1, ?2, ?3, ?4)");
    for (std::int64_t k = 0; k < kRows; ++k) {
        const std::string s = s_of(k);
        const std::string d = d_of(k);
        sqlite3_bind_int64(insert, 1, k);
        sqlite3_bind_double(insert, 2, v_of(k));
        sqlite3_bind_text(insert, 3, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, d.data(), static_cast<int>(d.size()), SQLITE_TRANSIENT);
        sqlite_check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    Seconds out;
    out.base = fastest([&] { checksum += sqlite_run_counting_rows(db, kBase.c_str()); });
    for (const Family& family : families()) {
        out.family.push_back(fastest([&] { checksum += sqlite_run_counting_rows(db, family.sql.c_str()); }));
    }
    sqlite3_close(db);
    return out;
}

void BM_SqlFunctionsVersusSqlite(benchmark::State& state) {
    Seconds ours;
    Seconds sqlite;
    std::int64_t checksum = 0;
    for (auto _ : state) {
        ScratchDirectory dir;
        ours = run_ours(dir.path(), checksum);
        sqlite = run_sqlite(checksum);
    }
    benchmark::DoNotOptimize(checksum);
    std::printf("%-26s ours %7.3f s  sqlite %7.3f s  whole ratio %.3f (bounded by the engine table scan)\n",
                "base_scan", ours.base, sqlite.base, ours.base <= 0 ? 0 : sqlite.base / ours.base);
    state.counters["ours_s_base"] = ours.base;
    state.counters["sqlite_s_base"] = sqlite.base;
    const auto all = families();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const double mine = ours.family[i];
        const double theirs = sqlite.family[i];
        const double whole = mine <= 0 ? 0 : theirs / mine;
        const double our_margin = mine - ours.base;
        const double their_margin = theirs - sqlite.base;
        // Speed of our calls relative to SQLite's, the scan taken out.
        const double marginal = our_margin <= 0 ? 0 : their_margin / our_margin;
        const std::string name = all[i].name;
        state.counters["ours_s_" + name] = mine;
        state.counters["sqlite_s_" + name] = theirs;
        state.counters["whole_ratio_" + name] = whole;
        state.counters["marginal_ratio_" + name] = marginal;
        std::printf("%-26s ours %7.3f s  sqlite %7.3f s  whole ratio %.3f  marginal ratio %.3f (functions "
                    "%.3f s ours, %.3f s sqlite)\n",
                    name.c_str(), mine, theirs, whole, marginal, our_margin, their_margin);
    }
}
BENCHMARK(BM_SqlFunctionsVersusSqlite)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace rerazuder::core
