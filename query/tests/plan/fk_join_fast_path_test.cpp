// The foreign-key join short cut against the plain road: each statement runs
// on a session that takes the short cut and on one whose short cut declines
// everything, over the same tables; the rows, names and types must be equal,
// and the trace marker tells whether the short cut answered.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/include/ddl/table_ttl.h"
#include "core/include/reads/column_reads.h"
#include "core/include/reads/conditions.h"
#include "core/include/reads/row_queries.h"
#include "core/include/reads/value_key_bytes.h"
#include "core/include/reads/visible_scan.h"
#include "core/include/database/snapshot_pin.h"
#include "core/include/execution.h"
#include "core/include/maintenance.h"
#include "query/src/plan/fk_join_fast_path.h"
#include "query/src/session/statement_execution.h"
#include "query/tests/sqlite/sql_road_fixture.h"

namespace rerazuder::query::plan {
namespace {

using providers::test::cell;
using providers::test::column;
using providers::test::text;
using providers::test::type;

class DecliningFkJoin final : public FkJoinAggregation {
public:
    std::optional<QueryResult<RecordBatches>> fk_join_aggregate(const std::map<std::string, core::TableHandle>&,
                                                                const std::shared_ptr<PlannedQuery>&,
                                                                const RegisteredQuery&, SqlLimits) override {
        return std::nullopt;
    }
};

core::IndexDef index(std::string name, std::uint16_t column_id, core::IndexKind kind = core::IndexKind::Bitmap) {
    core::IndexDef def;
    def.name = std::move(name);
    def.column_id = column_id;
    def.kind = kind;
    return def;
}

struct Outcome {
    std::string rows;  // or "error: ..."
    std::string names;
    std::string types;
    std::uint8_t marker = 0;
};

struct Case {
    const char* sql;
    bool answered;
    bool ordered;  // the ORDER BY keys are unique: the rows compare in order
};

const std::vector<Case> kJoinCases = {
    {"SELECT count(*) FROM c JOIN p ON c.p_id = p.id", true, true},
    {"SELECT count(*) FROM c JOIN p ON c.p_id = p.id WHERE p.region = 'eu'", true, true},
    {"SELECT count(*), sum(c.qty) FROM c JOIN p ON c.p_id = p.id WHERE p.region = 'eu'", true, true},
    {"SELECT count(1) AS n FROM p JOIN c ON p.id = c.p_id WHERE c.qty > 3", true, true},
    // NaN is NULL to SQL: skipped by every aggregate, NULL in a row.
    {"SELECT sum(c.f), min(c.f), max(c.f), count(c.f) FROM c JOIN p ON p.id = c.p_id", true, true},
    {"SELECT min(c.qty), max(c.qty), count(c.qty) FROM p JOIN c ON p.id = c.p_id WHERE p.region LIKE 'e%'", true,
     true},
    {"SELECT count(*), sum(c.qty), min(c.f) FROM c JOIN p ON c.p_id = p.id WHERE p.region = 'nowhere'", true, true},
    {"SELECT p.name, c.qty FROM p JOIN c ON p.id = c.p_id ORDER BY c.qty LIMIT 5", true, true},
    {"SELECT c.id, c.qty FROM c JOIN p ON c.p_id = p.id ORDER BY c.id DESC OFFSET 2", true, true},
    {"SELECT c.id, c.big, p.* FROM c JOIN p ON c.p_id = p.id ORDER BY c.id", true, true},
    {"SELECT p.*, c.qty FROM c JOIN p ON c.p_id = p.id", true, false},
    {"SELECT c.id AS cid, p.id FROM c, p WHERE c.p_id = p.id AND p.region = 'us' AND c.qty > 3 ORDER BY cid",
     true, true},
    {"SELECT c.id, c.f FROM c JOIN p ON c.p_id = p.id ORDER BY c.f DESC NULLS LAST, c.id LIMIT 6", true, true},
    {"SELECT c.f, c.id FROM c JOIN p ON c.p_id = p.id ORDER BY 1 NULLS FIRST, 2 DESC LIMIT 7 OFFSET 1", true,
     true},
    {"SELECT c.id FROM c JOIN p ON c.p_id = p.id WHERE p.region = 'nowhere'", true, true},
    {"SELECT c.id, p.region FROM c JOIN p ON c.p_id = p.id WHERE c.id BETWEEN 3 AND 9 ORDER BY c.id", true, true},
    // Declined: the plain road answers.
    {"SELECT p.region, count(*) FROM c JOIN p ON c.p_id = p.id GROUP BY p.region", false, false},
    {"SELECT c.id, p.id FROM c LEFT JOIN p ON c.p_id = p.id ORDER BY c.id", false, true},
    {"SELECT count(*) FROM c LEFT JOIN p ON c.p_id = p.id", false, true},
    {"SELECT c.id, p.id FROM p RIGHT JOIN c ON c.p_id = p.id ORDER BY c.id", false, true},
    {"SELECT c.id, p.id FROM c FULL JOIN p ON c.p_id = p.id ORDER BY c.id, p.id", false, true},
    {"SELECT count(*) FROM c JOIN c AS d ON c.p_id = d.id", false, true},
    {"SELECT count(*) FROM c JOIN p ON c.p_id = p.id WHERE p.a = c.qty", false, true},
    {"SELECT count(*) FROM c JOIN p ON c.p_id = p.id WHERE 1 = 1", false, true},
    {"SELECT count(*) FROM c JOIN p ON c.p_id = p.id WHERE c.note LIKE '%ipe%'", false, true},
    {"SELECT count(*) FROM c JOIN p ON c.p_id = p.id WHERE p.name = 'n1'", false, true},
    {"SELECT id FROM c JOIN p ON c.p_id = p.id", false, true},
    {"SELECT * FROM c WHERE NOT EXISTS (SELECT 1 FROM p WHERE p.id = c.p_id) AND c.qty > 3 ORDER BY c.id", false,
     true},
    {"SELECT * FROM c WHERE c.p_id NOT IN (SELECT id FROM p) ORDER BY c.id", false, true},
    {"SELECT * FROM c WHERE c.p_id IN (SELECT id FROM p WHERE region = 'us') ORDER BY c.id", false, true},
    {"SELECT count(*) FROM c JOIN p ON c.p_id = p.id LIMIT 1 OFFSET 1", false, true},
    {"SELECT count(*) FROM c JOIN p ON c.p_id = p.id LIMIT 0", false, true},
    {"SELECT count(NULL) FROM c JOIN p ON c.p_id = p.id", false, true},
    {"SELECT c.id, c.qty FROM c JOIN p ON c.p_id = p.id ORDER BY c.qty + 1, c.id LIMIT 3", false, true},
    {"SELECT c.id FROM c JOIN p ON c.p_id = p.id ORDER BY c.qty, c.id LIMIT 3", false, true},
    // A text column of the child read: its scan's bytes on the plain road are not known here.
    {"SELECT * FROM c JOIN p ON c.p_id = p.id ORDER BY c.id", false, true},
    {"SELECT sum(p.a) FROM c JOIN p ON c.p_id = p.id", false, true},
    {"SELECT c.qty + 1 FROM c JOIN p ON c.p_id = p.id", false, false},
    {"SELECT count(*) FROM c JOIN p ON c.p_id = p.a", false, true},
    {"SELECT sum(c.big) FROM c JOIN p ON c.p_id = p.id", false, true},
};

// Child rows kept by a subquery over p (k, made by make_kept_child).
const std::vector<Case> kKeptCases = {
    {"SELECT * FROM k WHERE k.p_id IN (SELECT id FROM p WHERE region = 'us') ORDER BY k.id", true, true},
    {"SELECT * FROM k WHERE p_id IN (SELECT p.id FROM p)", true, false},
    {"SELECT * FROM k WHERE EXISTS (SELECT 1 FROM p WHERE p.id = k.p_id AND p.region = 'eu') AND k.qty > 3 "
     "ORDER BY k.id",
     true, true},
    {"SELECT * FROM k WHERE EXISTS (SELECT * FROM p WHERE k.r = p.id) ORDER BY k.qty DESC, k.id LIMIT 4 OFFSET 1",
     true, true},
    {"SELECT count(*) FROM k WHERE k.r IN (SELECT id FROM p WHERE region = 'eu')", true, true},
    {"SELECT sum(k.qty), max(k.qty), count(k.qty) FROM k WHERE EXISTS (SELECT 1 FROM p WHERE p.id = k.p_id)", true,
     true},
    {"SELECT * FROM k WHERE k.p_id IN (SELECT id FROM p WHERE region = 'nowhere')", true, true},
    // NULL keys have no parent: NOT EXISTS keeps them.
    {"SELECT * FROM k WHERE NOT EXISTS (SELECT 1 FROM p WHERE p.id = k.p_id AND p.region = 'eu') ORDER BY k.id",
     true, true},
    {"SELECT * FROM k WHERE k.r NOT IN (SELECT id FROM p WHERE region = 'us') ORDER BY k.id", true, true},
    // Declined: the plain road answers.
    {"SELECT * FROM k WHERE NOT EXISTS (SELECT 1 FROM p WHERE p.id = k.p_id) AND k.qty > 3 ORDER BY k.id", false,
     true},
    {"SELECT * FROM k WHERE NOT EXISTS (SELECT 1 FROM p WHERE p.id = k.r AND k.qty > 3) ORDER BY k.id", false,
     true},
    {"SELECT * FROM k WHERE k.p_id NOT IN (SELECT id FROM p WHERE region = 'us') ORDER BY k.id", false, true},
    {"SELECT * FROM k WHERE NOT EXISTS (SELECT 1 FROM p WHERE p.id = k.p_id AND p.region = 'nowhere') "
     "ORDER BY k.id",
     false, true},
    {"SELECT * FROM k WHERE k.r NOT IN (SELECT id FROM p WHERE region = 'nowhere') ORDER BY k.id", false, true},
    {"SELECT k.id, k.qty FROM k WHERE k.p_id IN (SELECT id FROM p) ORDER BY k.id", false, true},
    {"SELECT k.qty, k.id, k.p_id, k.r FROM k WHERE k.p_id IN (SELECT id FROM p) ORDER BY k.id", false, true},
    {"SELECT count(*) FROM k WHERE NOT EXISTS (SELECT 1 FROM p WHERE p.id = k.p_id)", false, true},
    {"SELECT * FROM k WHERE EXISTS (SELECT count(*) FROM p WHERE p.id = k.p_id AND p.region = 'nowhere') "
     "ORDER BY k.id",
     false, true},
    {"SELECT * FROM k WHERE k.p_id IN (SELECT id FROM p WHERE region = 'eu' ORDER BY id LIMIT 1) ORDER BY k.id",
     false, true},
    {"SELECT * FROM k WHERE EXISTS (SELECT 1 FROM p WHERE p.a = k.qty) ORDER BY k.id", false, true},
    {"SELECT * FROM k WHERE k.p_id IN (SELECT p.a FROM p) ORDER BY k.id", false, true},
    {"SELECT * FROM p WHERE p.id IN (SELECT k.p_id FROM k) ORDER BY p.id", false, true},
    {"SELECT * FROM k WHERE k.p_id IN (SELECT id FROM p) OR k.qty = 1 ORDER BY k.id", false, true},
};

class FkJoinFastPath : public providers::test::ProviderDatabase {
protected:
    static constexpr std::int64_t kBig = std::int64_t{1} << 62;

