// SELECTs through the SQL layer (parse, bind, translate, SQLite over the
// rz_table vtab reading engine tables through the secured road) against the
// same statements on native SQLite tables holding the same rows, in the same
// run. 1,000,000 rows in t (k the primary key, v = k * 7 % 1,000,003, g =
// k % 1000) and 100,000 in s (k, v). Reports seconds per workload and the
// ratio SQLite time / our time (higher is better; 1 means equal speed):
// a full scan with SUM, a 10% key range (pushed down to the scan), 100k
// point queries by primary key (each its own text on both sides), a join of
// t to s on the key, and a GROUP BY of 1,000 groups; and where our time
// went: planning (parse, bind, translate, prepare), the engine read behind
// the vtab, and the rest (SQLite, vtab callbacks, batch building).
//
// Each workload runs with the rows in the memtable and again once both
// tables were checkpointed into runs. The scan with SUM is answered by the
// engine's fold of the whole column without SQLite (the breakdown then shows
// no executor time). Where the gaps are: each distinct
// point-query text is parsed, bound and translated afresh (about 10 us; the
// prepared SQLite statement itself is shared through the statement pool),
// and each point read pays the secured road's fixed cost (catalog, column
// authorization, row security) before its key lookup; the join reads s
// once and looks it up per row of t in an index built over that read;
// GROUP BY and the scan pay the vtab's per-cell callbacks beside SQLite's
// own work; a scan of memtable rows is the engine's visible-row merge.

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/engine_versus_sqlite.h"

#include "core/include/maintenance.h"
#include "core/src/commit/commit_pipeline.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/database/table_lookup.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/open/open_front_ends.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/session/query_control.h"
#include "query/src/session/sql_session.h"
#include "query/src/sqlite/select_entry.h"
#include "query/src/sqlite/sqlite_executor.h"

namespace rerazuder::core {
namespace {

using namespace bench;

constexpr std::int64_t kRows = 1'000'000;
constexpr std::int64_t kJoinRows = 100'000;
constexpr std::int64_t kPointQueries = 100'000;
constexpr std::int64_t kCommitRows = 10'000;

std::int64_t value_of(std::int64_t k) { return k * 7 % 1'000'003; }

Schema three_columns() {
    Schema schema;
    schema.schema_id = 1;
    const char* names[] = {"k", "v", "g"};
    for (std::uint16_t id = 1; id <= 3; ++id) {
        ColumnDef column;
        column.id = id;
        column.name = names[id - 1];
        column.ty = TypeId(TypeKind::Int64);
        column.flags.bits = id == 1 ? ColumnFlags::kPrimaryKey : ColumnFlags::kNullable;
        schema.columns.push_back(column);
    }
    return schema;
}

void fill(const std::shared_ptr<Database>& db, const std::string& table, std::int64_t rows) {
    auto id = create_table(*db, table, LiveTable{}, three_columns());
    require(id, "create table");
    for (std::int64_t start = 0; start < rows; start += kCommitRows) {
        CoreTransaction txn = begin_default_transaction(db);
        for (std::int64_t k = start; k < std::min(rows, start + kCommitRows); ++k) {
            txn.writes.push_back(StagedWrite{*id, staged_op::Insert{{Cell{1, Value::int64(k)},
                                                                      Cell{2, Value::int64(value_of(k))},
                                                                      Cell{3, Value::int64(k % 1000)}}}});
        }
        require(commit_transaction(txn), "commit");
    }
}

struct Workloads {
    std::string scan = "SELECT sum(v) FROM t";
    std::string range = fmt::format("SELECT count(*), sum(v) FROM t WHERE k >= {} AND k < {}", kRows * 45 / 100,
                                    kRows * 55 / 100);
    std::vector<std::string> points;
    std::string join = "SELECT count(*), sum(s.v) FROM t JOIN s ON s.k = t.k";
    std::string group = "SELECT g, count(*), sum(v) FROM t GROUP BY g";

