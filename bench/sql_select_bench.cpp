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
// The one-statement workloads (scan, range, join, GROUP BY) take a few
// milliseconds each, so one timing swings with the machine's load: each is
// run kRepeats times in a row on both sides and timed as its fastest run
// (its breakdown that run's). The loops of 100,000 statements are timed
// once.
//
// Each workload runs with the rows in the memtable and again once both
// tables were checkpointed into runs. The scan with SUM is answered by the
// engine's fold of the whole column without SQLite (the breakdown then shows
// no executor time). Where the gaps are: the point-query texts differ only
// in their key, so after the first they read their own key through the
// shape's one plan (the text is split into its shape in one pass, the
// shape matched and its pushed condition judged again with the text's
// values, about 0.6 us), and each point read, answered from its scan
// without SQLite, pays the secured road's fixed cost
// (catalog, column authorization, row security) before its key lookup and
// the key's lookup itself at a random place in memory (from the memtable,
// once its unchanged tree has been read often enough, one search of a flat
// directory of its leaves in place of a walk down its levels, then the
// leaf's line and the row's cells); the join reads s
// once and looks it up per row of t in an index built over that read;
// GROUP BY reads t once and hands SQLite its rows in the group key's order,
// so SQLite aggregates without sorting, paying the vtab's per-cell
// callbacks; a scan of memtable rows is the engine's visible-row merge.
//
// A second run joins a child table to its parent over a declared foreign
// key, the statements the SQL layer answers from the table engine (the
// parent's rows, the child's bitmap index on its key) instead of SQLite:
// p of 100,000 rows (id the primary key, region = id % 100 with a bitmap
// index) and c of 1,000,000 (id, p_id = id % 100,000 referencing p with a
// bitmap index, qty = id % 1000); SQLite holds the same rows with indexes on
// c(p_id) and p(region). Each statement says whether the short cut answered.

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
#include "core/src/open/database_assembly.h"
#include "core/src/open/open_front_ends.h"
#include "core/src/schema/table_constraints.h"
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
// Runs of each one-statement workload, the fastest timed.
constexpr int kRepeats = 7;

// The fastest of kRepeats runs of `work` into `into`; `timed(seconds, work)`
// times one run, and `fastest()` is called after each run faster than those
// before it.
template <class Timed, class Work, class Fastest>
void best_of_repeats(double& into, const Timed& timed, const Work& work, const Fastest& fastest) {
    into = 0;
    for (int run = 0; run < kRepeats; ++run) {
        double seconds = 0;
        timed(seconds, work);
        if (run == 0 || seconds < into) {
            into = seconds;
            fastest();
        }
    }
}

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
    // A statement's fixed cost: no table, and one point query repeated (its
    // plan cached), each run kPointQueries times.
    std::string bare = "SELECT 1";
    std::string cached_point = fmt::format("SELECT v FROM t WHERE k = {}", kRows / 3);

    Workloads() {
        std::mt19937_64 rng(5);
        for (std::int64_t i = 0; i < kPointQueries; ++i) {
            points.push_back(fmt::format("SELECT v FROM t WHERE k = {}", static_cast<std::int64_t>(rng() % kRows)));
        }
    }
};

struct Seconds {
    double scan = 0, range = 0, points = 0, join = 0, group = 0, bare = 0, cached_point = 0;
};

// Where our time went in one workload.
struct Breakdown {
    double planning = 0;  // parse, bind, translate, prepare
    double source = 0;    // the engine read behind the vtab
    double rest = 0;      // SQLite, vtab callbacks, batch building
};

// Statements run from their texts on one SQL session of a database, under
// the limits given, each result's rows added to a checksum.
class SessionStatements {
public:
    SessionStatements(const std::shared_ptr<Database>& db, query::SqlLimits limits)
        : session_(opened(db)), query_(registered(*session_)), scope_(limits, query_) {}

    void run(const std::string& sql, std::int64_t& checksum) {
        auto batches = query::run_select(*session_, sql, query_);
        if (!batches) throw std::runtime_error(sql + ": " + query::to_string(batches.error()));
        for (const auto& batch : *batches) checksum += static_cast<std::int64_t>(batch->num_rows());
    }
    const query::SqlSession& session() const { return *session_; }

private:
    static std::shared_ptr<query::SqlSession> opened(const std::shared_ptr<Database>& db) {
        auto session = query::open_sql_session(db);
        if (!session) throw std::runtime_error(query::to_string(session.error()));
        return std::move(*session);
    }
    static query::RegisteredQuery registered(query::SqlSession& session) {
        auto query = query::register_query(*session.registry, session.observer, {});
        if (!query) throw std::runtime_error(query::to_string(query.error()));
        return std::move(*query);
    }