    void SetUp() override {
        make_table("p",
                   {column(1, "id", type(core::TypeKind::Int64), true), column(2, "region", type(core::TypeKind::Bytes)),
                    column(3, "name", type(core::TypeKind::Bytes)), column(4, "a", type(core::TypeKind::Int64))},
                   {index("p_region", 2)}, {});
        core::ForeignKey fk;
        fk.id = 1;
        fk.name = "c_p";
        fk.columns = {2};
        fk.ref_table = "p";
        fk.ref_columns = {1};
        make_table("c",
                   {column(1, "id", type(core::TypeKind::Int64), true), column(2, "p_id", type(core::TypeKind::Int64)),
                    column(3, "qty", type(core::TypeKind::Int64)), column(4, "f", type(core::TypeKind::Float64)),
                    column(5, "big", type(core::TypeKind::Int64)), column(6, "note", type(core::TypeKind::Bytes))},
                   {index("c_p_id", 2), index("c_note", 6, core::IndexKind::FmIndex)}, {fk});
        const char* regions[] = {"eu", "us", "eu", "asia", "us", "eu"};
        std::vector<std::vector<core::Cell>> parents;
        for (std::int64_t id = 1; id <= 6; ++id) {
            parents.push_back({cell(1, core::Value::int64(id)), cell(2, text(regions[id - 1])),
                               cell(3, text("n" + std::to_string(id))), cell(4, core::Value::int64(id * 2))});
        }
        insert("p", std::move(parents));
        std::vector<std::vector<core::Cell>> children;
        for (std::int64_t id = 1; id <= 24; ++id) {
            std::vector<core::Cell> cells{cell(1, core::Value::int64(id))};
            // Every eleventh child names no parent (NULL): an inner join drops it.
            if (id % 11 != 0) cells.push_back(cell(2, core::Value::int64(1 + id % 6)));
            if (id % 5 != 0) cells.push_back(cell(3, core::Value::int64((id * 7) % 31)));
            if (id % 4 == 1) {
                cells.push_back(cell(4, core::Value::float64(std::numeric_limits<double>::quiet_NaN())));
            } else if (id % 4 != 3) {
                cells.push_back(cell(4, core::Value::float64(0.25 * static_cast<double>(id))));
            }
            cells.push_back(cell(5, core::Value::int64(id <= 2 ? kBig : id)));
            cells.push_back(cell(6, text(id % 2 ? "ripe" : "green")));
            children.push_back(std::move(cells));
        }
        insert("c", std::move(children));

        fast_ = open_sql_session(db()).value();
        plain_ = open_sql_session(db()).value();
        plain_->fk_join_aggregation = std::make_shared<DecliningFkJoin>();
    }