    Workloads() {
        std::mt19937_64 rng(5);
        for (std::int64_t i = 0; i < kPointQueries; ++i) {
            points.push_back(fmt::format("SELECT v FROM t WHERE k = {}", static_cast<std::int64_t>(rng() % kRows)));
        }
    }
};

struct Seconds {
    double scan = 0, range = 0, points = 0, join = 0, group = 0;
};

// Where our time went in one workload.
struct Breakdown {
    double planning = 0;  // parse, bind, translate, prepare
    double source = 0;    // the engine read behind the vtab
    double rest = 0;      // SQLite, vtab callbacks, batch building
};

// Ours: every statement from its text on a session, first with every row
// in the memtable, then again once both tables were checkpointed into runs.
std::vector<Seconds> run_ours(const std::filesystem::path& dir, const Workloads& w, std::int64_t& checksum,
                              std::vector<Breakdown>& breakdowns) {
    auto db = create_database_at((dir / "db").string(), {});
    require(db, "create database");
    fill(*db, "t", kRows);
    fill(*db, "s", kJoinRows);
    auto session = query::open_sql_session(*db);
    if (!session) throw std::runtime_error(query::to_string(session.error()));
    auto query = query::register_query(*(*session)->registry, (*session)->observer, {});
    if (!query) throw std::runtime_error(query::to_string(query.error()));
    query::SqlLimits limits;
    limits.max_rows = 2 * kRows;
    query::TaskLocalScope scope(limits, *query);
    auto run = [&](const std::string& sql) {
        auto batches = query::run_select(**session, sql, *query);
        if (!batches) throw std::runtime_error(sql + ": " + query::to_string(batches.error()));
        for (const auto& batch : *batches) checksum += static_cast<std::int64_t>(batch->num_rows());
    };
    const auto* executor = dynamic_cast<const query::SqliteExecutor*>((*session)->executor.get());
    if (executor == nullptr) throw std::runtime_error("the session has no SQLite executor");
    auto time = [&](double& into, const auto& work) {
        const query::SqliteExecutor::Times before = executor->times();
        const auto start = Clock::now();
        work();
        into = seconds_since(start);
        const query::SqliteExecutor::Times& after = executor->times();
        Breakdown b;
        b.planning = static_cast<double>(after.planning_nanos - before.planning_nanos) / 1e9;
        b.source = static_cast<double>(after.source_nanos - before.source_nanos) / 1e9;
        b.rest = static_cast<double>(after.execution_nanos - before.execution_nanos) / 1e9 - b.source;
        breakdowns.push_back(b);
    };
    std::vector<Seconds> rounds;
    for (const bool in_runs : {false, true}) {
        if (in_runs) {
            for (const char* table : {"t", "s"}) require(checkpoint_table(**db, table), "checkpoint");
        }
        Seconds out;
        time(out.scan, [&] { run(w.scan); });
        time(out.range, [&] { run(w.range); });
        time(out.points, [&] {
            for (const std::string& sql : w.points) run(sql);
        });
        time(out.join, [&] { run(w.join); });
        time(out.group, [&] { run(w.group); });
        rounds.push_back(out);
    }
    return rounds;
}

Seconds run_sqlite(const Workloads& w, std::int64_t& checksum) {
    sqlite3* db = nullptr;
    sqlite_check(sqlite3_open(":memory:", &db), db, "open");
    sqlite_check(sqlite3_exec(db,
                              "CREATE TABLE t(k INTEGER PRIMARY KEY, v INTEGER, g INTEGER);"
                              "CREATE TABLE s(k INTEGER PRIMARY KEY, v INTEGER, g INTEGER);",
                              nullptr, nullptr, nullptr),
                 db, "create");
    for (const auto& [table, rows] : {std::pair<const char*, std::int64_t>{"t", kRows}, {"s", kJoinRows}}) {
        sqlite_check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
        sqlite3_stmt* insert = sqlite_prepare(db, fmt::format("INSERT INTO {} VALUES(?1, ?2, ?3)", table).c_str());
        for (std::int64_t k = 0; k < rows; ++k) {
            sqlite3_bind_int64(insert, 1, k);
            sqlite3_bind_int64(insert, 2, value_of(k));
            sqlite3_bind_int64(insert, 3, k % 1000);
            sqlite_check(sqlite3_step(insert), db, "insert");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    }
    auto run = [&](const std::string& sql) { checksum += sqlite_run_counting_rows(db, sql.c_str()); };
    Seconds out;
    auto time = [&](double& into, const auto& work) {
        const auto start = Clock::now();
        work();
        into = seconds_since(start);
    };
    time(out.scan, [&] { run(w.scan); });
    time(out.range, [&] { run(w.range); });
    time(out.points, [&] {
        for (const std::string& sql : w.points) run(sql);
    });
    time(out.join, [&] { run(w.join); });
    time(out.group, [&] { run(w.group); });
    sqlite3_close(db);
    return out;
}

void BM_SqlSelectsVersusSqlite(benchmark::State& state) {
    const Workloads workloads;
    std::vector<Seconds> ours;
    Seconds sqlite;
    std::vector<Breakdown> breakdowns;
    std::int64_t checksum = 0;
    for (auto _ : state) {
        ScratchDirectory dir;
        breakdowns.clear();
        ours = run_ours(dir.path(), workloads, checksum, breakdowns);
        sqlite = run_sqlite(workloads, checksum);
    }
    benchmark::DoNotOptimize(checksum);
    const std::pair<const char*, double Seconds::*> measures[] = {
        {"scan_sum", &Seconds::scan},   {"key_range_10pct", &Seconds::range}, {"point_queries_100k", &Seconds::points},
        {"join_1m_100k", &Seconds::join}, {"group_by_1000", &Seconds::group},
    };
    std::size_t index = 0;
    for (std::size_t round = 0; round < ours.size(); ++round) {
        const std::string where = round == 0 ? "" : "_runs";
        std::printf("rows in %s:\n", round == 0 ? "the memtable" : "sorted runs");
        for (const auto& [name, field] : measures) {
            const Breakdown b = index < breakdowns.size() ? breakdowns[index] : Breakdown{};
            ++index;
            const double mine = ours[round].*field;
            state.counters["ours_s_" + std::string(name) + where] = mine;
            state.counters["sqlite_s_" + std::string(name) + where] = sqlite.*field;
            // Speed of ours relative to SQLite's (SQLite time / our time).
            state.counters["ratio_" + std::string(name) + where] = mine <= 0 ? 0 : sqlite.*field / mine;
            std::printf("%-20s ours %8.3f s  sqlite %8.3f s  ours/sqlite speed %.3f  (planning %.3f s, engine read "
                        "%.3f s, SQLite and vtab %.3f s)\n",
                        name, mine, sqlite.*field, mine <= 0 ? 0 : sqlite.*field / mine, b.planning, b.source, b.rest);
        }
    }
}
BENCHMARK(BM_SqlSelectsVersusSqlite)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace rerazuder::core