    std::shared_ptr<query::SqlSession> session_;
    query::RegisteredQuery query_;
    query::TaskLocalScope scope_;
};

// Ours: every statement from its text on a session, first with every row
// in the memtable, then again once both tables were checkpointed into runs.
std::vector<Seconds> run_ours(const std::filesystem::path& dir, const Workloads& w, std::int64_t& checksum,
                              std::vector<Breakdown>& breakdowns) {
    auto db = create_database_at((dir / "db").string(), {});
    require(db, "create database");
    fill(*db, "t", kRows);
    fill(*db, "s", kJoinRows);
    query::SqlLimits limits;
    limits.max_rows = 2 * kRows;
    SessionStatements statements(*db, limits);
    auto run = [&](const std::string& sql) { statements.run(sql, checksum); };
    const auto* executor = dynamic_cast<const query::SqliteExecutor*>(statements.session().executor.get());
    if (executor == nullptr) throw std::runtime_error("the session has no SQLite executor");
    Breakdown last;
    auto timed = [&](double& into, const auto& work) {
        const query::SqliteExecutor::Times before = executor->times();
        const auto start = Clock::now();
        work();
        into = seconds_since(start);
        const query::SqliteExecutor::Times& after = executor->times();
        last.planning = static_cast<double>(after.planning_nanos - before.planning_nanos) / 1e9;
        last.source = static_cast<double>(after.source_nanos - before.source_nanos) / 1e9;
        last.rest = static_cast<double>(after.execution_nanos - before.execution_nanos) / 1e9 - last.source;
    };
    auto time = [&](double& into, const auto& work) {
        timed(into, work);
        breakdowns.push_back(last);
    };
    // The fastest run's breakdown goes with its time.
    auto best = [&](double& into, const auto& work) {
        Breakdown fastest;
        best_of_repeats(into, timed, work, [&] { fastest = last; });
        breakdowns.push_back(fastest);
    };
    std::vector<Seconds> rounds;
    for (const bool in_runs : {false, true}) {
        if (in_runs) {
            for (const char* table : {"t", "s"}) require(checkpoint_table(**db, table), "checkpoint");
        }
        Seconds out;
        best(out.scan, [&] { run(w.scan); });
        best(out.range, [&] { run(w.range); });
        time(out.points, [&] {
            for (const std::string& sql : w.points) run(sql);
        });
        best(out.join, [&] { run(w.join); });
        best(out.group, [&] { run(w.group); });
        time(out.bare, [&] {
            for (std::int64_t i = 0; i < kPointQueries; ++i) run(w.bare);
        });
        time(out.cached_point, [&] {
            for (std::int64_t i = 0; i < kPointQueries; ++i) run(w.cached_point);
        });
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
    const auto best = [&](double& into, const auto& work) { best_of_repeats(into, time, work, [] {}); };
    best(out.scan, [&] { run(w.scan); });
    best(out.range, [&] { run(w.range); });
    time(out.points, [&] {
        for (const std::string& sql : w.points) run(sql);
    });
    best(out.join, [&] { run(w.join); });
    best(out.group, [&] { run(w.group); });
    time(out.bare, [&] {
        for (std::int64_t i = 0; i < kPointQueries; ++i) run(w.bare);
    });
    time(out.cached_point, [&] {
        for (std::int64_t i = 0; i < kPointQueries; ++i) run(w.cached_point);
    });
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
        {"select_1_100k", &Seconds::bare},  {"cached_point_100k", &Seconds::cached_point},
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

// Only the first statement after an open of t's kRows rows held in one run
// (the open and the close untimed), for a profile with a filter: 0 is the
// 10% key range alone, 1 the same range after the whole-column SUM, as the
// bench above runs them once the rows are checkpointed. No SQLite pair: the
// bench above prints the ratio.
void BM_SqlKeyRangeFirstRead(benchmark::State& state) {
    static ScratchDirectory dir;
    static const std::string root = [] {
        const std::string path = (dir.path() / "db").string();
        auto db = create_database_at(path, {});
        require(db, "create database");
        fill(*db, "t", kRows);
        require(checkpoint_table(**db, "t"), "checkpoint");
        require(close_database(*db), "close");
        return path;
    }();
    const Workloads w;
    std::int64_t checksum = 0;
    for (auto _ : state) {
        auto db = open_database_at(root, {});
        require(db, "open database");
        {
            SessionStatements statements(*db, query::SqlLimits{});
            if (state.range(0) == 1) statements.run(w.scan, checksum);
            const auto start = Clock::now();
            statements.run(w.range, checksum);
            state.SetIterationTime(seconds_since(start));
        }
        require(close_database(*db), "close");
    }
    benchmark::DoNotOptimize(checksum);
}
BENCHMARK(BM_SqlKeyRangeFirstRead)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr std::int64_t kParents = 100'000;
constexpr std::int64_t kChildren = 1'000'000;

struct FkWorkload {
    const char* name;
    const char* sql;
};

const FkWorkload kFkWorkloads[] = {
    {"fk_count_1m", "SELECT count(*) FROM c JOIN p ON c.p_id = p.id"},
    {"fk_count_sum_region", "SELECT count(*), sum(c.qty) FROM c JOIN p ON c.p_id = p.id WHERE p.region = 7"},
    {"fk_rows_region_top100",
     "SELECT c.id, c.qty FROM c JOIN p ON c.p_id = p.id WHERE p.region = 7 ORDER BY c.id LIMIT 100"},
};

IndexDef bitmap_index(const char* name, std::uint16_t column_id) {
    IndexDef index;
    index.name = name;
    index.column_id = column_id;
    index.kind = IndexKind::Bitmap;
    return index;
}

void fill_fk_tables(const std::shared_ptr<Database>& db) {
    Schema parent;
    parent.schema_id = 1;
    parent.columns = {bench_column(1, "id", TypeKind::Int64, ColumnFlags::kPrimaryKey),
                      bench_column(2, "region", TypeKind::Int64, ColumnFlags::kNullable)};
    parent.indexes = {bitmap_index("p_region", 2)};
    Schema child;
    child.schema_id = 1;
    child.columns = {bench_column(1, "id", TypeKind::Int64, ColumnFlags::kPrimaryKey),
                     bench_column(2, "p_id", TypeKind::Int64, ColumnFlags::kNullable),
                     bench_column(3, "qty", TypeKind::Int64, ColumnFlags::kNullable)};
    child.indexes = {bitmap_index("c_p_id", 2)};
    ForeignKey fk;
    fk.id = 1;
    fk.name = "c_p";
    fk.columns = {2};
    fk.ref_table = "p";
    fk.ref_columns = {1};
    child.constraints.foreign_keys = {fk};
    auto parent_id = create_table(*db, "p", LiveTable{}, std::move(parent));
    require(parent_id, "create p");
    auto child_id = create_table(*db, "c", LiveTable{}, std::move(child));
    require(child_id, "create c");
    for (const auto& [id, rows] : {std::pair{*parent_id, kParents}, std::pair{*child_id, kChildren}}) {
        const bool parents = id == *parent_id;
        for (std::int64_t start = 0; start < rows; start += kCommitRows) {
            CoreTransaction txn = begin_default_transaction(db);
            for (std::int64_t k = start; k < std::min(rows, start + kCommitRows); ++k) {
                std::vector<Cell> cells{Cell{1, Value::int64(k)}};
                if (parents) {
                    cells.push_back(Cell{2, Value::int64(k % 100)});
                } else {
                    cells.push_back(Cell{2, Value::int64(k % kParents)});
                    cells.push_back(Cell{3, Value::int64(k % 1000)});
                }
                txn.writes.push_back(StagedWrite{id, staged_op::Insert{std::move(cells)}});
            }
            require(commit_transaction(txn), "commit");
        }
    }
}

// Ours, each statement planned and offered to the short cut as the
// statement driver offers it, else run on SQLite over the tables; once with
// the rows in the memtable, once in runs. `answered` counts the statements
// the short cut answered.
std::vector<std::vector<double>> run_ours_fk(const std::filesystem::path& dir, std::int64_t& checksum,
                                             std::int64_t& answered) {
    auto db = create_database_at((dir / "db").string(), {});
    require(db, "create database");
    fill_fk_tables(*db);
    auto session = query::open_sql_session(*db);
    if (!session) throw std::runtime_error(query::to_string(session.error()));
    auto query = query::register_query(*(*session)->registry, (*session)->observer, {});
    if (!query) throw std::runtime_error(query::to_string(query.error()));
    query::SqlLimits limits;
    limits.max_rows = 2 * kChildren;
    query::TaskLocalScope scope(limits, *query);
    auto run = [&](const std::string& sql) {
        auto planned = (*session)->executor->plan_session_statement(**session, sql);
        if (!planned) throw std::runtime_error(sql + ": " + query::to_string(planned.error()));
        auto batches = [&]() -> query::QueryResult<query::RecordBatches> {
            if (auto fast = query::try_fk_join_aggregate(**session, *planned, *query); fast && *fast) {
                ++answered;
                return std::move(*fast);
            }
            return (*session)->executor->execute(**planned, *query, limits);
        }();
        if (!batches) throw std::runtime_error(sql + ": " + query::to_string(batches.error()));
        for (const auto& batch : *batches) checksum += static_cast<std::int64_t>(batch->num_rows());
    };
    std::vector<std::vector<double>> rounds;
    for (const bool in_runs : {false, true}) {
        if (in_runs) {
            for (const char* table : {"p", "c"}) require(checkpoint_table(**db, table), "checkpoint");
        }
        // The first read after the open or a checkpoint loads the tables'
        // indexes (SQLite built its own before the clock starts): timed
        // apart, first in each round.
        std::vector<double> out;
        const auto loading = Clock::now();
        run("SELECT count(*) FROM c JOIN p ON c.p_id = p.id WHERE p.region = -1");
        out.push_back(seconds_since(loading));
        for (const FkWorkload& w : kFkWorkloads) {
            const auto start = Clock::now();
            run(w.sql);
            out.push_back(seconds_since(start));
        }
        rounds.push_back(std::move(out));
    }
    return rounds;
}

std::vector<double> run_sqlite_fk(std::int64_t& checksum) {
    sqlite3* db = nullptr;
    sqlite_check(sqlite3_open(":memory:", &db), db, "open");
    sqlite_check(sqlite3_exec(db,
                              "CREATE TABLE p(id INTEGER PRIMARY KEY, region INTEGER);"
                              "CREATE TABLE c(id INTEGER PRIMARY KEY, p_id INTEGER REFERENCES p(id), qty INTEGER);",
                              nullptr, nullptr, nullptr),
                 db, "create");
    sqlite_check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* parent = sqlite_prepare(db, "INSERT INTO p VALUES(?1, ?2)");
    for (std::int64_t k = 0; k < kParents; ++k) {
        sqlite3_bind_int64(parent, 1, k);
        sqlite3_bind_int64(parent, 2, k % 100);
        sqlite_check(sqlite3_step(parent), db, "insert p");
        sqlite3_reset(parent);
    }
    sqlite3_finalize(parent);
    sqlite3_stmt* child = sqlite_prepare(db, "INSERT INTO c VALUES(?1, ?2, ?3)");
    for (std::int64_t k = 0; k < kChildren; ++k) {
        sqlite3_bind_int64(child, 1, k);
        sqlite3_bind_int64(child, 2, k % kParents);
        sqlite3_bind_int64(child, 3, k % 1000);
        sqlite_check(sqlite3_step(child), db, "insert c");
        sqlite3_reset(child);
    }
    sqlite3_finalize(child);
    sqlite_check(sqlite3_exec(db, "COMMIT; CREATE INDEX c_p_id ON c(p_id); CREATE INDEX p_region ON p(region);",
                              nullptr, nullptr, nullptr),
                 db, "index");
    std::vector<double> out;
    for (const FkWorkload& w : kFkWorkloads) {
        const auto start = Clock::now();
        checksum += sqlite_run_counting_rows(db, w.sql);
        out.push_back(seconds_since(start));
    }
    sqlite3_close(db);
    return out;
}

void BM_ForeignKeyJoinsVersusSqlite(benchmark::State& state) {
    std::vector<std::vector<double>> ours;
    std::vector<double> sqlite;
    std::int64_t checksum = 0;
    std::int64_t answered = 0;
    for (auto _ : state) {
        ScratchDirectory dir;
        answered = 0;
        ours = run_ours_fk(dir.path(), checksum, answered);
        sqlite = run_sqlite_fk(checksum);
    }
    benchmark::DoNotOptimize(checksum);
    state.counters["answered_by_short_cut"] = static_cast<double>(answered);
    for (std::size_t round = 0; round < ours.size(); ++round) {
        const std::string where = round == 0 ? "" : "_runs";
        std::printf("rows in %s (%lld of %zu statements answered by the short cut; the first, loading the "
                    "indexes, %.3f s):\n",
                    round == 0 ? "the memtable" : "sorted runs", static_cast<long long>(answered),
                    2 * (std::size(kFkWorkloads) + 1), ours[round][0]);
        state.counters["ours_s_index_load" + where] = ours[round][0];
        for (std::size_t i = 0; i < std::size(kFkWorkloads); ++i) {
            const std::string name = kFkWorkloads[i].name;
            const double mine = ours[round][i + 1];
            state.counters["ours_s_" + name + where] = mine;
            state.counters["sqlite_s_" + name + where] = sqlite[i];
            state.counters["ratio_" + name + where] = mine <= 0 ? 0 : sqlite[i] / mine;
            std::printf("%-24s ours %8.3f s  sqlite %8.3f s  ours/sqlite speed %.3f\n", name.c_str(), mine, sqlite[i],
                        mine <= 0 ? 0 : sqlite[i] / mine);
        }
    }
}
BENCHMARK(BM_ForeignKeyJoinsVersusSqlite)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace rerazuder::core