    void make_table(const std::string& name, std::vector<core::ColumnDef> columns, std::vector<core::IndexDef> indexes,
                    std::vector<core::ForeignKey> keys) {
        core::Schema schema;
        schema.schema_id = 1;
        schema.columns = std::move(columns);
        schema.indexes = std::move(indexes);
        schema.constraints.foreign_keys = std::move(keys);
        auto id = core::create_table(*db(), name, core::LiveTable{}, std::move(schema));
        ASSERT_TRUE(id.has_value()) << id.error().message();
        ids_[name] = *id;
    }

    // k keeps its rows by a subquery over p: two keys into p, one NOT NULL,
    // and only columns whose bytes the plain road counts by rows alone.
    void make_kept_child() {
        core::ColumnDef r = column(3, "r", type(core::TypeKind::Int64));
        r.flags.bits = 0;
        make_table("k",
                   {column(1, "id", type(core::TypeKind::Int64), true), column(2, "p_id", type(core::TypeKind::Int64)),
                    r, column(4, "qty", type(core::TypeKind::Int64))},
                   {index("k_p_id", 2), index("k_r", 3)},
                   {core::ForeignKey{1, "k_p", {2}, "p", {1}, {}, {}}, core::ForeignKey{2, "k_r", {3}, "p", {1}, {}, {}}});
        std::vector<std::vector<core::Cell>> rows;
        for (std::int64_t id = 1; id <= 12; ++id) {
            std::vector<core::Cell> cells{cell(1, core::Value::int64(id)), cell(3, core::Value::int64(1 + (id * 5) % 6))};
            if (id % 4 != 0) cells.push_back(cell(2, core::Value::int64(1 + id % 6)));
            if (id % 3 != 0) cells.push_back(cell(4, core::Value::int64((id * 7) % 13)));
            rows.push_back(std::move(cells));
        }
        insert("k", std::move(rows));
        fast_ = open_sql_session(db()).value();
        plain_ = open_sql_session(db()).value();
        plain_->fk_join_aggregation = std::make_shared<DecliningFkJoin>();
    }

