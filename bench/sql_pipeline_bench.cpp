// Statements through the whole statement pipeline (run_sql_text: entry,
// router front, text rewrites and normalisation, result cache, planning and
// collection) against SQLite's prepare-step-finalize of the same text in
// the same run: `SELECT 1`, and a repeated point SELECT that our result
// cache answers after its first run. Then the text layer alone (splitting,
// the function rewrite, normalisation and the classifiers) over 10,000
// mixed statements, and its share of one `SELECT 1`. Ratio: SQLite time /
// our time (higher is better; 1 means equal speed).

#include <sqlite3.h>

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
#include "query/src/rewrite/function_rewrite.h"
#include "query/src/rewrite/normalize.h"
#include "query/src/rewrite/statement_split.h"
#include "query/src/router/statement_router.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/session/query_control.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::core {
namespace {

using namespace bench;

// Loads the same 10,000 rows into a new engine database and an in-memory SQLite one, then times
// equal loops of 20,000 statements on each. run_ours and run_sqlite both return their loop times
// in a Seconds, which the benchmark pairs field by field into ratios. text_layer is timed
// separately, with no database involved. Row counts and text sizes all flow into one checksum,
// which gives the timed work a visible result.
constexpr std::int64_t kTableRows = 10'000;
constexpr int kStatements = 20'000;
constexpr int kTextStatements = 10'000;
const std::string kSelectOne = "SELECT 1";
// The key must lie within 0 to kTableRows - 1 for the query to find its row; 4242 does, and its v
// is 4242 * 3 = 12726.
const std::string kPoint = "SELECT v FROM t WHERE k = 4242";

// Stages every row in one transaction and commits once. The values must stay in step with the
// INSERT loop in run_sqlite, or the two sides would query different data.
void fill(const std::shared_ptr<Database>& db) {
    auto id = create_table(*db, "t", LiveTable{}, two_int64_schema(true));
    require(id, "create table");
    CoreTransaction txn = begin_default_transaction(db);
    for (std::int64_t k = 0; k < kTableRows; ++k) {
        txn.writes.push_back(
            StagedWrite{*id, staged_op::Insert{{Cell{kKeyColumn, Value::int64(k)}, Cell{kValueColumn, Value::int64(k * 3)}}}});
    }
    require(commit_transaction(txn), "commit");
}

std::vector<std::string> mixed_statements() {
    const char* shapes[] = {
        "SELECT max(a, b), min(c, 1) FROM t WHERE k = {} -- note\n",
        "  SELECT   total(v) OVER (PARTITION BY g)  FROM t /* c */ WHERE v > {};",
        "SELECT 'x;y', group_concat(name, '; ') FROM u WHERE id = {}; SELECT 2",
        "INSERT INTO t VALUES ({}, 'it''s', $$a;b$$)",
        "SELECT E'a\\'b', \"Col\" FROM \"T\" WHERE k IN ({}, 2, 3) ORDER BY 1",
    };
    std::vector<std::string> out;
    // The shapes are picked at run time, hence fmt::runtime; a literal brace in a shape would have
    // to be doubled. The 5 must match the number of shapes: i = 7 gives shape 2 with id = 7.
    for (int i = 0; i < kTextStatements; ++i) out.push_back(fmt::format(fmt::runtime(shapes[i % 5]), i));
    return out;
}

// What the pipeline's text layer does to one statement before planning.
std::size_t text_layer(const std::string& text) {
    std::size_t bytes = 0;
    // A text without a semicolon skips the splitter, as shapes 0 and 4 and SELECT 1 do. Trigger
    // bodies contain semicolons of their own, so such a statement is not split.
    if (text.find(';') != std::string::npos && !query::rewrite::is_create_trigger_with_body(text)) {
        bytes += query::rewrite::split_sql_statements(text).size();
    }
    // The rewrite and normalisation take the whole text, not the split pieces, which are only
    // counted. Normalisation works on the output of the min/max rewrite.
    const std::string working = query::rewrite::normalize_sql_text(query::rewrite::rewrite_scalar_min_max(text));
    bytes += working.size();
    bytes += query::rewrite::is_explain_analyze(working) + query::rewrite::classify_prepare_execute(working);
    return bytes;
}

// Total seconds for a loop of kStatements runs, not the time of one statement.
struct Seconds {
    double select_one = 0, cached_point = 0;
};

Seconds run_ours(const std::filesystem::path& dir, std::int64_t& checksum) {
    auto db = create_database_at((dir / "db").string(), {});
    require(db, "create database");
    fill(*db);
    auto session = query::open_sql_session(*db);
    if (!session) throw std::runtime_error(query::to_string(session.error()));
    auto query = query::register_query(*(*session)->registry, (*session)->observer, {});
    if (!query) throw std::runtime_error(query::to_string(query.error()));
    // The scope needs a name: an unnamed temporary would be destroyed at the end of this line,
    // before the first statement runs. Being declared last of the three, it is also destroyed
    // before the query and the session.
    query::TaskLocalScope scope(query::default_sql_limits(), *query);
    auto run = [&](const std::string& sql) {
        auto batches = (*session)->pipeline->run_sql_text(**session, sql, *query);
        if (!batches) throw std::runtime_error(sql + ": " + query::to_string(batches.error()));
        for (const auto& batch : *batches) checksum += static_cast<std::int64_t>(batch->num_rows());
    };
    Seconds out;
    // One untimed run keeps first-use costs out of the loop below.
    run(kSelectOne);
    auto start = Clock::now();
    for (int i = 0; i < kStatements; ++i) run(kSelectOne);
    out.select_one = seconds_since(start);
    // This run is the one that has to compute the result, so it stays outside the clock and the
    // loop measures repeats only.
    run(kPoint);
    start = Clock::now();
    for (int i = 0; i < kStatements; ++i) run(kPoint);
    out.cached_point = seconds_since(start);
    return out;
}

Seconds run_sqlite(std::int64_t& checksum) {
    sqlite3* db = nullptr;
    sqlite_check(sqlite3_open(":memory:", &db), db, "open");
    // The trailing BEGIN stays open across the insert loop until the COMMIT below, so the rows
    // share one transaction instead of committing one by one.
    sqlite_check(sqlite3_exec(db, "CREATE TABLE t(k INTEGER PRIMARY KEY, v INTEGER); BEGIN", nullptr, nullptr, nullptr),
                 db, "create");
    sqlite3_stmt* insert = sqlite_prepare(db, "INSERT INTO t VALUES(?1, ?2)");
    for (std::int64_t k = 0; k < kTableRows; ++k) {
        sqlite3_bind_int64(insert, 1, k);
        sqlite3_bind_int64(insert, 2, k * 3);
        sqlite_check(sqlite3_step(insert), db, "insert");
        // A stepped statement must be reset before it can take new bindings for the next row.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    auto run = [&](const std::string& sql) { checksum += sqlite_run_counting_rows(db, sql.c_str()); };
    Seconds out;
    auto start = Clock::now();
    for (int i = 0; i < kStatements; ++i) run(kSelectOne);
    out.select_one = seconds_since(start);
    start = Clock::now();
    // SQLite keeps no result cache, so here each pass performs the key lookup again, despite the
    // field's name.
    for (int i = 0; i < kStatements; ++i) run(kPoint);
    out.cached_point = seconds_since(start);
    sqlite3_close(db);
    return out;
}

void BM_SqlPipelineVersusSqlite(benchmark::State& state) {
    const std::vector<std::string> texts = mixed_statements();
    Seconds ours;
    Seconds sqlite;
    double text_seconds = 0;
    double select_one_text_seconds = 0;
    std::int64_t checksum = 0;
    for (auto _ : state) {
        // Declared in the loop body so that the directory outlives the database that run_ours
        // creates in it.
        ScratchDirectory dir;
        ours = run_ours(dir.path(), checksum);
        sqlite = run_sqlite(checksum);
        auto start = Clock::now();
        for (const std::string& text : texts) checksum += static_cast<std::int64_t>(text_layer(text));
        text_seconds = seconds_since(start);
        start = Clock::now();
        // Runs as many times as the SELECT 1 loop in run_ours, so that the two totals can be
        // divided directly to get the share.
        for (int i = 0; i < kStatements; ++i) checksum += static_cast<std::int64_t>(text_layer(kSelectOne));
        select_one_text_seconds = seconds_since(start);
    }
    benchmark::DoNotOptimize(checksum);
    const std::pair<const char*, double Seconds::*> measures[] = {
        {"select_1_20k", &Seconds::select_one},
        {"cached_point_20k", &Seconds::cached_point},
    };
    // Each member pointer picks the same field from both results. With ours at 0.4 s and SQLite at
    // 0.2 s the ratio is 0.5; a zero time of ours reports 0 rather than dividing by it.
    for (const auto& [name, field] : measures) {
        const double ratio = ours.*field <= 0 ? 0 : sqlite.*field / (ours.*field);
        state.counters[std::string("ours_s_") + name] = ours.*field;
        state.counters[std::string("sqlite_s_") + name] = sqlite.*field;
        state.counters[std::string("ratio_") + name] = ratio;
        std::printf("%-18s ours %8.4f s  sqlite %8.4f s  ours/sqlite speed %.3f (goal >= 0.5)\n", name, ours.*field,
                    sqlite.*field, ratio);
    }
    const double share = ours.select_one <= 0 ? 0 : select_one_text_seconds / ours.select_one;
    state.counters["text_layer_s_10k_mixed"] = text_seconds;
    state.counters["text_layer_share_select_1"] = share;
    std::printf("text layer         %8.4f s over %d mixed statements (%.2f us each); %.1f%% of a SELECT 1\n",
                text_seconds, kTextStatements, text_seconds * 1e6 / kTextStatements, share * 100);
}
// One iteration is enough because each already loops over thousands of statements, and a further
// one would overwrite the times rather than add to them. The benchmark's own time includes loading
// the tables, so the counters carry the results.
BENCHMARK(BM_SqlPipelineVersusSqlite)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace rerazuder::core
