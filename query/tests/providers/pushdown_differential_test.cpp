// Every road a scan may take answers as the plain scan does: a table of
// SELECTs runs through a session whose relations push conditions down
// (point and range reads, IN lists, merged bounds, counts without rows) and
// through one whose relations push nothing, over the same rows, held in the
// memtable and in sorted runs; the results must agree row for row.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "query/src/providers/engine_table.h"
#include "query/src/providers/scan_plan.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/sqlite/sqlite_executor.h"
#include "query/src/translate/translator.h"
#include "query/tests/providers/provider_fixture.h"
#include "query/tests/support/query_fixtures.h"

namespace rerazuder::query::providers {
namespace {

using namespace test;

// A relation that answers no filter: every conjunct stays in the text and
// its scan reads every row.
class PushesNothing final : public binder::Relation, public ScanSourceFactory {
public:
    explicit PushesNothing(std::shared_ptr<const binder::Relation> inner) : inner_(std::move(inner)) {}
    const std::string& name() const override { return inner_->name(); }
    const plan::Schema& schema() const override { return inner_->schema(); }
    binder::RelationKind kind() const override { return inner_->kind(); }
    QueryResult<std::shared_ptr<ScanSource>> scan_source(const translate::ScanSpec& spec) const override {
        EXPECT_TRUE(spec.pushed.empty());
        return dynamic_cast<const ScanSourceFactory&>(*inner_).scan_source(spec);
    }

private:
    std::shared_ptr<const binder::Relation> inner_;
};

constexpr std::int64_t kRows = 400;

class PushdownDifferential : public ProviderDatabase, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        // Rows in sorted runs, or all in the memtable.
        if (GetParam()) db()->set_spill_threshold(1);
        create("t", {column(1, "k", type(core::TypeKind::Int64), true), column(2, "v", type(core::TypeKind::Int64)),
                     column(3, "g", type(core::TypeKind::Int64)), column(4, "name", type(core::TypeKind::Bytes)),
                     column(5, "f", type(core::TypeKind::Float64))});
        create("s", {column(1, "k", type(core::TypeKind::Int64), true), column(2, "w", type(core::TypeKind::Int64)),
                     column(3, "x", type(core::TypeKind::Int64))});
        // Two commits, so that runs and versions come from more than one write.
        for (std::int64_t half = 0; half < 2; ++half) {
            std::vector<std::vector<core::Cell>> rows;
            for (std::int64_t k = half; k < kRows; k += 2) {
                std::vector<core::Cell> cells{cell(1, core::Value::int64(k))};
                if (k % 7 != 0) cells.push_back(cell(2, core::Value::int64(k * 37 % 101 - 50)));
                if (k % 11 != 0) cells.push_back(cell(3, core::Value::int64(k % 9)));
                if (k % 5 != 0) cells.push_back(cell(4, text(fmt::format("n{}", k % 13))));
                if (k % 3 != 0) cells.push_back(cell(5, core::Value::float64(static_cast<double>(k) / 8)));
                rows.push_back(std::move(cells));
            }
            insert("t", std::move(rows));
        }
        std::vector<std::vector<core::Cell>> s_rows;
        for (std::int64_t k = 0; k < kRows; k += 3) {
            // x: keys far apart, the extremes among them, and NULLs.
            std::vector<core::Cell> cells{cell(1, core::Value::int64(k)), cell(2, core::Value::int64(k % 17))};
            if (k == 3) cells.push_back(cell(3, core::Value::int64(INT64_MIN)));
            else if (k == 6) cells.push_back(cell(3, core::Value::int64(INT64_MAX)));
            else if (k % 4 != 0) cells.push_back(cell(3, core::Value::int64(k * 1000 - 90'000)));
            s_rows.push_back(std::move(cells));
        }
        insert("s", std::move(s_rows));
        pushing_ = open_executor(engine_table_relations(db()));
        plain_ = open_executor(
            [inner = engine_table_relations(db())](const std::string& name, const core::TableHandle& table,
                                                   const std::optional<core::Principal>& principal)
                -> QueryResult<std::shared_ptr<const binder::Relation>> {
                auto relation = inner(name, table, principal);
                if (!relation) return fail(std::move(relation.error()));
                return std::shared_ptr<const binder::Relation>(std::make_shared<PushesNothing>(std::move(*relation)));
            },
            false);
    }

    std::shared_ptr<SqliteExecutor> open_executor(SqliteExecutor::TableRelations tables, bool keyed_reads = true) {
        SqliteExecutor::Parts parts;
        parts.tables = std::move(tables);
        parts.keyed_reads = keyed_reads;
        parts.planner = translate::plan_sql;
        auto opened = SqliteExecutor::open(std::move(parts));
        EXPECT_TRUE(opened.has_value()) << to_string(opened.error());
        if (!opened) return nullptr;
        EXPECT_TRUE((*opened)->register_session_functions().has_value());
        EXPECT_TRUE((*opened)->register_table("t", handle("t")).has_value());
        EXPECT_TRUE((*opened)->register_table("s", handle("s")).has_value());
        return *opened;
    }

    // The rows as text, or the error's text; each batch's rows in order.
    std::string run(SqliteExecutor& executor, const std::string& sql) {
        TaskLocalScope scope(SqlLimits{}, query_);
        auto planned = executor.plan_statement(sql);
        if (!planned) return "error: " + to_string(planned.error());
        auto batches = executor.execute(**planned, query_, SqlLimits{});
        if (!batches) return "error: " + to_string(batches.error());
        std::string out;
        for (const auto& batch : *batches) {
            if (batch->num_rows() == 0) continue;
            if (!out.empty()) out += " | ";
            out += shown(*batch);
        }
        return out;
    }

    query::test::RegistryFixture registry_;
    RegisteredQuery query_ = registry_.add();
    std::shared_ptr<SqliteExecutor> pushing_;
    std::shared_ptr<SqliteExecutor> plain_;
};

const char* const kSelects[] = {
    // Points and ranges on the key, merged bounds, empty and inverted ranges.
    "SELECT k, v, name FROM t WHERE k = 17",
    "SELECT k, v FROM t WHERE k = 1000",
    "SELECT k, v FROM t WHERE k = -1",
    "SELECT v FROM t WHERE k = 14",
    "SELECT g, v, k FROM t WHERE 22 = k",
    "SELECT v FROM t WHERE k = 9 AND k = 9",
    "SELECT v FROM t WHERE k = 9 AND k = 10",
    "SELECT v FROM t WHERE k = 9.0",
    "SELECT v FROM t WHERE k = '9'",
    "SELECT v, v AS w FROM t WHERE k = -(-33)",
    "SELECT k, v, g FROM t WHERE k >= 100 AND k < 140 ORDER BY k",
    "SELECT k FROM t WHERE k > 390 ORDER BY k",
    "SELECT k FROM t WHERE k <= 3 ORDER BY k",
    "SELECT k FROM t WHERE k BETWEEN 50 AND 60 AND k <> 55 ORDER BY k",
    "SELECT k FROM t WHERE k > 60 AND k < 50",
    "SELECT k FROM t WHERE k >= 10 AND k >= 20 AND k < 30 AND k <= 25 ORDER BY k",
    "SELECT k, v FROM t WHERE k >= 200 AND v > 0 ORDER BY k",
    "SELECT k FROM t WHERE k IN (3, 77, 399, 400, -5, 77) ORDER BY k",
    "SELECT k FROM t WHERE k = 5 OR k = 6 OR k = 250 ORDER BY k",
    "SELECT k FROM t WHERE k NOT IN (1, 2, 3) AND k < 8 ORDER BY k",
    // ORDER BY the key, both ways, with LIMIT and OFFSET.
    "SELECT k, g FROM t WHERE k < 30 ORDER BY k DESC LIMIT 5",
    "SELECT k FROM t ORDER BY k LIMIT 4 OFFSET 100",
    "SELECT k FROM t WHERE k >= 300 ORDER BY k LIMIT 3",
    // Other columns: ranges, NULLs, text, floats.
    "SELECT k FROM t WHERE v >= 40 ORDER BY k",
    "SELECT k FROM t WHERE v IS NULL ORDER BY k",
    "SELECT k FROM t WHERE g IS NOT NULL AND g = 4 AND k < 100 ORDER BY k",
    "SELECT k, name FROM t WHERE name = 'n3' ORDER BY k",
    "SELECT k FROM t WHERE name LIKE 'n1%' AND k < 120 ORDER BY k",
    "SELECT k, f FROM t WHERE f > 40.5 AND f <= 45 ORDER BY k",
    "SELECT k FROM t WHERE f IS NULL AND k < 40 ORDER BY k",
    // Aggregates over the whole table and under filters.
    "SELECT count(*) FROM t",
    "SELECT count(*), count(v), sum(v), min(v), max(v), avg(v) FROM t",
    "SELECT count(*), sum(v), min(k), max(k) FROM t WHERE k >= 100 AND k < 200",
    "SELECT count(*) FROM t WHERE k IN (1, 2, 3, 1000)",
    "SELECT sum(f), min(f), max(f), avg(f) FROM t WHERE k < 250",
    "SELECT count(name), min(name), max(name) FROM t WHERE k > 10",
    "SELECT sum(v) FROM t WHERE k > 1000",
    "SELECT g, count(*), sum(v) FROM t WHERE k < 300 GROUP BY g ORDER BY g",
    "SELECT count(*) FROM t WHERE v IS NULL",
    // Joins on the key and on other columns.
    "SELECT count(*), sum(s.w), sum(t.v) FROM t JOIN s ON s.k = t.k",
    "SELECT t.k, s.w FROM t JOIN s ON s.k = t.k WHERE t.k BETWEEN 30 AND 60 ORDER BY t.k",
    "SELECT t.k, s.w FROM t LEFT JOIN s ON s.k = t.k AND s.w > 5 WHERE t.k < 12 ORDER BY t.k",
    "SELECT s.k, t.v FROM s JOIN t ON t.g = s.w WHERE s.k = 33 ORDER BY t.k",
    "SELECT k FROM t WHERE k IN (SELECT k FROM s WHERE w = 3) ORDER BY k",
    "SELECT k, (SELECT w FROM s WHERE s.k = t.k) FROM t WHERE k < 10 ORDER BY k",
    // Inner sides looked up by key, both ways round: compact integer keys
    // (with NULLs, negatives, and REAL probes, whole or not), keys far
    // apart with the extremes, floats and texts.
    "SELECT t.k, s.k FROM t JOIN s ON s.k = t.k ORDER BY t.k",
    "SELECT s.k, t.k FROM s JOIN t ON t.k = s.k ORDER BY s.k",
    "SELECT s.k, t.k FROM s JOIN t ON t.v = s.w ORDER BY s.k, t.k",
    "SELECT t.k, s.k FROM t JOIN s ON s.k = t.f ORDER BY t.k",
    "SELECT s.k, t.k FROM s JOIN t ON t.f = s.k ORDER BY s.k",
    "SELECT t.k, s.k FROM t JOIN s ON s.x = t.v * 1000 - 90000 ORDER BY t.k, s.k",
    "SELECT a.k, b.k FROM s AS a JOIN t AS b ON b.g = a.w JOIN s AS c ON c.x = a.x WHERE a.k < 60 ORDER BY a.k, b.k",
    "SELECT count(*) FROM s JOIN t ON t.k = s.x",
    "SELECT t.k, u.k FROM t JOIN s ON s.k = t.k JOIN t AS u ON u.name = t.name WHERE t.k < 40 ORDER BY t.k, u.k",
    // GROUP BY read in the key's order, or sorted by SQLite: NULL groups,
    // a key without NULLs, negative and far-apart keys, aggregates that see
    // the rows' order, and keys it does not take (floats, texts, two
    // columns).
    "SELECT g, count(*), sum(v), group_concat(k) FROM t GROUP BY g",
    "SELECT w, count(*), group_concat(k) FROM s GROUP BY w",
    "SELECT v, count(*), group_concat(k), sum(f) FROM t GROUP BY v",
    "SELECT x, count(*), group_concat(k) FROM s GROUP BY x",
    "SELECT g, min(name), max(name), avg(f), sum(f) FROM t WHERE k > 50 GROUP BY g HAVING count(*) > 3",
    "SELECT k % 4, count(*) FROM t GROUP BY k % 4",
    "SELECT f, count(*) FROM t WHERE k < 80 GROUP BY f",
    "SELECT name, group_concat(k) FROM t GROUP BY name",
    "SELECT g, v, count(*) FROM t WHERE k < 200 GROUP BY g, v",
    "SELECT s.w, count(*), group_concat(t.k) FROM s JOIN t ON t.k = s.k GROUP BY s.w",
    "SELECT g, count(*) FROM t GROUP BY g ORDER BY g DESC LIMIT 3",
    "SELECT DISTINCT g FROM t",
    // ORDER BY other columns read in its order: NULLs both ways, ties left in
    // scan order, texts, several keys, a window of LIMIT and OFFSET, a
    // condition SQLite still tests, and orders it sorts itself.
    "SELECT k, f FROM t WHERE k >= 100 AND k < 160 ORDER BY f DESC",
    "SELECT k, v FROM t WHERE k < 120 ORDER BY v",
    "SELECT k, v FROM t WHERE k < 120 ORDER BY v NULLS LAST",
    "SELECT k, v FROM t WHERE k < 120 ORDER BY v DESC NULLS LAST LIMIT 7",
    "SELECT k, g FROM t ORDER BY g DESC LIMIT 12",
    "SELECT k, g FROM t ORDER BY g LIMIT 5 OFFSET 40",
    "SELECT k, name FROM t WHERE k < 90 ORDER BY name, k DESC",
    "SELECT k, name, g FROM t ORDER BY name DESC, g NULLS FIRST LIMIT 20",
    "SELECT k AS key, f AS x FROM t WHERE k > 300 ORDER BY x LIMIT 9",
    "SELECT k, f FROM t WHERE k > 200 ORDER BY 2 DESC LIMIT 4",
    "SELECT k, v FROM t WHERE v > 0 ORDER BY v DESC LIMIT 6",
    "SELECT k, g FROM t WHERE name LIKE 'n1%' ORDER BY g LIMIT 10",
    "SELECT k, v FROM t WHERE v = 3 OR g = 2 ORDER BY v, k LIMIT 8",
    "SELECT k, v FROM t ORDER BY v * 2 DESC, k LIMIT 5",
    "SELECT k FROM t ORDER BY f DESC LIMIT 0",
    "SELECT t.k, s.w FROM t JOIN s ON s.k = t.k ORDER BY t.f DESC LIMIT 5",
};

TEST_P(PushdownDifferential, EveryRoadAnswersAsThePlainScan) {
    ASSERT_TRUE(pushing_ && plain_);
    for (const char* sql : kSelects) {
        const std::string pushed = run(*pushing_, sql);
        EXPECT_EQ(pushed, run(*plain_, sql)) << sql;
        EXPECT_EQ(pushed.rfind("error: ", 0), std::string::npos) << sql << ": " << pushed;
    }
}

// A point read by the key is answered from its scan alone: which texts take
// that road, and that each text of one shape, planned afresh, shared or
// cached under its own text, gives its own key's row as SQLite's road does.
TEST_P(PushdownDifferential, PointReadsByTheKeyAnswerEachTextsOwnRow) {
    ASSERT_TRUE(pushing_ && plain_);
    const struct {
        const char* sql;
        bool direct;
    } kShapes[] = {
        {"SELECT v FROM t WHERE k = 5", true},
        {"SELECT k, v, g FROM t WHERE 5 = k", true},
        {"SELECT v FROM t WHERE k = -5", true},
        {"SELECT v FROM t WHERE k = 5 AND k = 5", true},
        {"SELECT v, name FROM t WHERE k = 5", false},   // a text column
        {"SELECT f FROM t WHERE k = 5", false},         // a float column
        {"SELECT v + 1 FROM t WHERE k = 5", false},     // an expression
        {"SELECT v FROM t WHERE k = 5 AND v > 0", false},
        {"SELECT v FROM t WHERE k = 5 AND k = 6", false},
        {"SELECT v FROM t WHERE k = 5.0", true},  // bound as the integer 5
        {"SELECT v FROM t WHERE k = 5.5", false},
        {"SELECT v FROM t WHERE g = 5", false},         // not the key
        {"SELECT v FROM t WHERE k = 5 ORDER BY v", false},
        {"SELECT v FROM t WHERE k = 5 LIMIT 1", false},
        {"SELECT count(v) FROM t WHERE k = 5", false},
        {"SELECT DISTINCT v FROM t WHERE k = 5", false},
        {"SELECT t.v FROM t JOIN s ON s.k = t.k WHERE t.k = 6", false},
    };
    for (const auto& shape : kShapes) {
        auto planned = pushing_->plan_statement(shape.sql);
        ASSERT_TRUE(planned.has_value()) << shape.sql << ": " << to_string(planned.error());
        EXPECT_EQ((*planned)->plan()->direct_point() != nullptr, shape.direct) << shape.sql;
        auto plain = plain_->plan_statement(shape.sql);
        ASSERT_TRUE(plain.has_value()) << shape.sql;
        EXPECT_EQ((*plain)->plan()->direct_point(), nullptr) << shape.sql << ": nothing is pushed";
        EXPECT_EQ(run(*pushing_, shape.sql), run(*plain_, shape.sql)) << shape.sql;
    }
    // Present keys, NULL cells (k % 7 == 0), absent and negative keys, the
    // extremes; each key twice, so its text is met again.
    const std::int64_t keys[] = {3, 7, 8, 0, 399, 400, -1, 14, 3, INT64_MIN, INT64_MAX, 250, 251};
    for (int round = 0; round < 2; ++round) {
        for (const std::int64_t key : keys) {
            const std::string sql = fmt::format("SELECT v, k, g FROM t WHERE k = {}", key);
            const std::string direct = run(*pushing_, sql);
            EXPECT_EQ(direct, run(*plain_, sql)) << sql;
            const bool present = key >= 0 && key < kRows;
            EXPECT_EQ(direct.empty(), !present) << sql << ": " << direct;
        }
    }
}

// Texts of one point shape after the first read their own key through the
// shape's one plan; a text whose key literals disagree, or whose shape is
// another, plans its own; rows committed since are read at each run's own
// read point.
TEST_P(PushdownDifferential, TextsOfOnePointShapeReadTheirOwnKeyThroughOnePlan) {
    ASSERT_TRUE(pushing_ && plain_);
    const auto same = [this](const std::string& sql) {
        const std::string direct = run(*pushing_, sql);
        EXPECT_EQ(direct, run(*plain_, sql)) << sql;
        return direct;
    };
    for (const std::int64_t key : {10, 11, 12, 4000}) same(fmt::format("SELECT v, k FROM t WHERE k = {}", key));
    auto planned = pushing_->plan_statement("SELECT v, k FROM t WHERE k = 13");
    ASSERT_TRUE(planned.has_value()) << to_string(planned.error());
    EXPECT_EQ((*planned)->point_key(), std::optional<std::int64_t>(13));
    // The same key twice, then two keys: the second must find no row.
    for (const char* sql : {"SELECT v FROM t WHERE k = 9 AND k = 9", "SELECT v FROM t WHERE k = 21 AND k = 21",
                            "SELECT v FROM t WHERE k = 9 AND k = 10", "SELECT v FROM t WHERE k = 10 AND 10 = k"}) {
        same(sql);
    }
    EXPECT_EQ(run(*pushing_, "SELECT v FROM t WHERE k = 9 AND k = 10"), "");
    auto disagreeing = pushing_->plan_statement("SELECT v FROM t WHERE k = 9 AND k = 10");
    ASSERT_TRUE(disagreeing.has_value());
    EXPECT_FALSE((*disagreeing)->point_key().has_value());
    insert("t", {{cell(1, core::Value::int64(5000)), cell(2, core::Value::int64(77))}});
    EXPECT_EQ(same("SELECT v, k FROM t WHERE k = 5000"), run(*pushing_, "SELECT v, k FROM t WHERE k = 5000"));
    EXPECT_FALSE(same("SELECT v, k FROM t WHERE k = 5000").empty());
}

// A point text's plan its caller still holds keeps its own key while
// other texts of its shape are planned and run; the rows each gives stay
// its own key's.
TEST_P(PushdownDifferential, APointPlanStillHeldKeepsItsKey) {
    ASSERT_TRUE(pushing_ && plain_);
    const auto text = [](std::int64_t key) { return fmt::format("SELECT v, k FROM t WHERE k = {}", key); };
    for (const std::int64_t key : {10, 11}) EXPECT_EQ(run(*pushing_, text(key)), run(*plain_, text(key)));
    auto held = pushing_->plan_statement(text(13));
    ASSERT_TRUE(held.has_value()) << to_string(held.error());
    ASSERT_EQ((*held)->point_key(), std::optional<std::int64_t>(13));
    for (const std::int64_t key : {14, 15, 16}) {
        auto other = pushing_->plan_statement(text(key));
        ASSERT_TRUE(other.has_value()) << key;
        EXPECT_NE(other->get(), held->get()) << key;
        EXPECT_EQ((*other)->point_key(), std::optional<std::int64_t>(key));
        EXPECT_EQ((*held)->point_key(), std::optional<std::int64_t>(13)) << key;
        EXPECT_EQ(run(*pushing_, text(key + 10)), run(*plain_, text(key + 10)));
        EXPECT_EQ((*held)->point_key(), std::optional<std::int64_t>(13)) << key;
    }
}

// Point texts spelled every way a text may be written (case, spacing,
// signs, leading zeros, comments, a qualified name, a trailing semicolon,
// numbers a 64-bit integer cannot hold) give their own key's row through
// the shared plans as SQLite's road does, met once and again.
TEST_P(PushdownDifferential, PointTextsOfEverySpellingReadTheirOwnRow) {
    ASSERT_TRUE(pushing_ && plain_);
    const char* spellings[] = {
        "SELECT v FROM t WHERE k = {}",
        "select v from t where k={}",
        "SELECT v FROM t WHERE k = {};",
        "SELECT\tv\nFROM t\r\nWHERE  k  =  {}",
        "SELECT t.v FROM t WHERE t.k = {}",
        "SELECT v FROM t WHERE k = +{}",
        "SELECT v FROM t WHERE k = 00{}",
        "SELECT v FROM t WHERE k = {} -- the key",
        "SELECT v FROM t WHERE /* key */ k = {}",
        "SELECT v FROM t WHERE k = {}.0",
        "SELECT v FROM t WHERE k = {}e0",
        "SELECT v FROM t WHERE \"k\" = {}",
        "SELECT v FROM t WHERE k = {} AND 'a' = 'a'",
        "SELECT v FROM t WHERE k = {}0000000000000000000",
    };
    for (int round = 0; round < 2; ++round) {
        for (const char* spelling : spellings) {
            for (const std::int64_t key : {1, 6, 42, 399, 400}) {
                const std::string sql = fmt::format(fmt::runtime(spelling), key);
                EXPECT_EQ(run(*pushing_, sql), run(*plain_, sql)) << sql;
            }
        }
    }
}

// A point read by the key, at its plan's own key or through the shape's
// plan at another, is one pass over its table whose one batch the observer
// hears start and be produced, as a pass over a scan plan is heard.
TEST_P(PushdownDifferential, PointReadsAreOnePassHeardAsOneBatch) {
    ASSERT_TRUE(pushing_ && plain_);
    struct Heard final : core::SqlExecutionObserver {
        void notify(std::uint8_t event) override {
            if (event == kEventScanBatchStarts || event == kEventScanBatchProduced) events += std::to_string(event);
        }
        std::string events;
    };
    auto heard = std::make_shared<Heard>();
    ObserverSlot slot;
    slot.install(heard);
    pushing_->bind_observer(slot);
    // Each text twice: planned, shared or cached under its own text.
    for (int round = 0; round < 2; ++round) {
        for (const std::int64_t key : {5, 6, 399, 400, -3}) {
            const std::string sql = fmt::format("SELECT v, k FROM t WHERE k = {}", key);
            heard->events.clear();
            auto planned = pushing_->plan_statement(sql);
            ASSERT_TRUE(planned.has_value()) << sql << ": " << to_string(planned.error());
            ASSERT_NE((*planned)->plan()->direct_point(), nullptr) << sql;
            EXPECT_EQ(run(*pushing_, sql), run(*plain_, sql)) << sql;
            EXPECT_EQ(heard->events, "56") << sql;
            const Execution* execution = pushing_->last_execution();
            ASSERT_NE(execution, nullptr) << sql;
            EXPECT_EQ(execution->passes(), 1u) << sql;
        }
    }
}

// The row limits refuse a point's row as they refuse it on SQLite's road.
TEST_P(PushdownDifferential, PointReadsKeepTheRowLimit) {
    ASSERT_TRUE(pushing_ && plain_);
    const auto limited = [this](SqliteExecutor& executor, const std::string& sql) -> std::string {
        SqlLimits limits;
        limits.max_rows = 0;
        TaskLocalScope scope(limits, query_);
        auto planned = executor.plan_statement(sql);
        if (!planned) return "error: " + to_string(planned.error());
        auto batches = executor.execute(**planned, query_, limits);
        if (!batches) return "error: " + to_string(batches.error());
        std::size_t rows = 0;
        for (const auto& batch : *batches) rows += batch->num_rows();
        return fmt::format("{} rows", rows);
    };
    const std::string direct = limited(*pushing_, "SELECT v FROM t WHERE k = 12");
    EXPECT_EQ(direct, limited(*plain_, "SELECT v FROM t WHERE k = 12"));
    EXPECT_NE(direct.find("row limit exceeded"), std::string::npos) << direct;
    // No row, nothing over the limit.
    EXPECT_EQ(limited(*pushing_, "SELECT v FROM t WHERE k = 4000"), "0 rows");
}

// A point's result batches carry the statement's own schema (its names,
// aliases and types), as SQLite's road gives them, for a present and an
// absent key, whatever columns it names and in whatever order.
TEST_P(PushdownDifferential, PointResultsCarryTheStatementsSchema) {
    ASSERT_TRUE(pushing_ && plain_);
    const auto batches = [this](SqliteExecutor& executor, const std::string& sql) {
        TaskLocalScope scope(SqlLimits{}, query_);
        auto planned = executor.plan_statement(sql);
        EXPECT_TRUE(planned.has_value()) << sql;
        std::vector<std::shared_ptr<const arrow::RecordBatch>> out;
        if (!planned) return out;
        auto run = executor.execute(**planned, query_, SqlLimits{});
        EXPECT_TRUE(run.has_value()) << sql << ": " << to_string(run.error());
        if (run) out = std::move(*run);
        return out;
    };
    const auto fields = [](const arrow::RecordBatch& batch) {
        std::string out;
        for (std::size_t i = 0; i < batch.schema()->size(); ++i) {
            const arrow::Field& field = batch.schema()->field(i);
            out += fmt::format("{} {}{}; ", field.name, field.type.to_string(), field.nullable ? "" : " not null");
        }
        return out;
    };
    const char* shapes[] = {
        "SELECT v FROM t WHERE k = {}",      "SELECT v AS x FROM t WHERE k = {}",
        "SELECT v, g FROM t WHERE k = {}",   "SELECT g AS first, v AS second FROM t WHERE k = {}",
        "SELECT v, v AS w FROM t WHERE k = {}", "SELECT k AS key, v FROM t WHERE k = {}",
    };
    for (int round = 0; round < 2; ++round) {
        for (const char* shape : shapes) {
            for (const std::int64_t key : {12, 13, 4000}) {
                const std::string sql = fmt::format(fmt::runtime(shape), key);
                const auto direct = batches(*pushing_, sql);
                const auto plain = batches(*plain_, sql);
                ASSERT_FALSE(direct.empty()) << sql;
                ASSERT_FALSE(plain.empty()) << sql;
                EXPECT_EQ(fields(*direct.front()), fields(*plain.front())) << sql;
                EXPECT_EQ(run(*pushing_, sql), run(*plain_, sql)) << sql;
            }
        }
    }
}

// A point read that leaves its key column unread still counts the key's
// bytes: each byte limit refuses or lets through the key's row as the same
// read through SQLite does.
TEST_P(PushdownDifferential, PointReadsCountTheBytesOfTheKeyTheyLeaveUnread) {
    ASSERT_TRUE(pushing_);
    auto through_sqlite = open_executor(engine_table_relations(db()), false);
    ASSERT_TRUE(through_sqlite);
    const auto limited = [this](SqliteExecutor& executor, const std::string& sql, std::uint64_t bytes) -> std::string {
        SqlLimits limits;
        limits.max_arrow_bytes = bytes;
        TaskLocalScope scope(limits, query_);
        auto planned = executor.plan_statement(sql);
        if (!planned) return "error: " + to_string(planned.error());
        auto batches = executor.execute(**planned, query_, limits);
        if (!batches) return "error: " + to_string(batches.error());
        std::string out;
        for (const auto& batch : *batches) out += shown(*batch);
        return out;
    };
    // Key 12 holds v and g (16 bytes with the key, 24 with both); key 14 a
    // null v.
    const struct {
        const char* sql;
        std::uint64_t bytes;
        bool refused;
    } kCases[] = {
        {"SELECT v FROM t WHERE k = 12", 8, true},   {"SELECT v FROM t WHERE k = 12", 15, true},
        {"SELECT v FROM t WHERE k = 12", 16, false}, {"SELECT v, g FROM t WHERE k = 12", 23, true},
        {"SELECT v, g FROM t WHERE k = 12", 24, false}, {"SELECT g, v FROM t WHERE k = 12", 16, true},
        {"SELECT v FROM t WHERE k = 14", 7, true},   {"SELECT v FROM t WHERE k = 14", 8, false},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : kCases) {
            auto planned = pushing_->plan_statement(c.sql);
            ASSERT_TRUE(planned.has_value()) << c.sql;
            ASSERT_NE((*planned)->plan()->direct_point(), nullptr) << c.sql;
            const std::string direct = limited(*pushing_, c.sql, c.bytes);
            EXPECT_EQ(direct, limited(*through_sqlite, c.sql, c.bytes)) << c.sql << " under " << c.bytes;
            // Let through, the row still meets the collected result's own
            // limit (its arrays' buffers are larger).
            EXPECT_EQ(direct.find("SQL source row memory") != std::string::npos, c.refused)
                << c.sql << " under " << c.bytes << ": " << direct;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RowsWhere, PushdownDifferential, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "InRuns" : "InMemory";
                         });

}  // namespace
}  // namespace rerazuder::query::providers