    Outcome run(SqlSession& session, const std::string& sql, SqlLimits limits = {},
            const std::function<void(const RegisteredQuery&)>& before = {}) {
        auto query = register_query(*session.registry, session.observer, {}).value();
        if (before) before(query);
        core::ScopedTraceFrame frame;
        auto result = run_in_task_local_scope(limits, query, [&] {
            return session.pipeline->run_sql_text(session, sql, query);
        });
        Outcome out;
        out.marker = frame.frame().detail_flag;
        if (!result) {
            out.rows = "error: " + to_string(result.error());
            return out;
        }
        out.rows = test_road::render(*result);
        out.names = test_road::names_of(*result);
        out.types = test_road::types_of(*result);
        return out;
    }

    static std::string sorted_rows(const std::string& rows) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (;;) {
            const std::size_t bar = rows.find(" | ", start);
            parts.push_back(rows.substr(start, bar - start));
            if (bar == std::string::npos) break;
            start = bar + 3;
        }
        std::sort(parts.begin(), parts.end());
        std::string out;
        for (const std::string& part : parts) out += part + "\n";
        return out;
    }

    // Each statement on both roads, spelled with `suffix` so that no result
    // cached under another spelling answers it.
    void expect_cases(const std::vector<Case>& cases, const std::string& suffix) {
        for (const Case& c : cases) {
            const std::string sql = c.sql + suffix;
            SCOPED_TRACE(sql);
            const Outcome fast = run(*fast_, sql);
            const Outcome plain = run(*plain_, sql);
            EXPECT_EQ(fast.marker == 1, c.answered) << fast.rows;
            EXPECT_NE(plain.marker, 1);
            EXPECT_EQ(fast.names, plain.names);
            EXPECT_EQ(fast.types, plain.types);
            if (c.ordered) {
                EXPECT_EQ(fast.rows, plain.rows);
            } else {
                EXPECT_EQ(sorted_rows(fast.rows), sorted_rows(plain.rows));
            }
        }
    }

    void execute(const std::string& sql) {
        auto query = register_query(*plain_->registry, plain_->observer, {}).value();
        auto finished = execute_registered_statement(plain_, sql, query);
        ASSERT_TRUE(finished) << to_string(finished.error());
        EXPECT_TRUE(finished->control()->transition(QueryState::Serializing, QueryState::Completed));
        EXPECT_TRUE(finished->complete_registered_query());
    }

    std::shared_ptr<SqlSession> fast_;
    std::shared_ptr<SqlSession> plain_;
};

TEST_F(FkJoinFastPath, AnswersEqualThePlainRoad) { expect_cases(kJoinCases, ""); }

TEST_F(FkJoinFastPath, KeptChildRowsEqualThePlainRoad) {
    make_kept_child();
    expect_cases(kKeptCases, "");
    EXPECT_EQ(run(*fast_, "SELECT * FROM k WHERE k.p_id NOT IN (SELECT id FROM p)").marker, 2);
}

// The child read as columns takes other roads once the rows lie in runs,
// and again when newer versions in memory shadow them: a moved key or a
// deleted row is proved against the row as read on each.
TEST_F(FkJoinFastPath, AnswersHoldOverRunsAndShadowedRows) {
    make_kept_child();
    for (const char* table : {"p", "c", "k"}) ASSERT_TRUE(core::checkpoint_table(*db(), table));
    expect_cases(kJoinCases, " -- runs");
    expect_cases(kKeptCases, " -- runs");
    execute("UPDATE c SET p_id = 2 WHERE id = 6");
    execute("DELETE FROM c WHERE id = 12");
    execute("UPDATE k SET p_id = 1, r = 4 WHERE id = 5");
    expect_cases(kJoinCases, " -- shadowed");
    expect_cases(kKeptCases, " -- shadowed");
}

TEST_F(FkJoinFastPath, MarksEveryJoinItTests) {
    EXPECT_EQ(run(*fast_, "SELECT c.id FROM p RIGHT JOIN c ON c.p_id = p.id").marker, 2);
    EXPECT_EQ(run(*fast_, "SELECT count(*) FROM c").marker, 0);
    EXPECT_EQ(run(*fast_, "SELECT c.id FROM c JOIN p ON c.p_id = p.id ORDER BY c.id LIMIT 1").marker, 1);
}

TEST_F(FkJoinFastPath, AnIntegerSumOverflowFailsAsOnThePlainRoad) {
    const Outcome fast = run(*fast_, "SELECT sum(c.big) FROM c JOIN p ON c.p_id = p.id");
    EXPECT_EQ(fast.rows, run(*plain_, "SELECT sum(c.big) FROM c JOIN p ON c.p_id = p.id").rows);
    EXPECT_EQ(fast.rows, "error: sqlite error: integer overflow");
    EXPECT_EQ(fast.marker, 2);
    // The path itself refuses: its failure is what sends the statement on.
    auto query = register_query(*fast_->registry, fast_->observer, {}).value();
    auto planned = fast_->executor->plan_statement("SELECT sum(c.big) FROM c JOIN p ON c.p_id = p.id").value();
    std::lock_guard lock(fast_->tables_mu);
    auto answer = fast_->fk_join_aggregation->fk_join_aggregate(fast_->tables, planned, query, {});
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(to_string(answer->error()), "sqlite error: integer overflow");
}

TEST_F(FkJoinFastPath, ServesTablesUpToTheRowLimitAndNoTableWithATtlPolicy) {
    // Each run spells the statement its own way: a result cached under one
    // spelling would answer without reading.
    const auto sql = [](int n) {
        return "SELECT c.id, c.qty FROM c JOIN p ON c.p_id = p.id ORDER BY c.id LIMIT " + std::to_string(100 + n);
    };
    // c holds 24 rows: served at a row limit of 24; at 23 the plain road's
    // scan of c fails, and so the path declines.
    EXPECT_EQ(run(*fast_, sql(0), SqlLimits{24, 67'108'864}).marker, 1);
    const Outcome over = run(*fast_, sql(1), SqlLimits{23, 67'108'864});
    EXPECT_EQ(over.marker, 2);
    EXPECT_EQ(over.rows.substr(over.rows.find("result limit")), "result limit exceeded: SQL source row limit exceeded (24 > 23)");
    // The byte limit the same way: the scans' bytes, then the result's.
    for (const std::uint64_t bytes : {100, 300, 400}) {
        SCOPED_TRACE(bytes);
        const Outcome fast = run(*fast_, sql(2 + static_cast<int>(bytes)), SqlLimits{1000, bytes});
        const Outcome plain = run(*plain_, sql(2 + static_cast<int>(bytes)), SqlLimits{1000, bytes});
        const auto message = [](const std::string& rows) {
            const auto at = rows.find("result limit");
            return at == std::string::npos ? rows : rows.substr(at);
        };
        EXPECT_EQ(message(fast.rows), message(plain.rows));
        EXPECT_EQ(fast.marker == 1, plain.rows.find("error") == std::string::npos);
    }

    core::ColumnDef at = column(7, "at", type(core::TypeKind::TimestampNanos));
    make_table("t", {column(1, "id", type(core::TypeKind::Int64), true), column(2, "p_id", type(core::TypeKind::Int64)), at},
               {index("t_p_id", 2)}, {core::ForeignKey{1, "t_p", {2}, "p", {1}, {}, {}}});
    ASSERT_TRUE(core::set_table_ttl(*db(), "t", std::pair<std::string, std::int64_t>{"at", 3'600'000'000'000}, false));
    auto session = open_sql_session(db()).value();
    const Outcome ttl = run(*session, "SELECT count(*) FROM t JOIN p ON t.p_id = p.id");
    EXPECT_EQ(ttl.rows, "0");
    EXPECT_EQ(ttl.marker, 2);
}

TEST_F(FkJoinFastPath, ACancelledQueryFailsThePathAndThenThePlainRoad) {
    const std::string sql = "SELECT count(*) FROM c JOIN p ON c.p_id = p.id";
    auto query = register_query(*fast_->registry, fast_->observer, {}).value();
    auto planned = fast_->executor->plan_statement(sql).value();
    query.control->request_cancel(core::CancellationReason::ClientRequest);
    {
        std::lock_guard lock(fast_->tables_mu);
        auto answer = fast_->fk_join_aggregation->fk_join_aggregate(fast_->tables, planned, query, {});
        ASSERT_TRUE(answer.has_value());
        ASSERT_FALSE(answer->has_value());
        EXPECT_NE(to_string(answer->error()).find("cancel"), std::string::npos) << to_string(answer->error());
    }
    const Outcome cancelled = run(*fast_, sql, {}, [](const RegisteredQuery& q) {
        q.control->request_cancel(core::CancellationReason::ClientRequest);
    });
    EXPECT_NE(cancelled.rows.find("cancel"), std::string::npos) << cancelled.rows;
    EXPECT_NE(cancelled.marker, 1);
}

// A commit between the parent's read and the child's (a new child row, a
// deleted parent) does not reach the answer: every read is made at the
// read point the path took first.
class FkJoinReadPoint : public FkJoinFastPath {
protected:
    // Runs `sql` with a commit between the reads that deletes parent
    // `parent` (with the rows of `children` naming it, as the foreign keys
    // demand) and inserts `added` into `table`.
    void expect_first_read_point(const std::string& sql, std::int64_t parent,
                                 const std::vector<std::pair<std::string, std::vector<std::uint16_t>>>& children,
                                 const std::string& table, std::vector<core::Cell> added) {
        SCOPED_TRACE(sql);
        const Outcome before = run(*plain_, sql);
        std::vector<std::pair<std::string, std::uint64_t>> deletions;
        std::vector<std::pair<std::string, std::vector<std::uint16_t>>> keyed = children;
        keyed.emplace_back("p", std::vector<std::uint16_t>{1});
        for (const auto& [name, keys] : keyed) {
            const core::TableLockGuard guard = core::lock_table(handle(name));
            auto rows = core::collect_visible_rows_now(guard.table(), core::current_read_point(db()->core()).value());
            ASSERT_TRUE(rows);
            for (const core::Row& row : *rows) {
                const bool names_parent = std::any_of(keys.begin(), keys.end(), [&](std::uint16_t key) {
                    const auto cell = row.columns.find(key);
                    return cell != row.columns.end() && cell->second.as_int64() == parent;
                });
                if (names_parent) deletions.emplace_back(name, row.row_id.value);
            }
        }
        bool committed = false;
        fast_->fk_join_aggregation = fk_join_fast_path([&] {
            if (committed) return;
            committed = true;
            core::CoreTransaction txn = core::begin_default_transaction(db());
            txn.writes.push_back(core::StagedWrite{ids_.at(table), core::staged_op::Insert{added}});
            for (const auto& [name, row_id] : deletions) {
                txn.writes.push_back(core::StagedWrite{ids_.at(name), core::staged_op::Delete{row_id}});
            }
            auto done = core::commit_transaction(txn);
            ASSERT_TRUE(done.has_value()) << done.error().message();
        });
        const Outcome during = run(*fast_, sql);
        ASSERT_TRUE(committed);
        EXPECT_EQ(during.marker, 1);
        EXPECT_EQ(during.rows, before.rows);
        EXPECT_NE(run(*plain_, sql).rows, before.rows);  // the commit did change the answer
    }
};

TEST_F(FkJoinReadPoint, EveryReadIsMadeAtTheReadPointTakenFirst) {
    const std::vector<std::pair<std::string, std::vector<std::uint16_t>>> children = {{"c", {2}}};
    expect_first_read_point("SELECT count(*), sum(c.qty) FROM c JOIN p ON c.p_id = p.id", 3, children, "c",
                            {cell(1, core::Value::int64(100)), cell(2, core::Value::int64(2)),
                             cell(3, core::Value::int64(5))});
    expect_first_read_point("SELECT c.id, p.name FROM c JOIN p ON c.p_id = p.id WHERE p.region = 'eu' ORDER BY c.id", 1,
                            children, "c",
                            {cell(1, core::Value::int64(101)), cell(2, core::Value::int64(2)),
                             cell(3, core::Value::int64(5))});
}

TEST_F(FkJoinReadPoint, KeptChildRowsAreReadAtTheReadPointTakenFirst) {
    make_kept_child();
    const std::vector<std::pair<std::string, std::vector<std::uint16_t>>> children = {{"c", {2}}, {"k", {2, 3}}};
    expect_first_read_point("SELECT * FROM k WHERE k.r IN (SELECT id FROM p WHERE region = 'eu') ORDER BY k.id", 3,
                            children, "k", {cell(1, core::Value::int64(100)), cell(3, core::Value::int64(1))});
    expect_first_read_point(
        "SELECT * FROM k WHERE NOT EXISTS (SELECT 1 FROM p WHERE p.id = k.r AND p.region = 'us') ORDER BY k.id", 6,
        children, "k", {cell(1, core::Value::int64(101)), cell(3, core::Value::int64(1))});
}

// A child whose key moved, or a child deleted, is no longer filed under its
// old parent as far as the answer goes; a key list longer than one bitmap
// IN takes counts the same rows.
TEST_F(FkJoinFastPath, ChildReadsProveEveryRowTheyCount) {
    for (const char* change : {"UPDATE c SET p_id = 2 WHERE id = 6", "DELETE FROM c WHERE id = 12"}) {
        SCOPED_TRACE(change);
        execute(change);
        for (const std::string sql : {"SELECT count(*), sum(c.qty) FROM c JOIN p ON c.p_id = p.id WHERE p.id = 1",
                                      "SELECT c.id, p.id AS pid FROM c JOIN p ON c.p_id = p.id ORDER BY c.id"}) {
            const std::string spelled = sql + " -- " + change;
            const Outcome fast = run(*fast_, spelled);
            EXPECT_EQ(fast.marker, 1);
            EXPECT_EQ(fast.rows, run(*plain_, spelled).rows);
        }
    }
    const std::string few_count = run(*plain_, "SELECT count(*) FROM c WHERE p_id BETWEEN 1 AND 3").rows;
    const std::string many_count = run(*plain_, "SELECT count(*) FROM c WHERE p_id IS NOT NULL").rows;
    const core::TableLockGuard guard = core::lock_table(handle("c"));
    const core::SnapshotStamp at = core::current_read_point(db()->core()).value();
    const auto resolver = core::table_condition_resolver();
    std::vector<core::KeyBytes> few;
    std::vector<core::KeyBytes> many;
    for (std::int64_t key = 1; key <= 70'000; ++key) {
        many.push_back(core::value_key_bytes(core::Value::int64(key)));
        if (key <= 3) few.push_back(many.back());
    }
    auto few_ids = core::child_row_ids(guard.table(), *resolver, 2, few, {}, at, nullptr);
    auto many_ids = core::child_row_ids(guard.table(), *resolver, 2, many, {}, at, nullptr);
    ASSERT_TRUE(few_ids && many_ids);
    EXPECT_EQ(std::to_string(few_ids->size()), few_count);
    EXPECT_EQ(std::to_string(many_ids->size()), many_count);
    EXPECT_EQ(core::count_child_rows(guard.table(), *resolver, 2, few, {}, at, nullptr).value(), few_ids->size());
    EXPECT_EQ(core::count_child_rows(guard.table(), *resolver, 2, many, {}, at, nullptr).value(), many_ids->size());
    // Read as columns, the same rows in the same order, the key list short
    // or long.
    for (const auto* list : {&few, &many}) {
        auto ids = core::child_row_ids(guard.table(), *resolver, 2, *list, {}, at, nullptr).value();
        auto columns = core::child_columns(guard.table(), *resolver, 2, *list, {3, 1}, at, nullptr);
        ASSERT_TRUE(columns && *columns);
        ASSERT_EQ((**columns).size(), 2u);
        auto qty = core::read_column_for_row_ids(guard.table(), ids, 3, at, core::unix_nanos_now()).value();
        auto id = core::read_column_for_row_ids(guard.table(), ids, 1, at, core::unix_nanos_now()).value();
        ASSERT_EQ((**columns)[0].size(), qty.size());
        ASSERT_EQ((**columns)[1].size(), id.size());
        for (std::size_t i = 0; i < qty.size(); ++i) {
            EXPECT_EQ((**columns)[0][i], qty[i].second);
            EXPECT_EQ((**columns)[1][i], id[i].second);
        }
    }
    const std::vector<core::QueryCondition> qty_over_10 = {
        core::QueryCondition{core::QueryCondition::Range{3, 11, std::numeric_limits<std::int64_t>::max()}}};
    EXPECT_EQ(core::count_child_rows(guard.table(), *resolver, 2, many, qty_over_10, at, nullptr).value(),
              core::child_row_ids(guard.table(), *resolver, 2, many, qty_over_10, at, nullptr)->size());
    auto keys = core::referenced_parent_keys(guard.table(), *core::table_index_probes(), 2, at);
    ASSERT_TRUE(keys && *keys);
    EXPECT_GE((*keys)->size(), 6u);
    EXPECT_FALSE(core::referenced_parent_keys(guard.table(), *core::table_index_probes(), 3, at).value());
}

}  // namespace
}  // namespace rerazuder::query::plan
