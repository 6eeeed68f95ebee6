// The direct read of simple queries against the planned road: the same
// texts through two sessions over the same tables, one with the direct read
// and one without, give the same rows, names, types and nullability (or the
// same error); the cases the direct read answers plan nothing.

#include <gtest/gtest.h>

#include <string>

#include "query/src/router/statement_router.h"
#include "query/src/session/statement_execution.h"
#include "query/src/session/statement_pipeline.h"
#include "query/tests/sqlite/sql_road_fixture.h"

namespace rerazuder::query::test_road {
namespace {

std::string fields_of(const RecordBatches& batches) {
    std::string out;
    for (const arrow::Field& field : batches.front()->schema()->fields()) {
        if (!out.empty()) out += ",";
        out += field.name + ":" + field.type.to_string() + (field.nullable ? "?" : "!");
    }
    return out;
}

class DirectDispatch : public SqlRoad {
protected:
    void SetUp() override {
        SqlRoad::SetUp();
        auto session = open_sql_session(db());
        ASSERT_TRUE(session.has_value()) << to_string(session.error());
        planned_ = *session;
        PipelineParts parts;
        parts.router = statement_router_front(db());
        parts.direct_dispatch = false;
        planned_->pipeline = sql_statement_pipeline(std::move(parts));
    }

    // Rows and fields, or the error text.
    static std::string outcome(SqlSession& session, const std::string& sql, const RegisteredQuery& query,
                               SqlLimits limits) {
        TaskLocalScope scope(limits, query);
        auto result = session.pipeline->run_sql_text(session, sql, query);
        if (!result) return "error: " + to_string(result.error());
        if (result->empty()) return "no batch";
        return fields_of(*result) + " = " + render(*result);
    }

    std::shared_ptr<SqlSession> planned_;
};

struct DirectCase {
    const char* sql;
    bool direct;  // answered without SQLite (for texts that give rows)
};

TEST_F(DirectDispatch, AnswersAsThePlannedRoadDoes) {
    const DirectCase cases[] = {
        {"SELECT name, price FROM t WHERE id = 2", true},
        {"SELECT * FROM t WHERE id = 3", true},
        // The literal fitted to the column as the binder fits it.
        {"SELECT * FROM t WHERE id = '5'", true},
        {"SELECT id FROM t WHERE id = -1", true},
        {"SELECT id FROM t WHERE id = 99", true},
        {"SELECT id, qty FROM t WHERE id >= 2 AND id < 5", true},
        {"SELECT id FROM t WHERE 4 > id", true},
        {"SELECT id, qty FROM t WHERE id BETWEEN 2 AND 5 AND qty IS NOT NULL", true},
        {"SELECT qty, id FROM t WHERE (id = 1)", true},
        {"SELECT id, name FROM t WHERE id > 0 AND name = 'apple'", true},
        {"SELECT id FROM t WHERE id > 0 AND price = 2", true},
        {"SELECT id FROM t WHERE id > 0 AND price > 1", true},
        {"SELECT id, name FROM t WHERE id < 6 AND name IS NULL", true},
        {"SELECT note FROM u WHERE uid = 13", true},
        {"SELECT id FROM t WHERE qty > 2", true},
        {"SELECT id, name FROM t WHERE id >= 1 AND name > 'b'", true},
        // Left to the planned road.
        {"SELECT id FROM t WHERE price = 1.5", false},
        {"SELECT id FROM t WHERE id = 1.0", false},
        {"SELECT id FROM t WHERE id = '1.0'", false},
        {"SELECT id FROM t WHERE id = '01'", false},
        {"SELECT id FROM t WHERE id = NULL", false},
        {"SELECT id FROM t WHERE id = 1 OR id = 2", false},
        {"SELECT id FROM t WHERE id <> 1", false},
        {"SELECT * FROM t", false},
        {"SELECT id FROM t WHERE id = 1 LIMIT 1", false},
        {"SELECT id FROM t WHERE id > 1 ORDER BY id DESC", false},
        {"SELECT DISTINCT qty FROM t WHERE id > 1", false},
        {"SELECT qty FROM t WHERE id > 1 GROUP BY qty", false},
        {"SELECT count(*) FROM t WHERE id > 1", false},
        {"SELECT id AS x FROM t WHERE id = 1", false},
        {"SELECT t.* FROM t WHERE id = 1", false},
        {"SELECT *, id FROM t WHERE id = 1", false},
        {"SELECT t.id FROM t WHERE id = 1", false},
        {"SELECT id FROM t AS x WHERE id = 1", false},
        {"SELECT note FROM t JOIN u ON t_id = id WHERE id = 1", false},
        {"SELECT note FROM t, u WHERE t_id = id AND id = 1", false},
        {"SELECT id FROM (SELECT id FROM t) WHERE id = 1", false},
        {"SELECT id, qty FROM t\nWHERE id = 2", true},
        {"SELECT id FROM t WHERE id IN (SELECT t_id FROM u, t WHERE id = 1)", false},
        // Names by the binder's rule: an exact name is the only one taken here.
        {"SELECT ID FROM t WHERE id = 1", false},
        {"SELECT id FROM T WHERE id = 1", false},
        {"SELECT id FROM \"T\" WHERE id = 1", false},
        {"SELECT nope FROM t WHERE id = 1", false},
        {"SELECT id FROM t WHERE nope = 1", false},
        {"SELECT id FROM t WHERE id = 1 FOR UPDATE", false},
    };
    for (const DirectCase& c : cases) {
        SCOPED_TRACE(c.sql);
        const std::uint64_t planned_before = executor_->times().planning_nanos;
        const std::string direct = outcome(*session_, c.sql, query_, {});
        // A text the binder refuses plans nothing on either road.
        if (!direct.starts_with("error: ")) {
            EXPECT_EQ(executor_->times().planning_nanos == planned_before, c.direct) << direct;
        }
        EXPECT_EQ(direct, outcome(*planned_, c.sql, query_, {}));
        EXPECT_EQ(direct.find('!'), std::string::npos) << direct;
    }
}

TEST_F(DirectDispatch, LeavesResultsAboveTheLimitsToThePlannedRoad) {
    const std::string sql = "SELECT id, name FROM t WHERE id >= 1 AND id <= 3";
    for (SqlLimits limits : {SqlLimits{.max_rows = 2, .max_arrow_bytes = 67'108'864},
                             SqlLimits{.max_rows = 1'000'000, .max_arrow_bytes = 8}}) {
        const std::string direct = outcome(*session_, sql, query_, limits);
        EXPECT_TRUE(direct.starts_with("error: ")) << direct;
        EXPECT_EQ(direct, outcome(*planned_, sql, query_, limits));
    }
}

TEST_F(DirectDispatch, SecondReadSeesTheTableAsWritten) {
    const std::string sql = "SELECT name FROM t WHERE id = 7";
    EXPECT_EQ(outcome(*session_, sql, query_, {}), "name:Utf8? = ");
    insert("t", {{cell(1, core::Value::int64(7)), cell(2, text("kiwi"))}});
    EXPECT_EQ(outcome(*session_, sql, query_, {}), "name:Utf8? = kiwi");
}

TEST_F(DirectDispatch, LeavesTextThatIsNotUtf8ToThePlannedRoad) {
    insert("t", {{cell(1, core::Value::int64(8)), cell(2, core::Value::bytes({0xFF, 'b'}))}});
    for (const char* sql :
         {"SELECT id FROM t WHERE id > 6 AND name > 'a'", "SELECT id FROM t WHERE id > 6 AND name = 'b'"}) {
        SCOPED_TRACE(sql);
        const std::uint64_t before = executor_->times().planning_nanos;
        const std::string direct = outcome(*session_, sql, query_, {});
        EXPECT_GT(executor_->times().planning_nanos, before);
        EXPECT_EQ(direct, outcome(*planned_, sql, query_, {}));
    }
}

TEST_F(DirectDispatch, IsOffWhileAnySecurityRuleExists) {
    const std::string sql = "SELECT name FROM t WHERE id = 2";
    std::uint64_t before = executor_->times().planning_nanos;
    EXPECT_EQ(outcome(*session_, sql, query_, {}), "name:Utf8? = apple");
    EXPECT_EQ(executor_->times().planning_nanos, before);
    // A policy on another table: rights are only judged on the planned road.
    auto created = execute_nested_sql(session_, "CREATE POLICY p ON u USING (note = 'ripe')");
    ASSERT_TRUE(created.has_value()) << to_string(created.error());
    before = executor_->times().planning_nanos;
    EXPECT_EQ(outcome(*session_, "SELECT name, id FROM t WHERE id = 2", query_, {}), "name:Utf8?,id:Int64? = apple,2");
    EXPECT_GT(executor_->times().planning_nanos, before);
}

// Aggregates the engine folds, against the same plans executed: answered
// ones execute nothing in SQLite.
TEST_F(DirectDispatch, AnswersAggregatesAsTheExecutedPlanDoes) {
    insert("u", {{cell(1, core::Value::int64(14))}});
    const DirectCase cases[] = {
        {"SELECT count(*) FROM t", true},
        {"SELECT count(*), sum(id), min(id), max(id) FROM t", true},
        {"SELECT sum(t_id), count(t_id), min(t_id), max(t_id), count(*) AS n FROM u", true},
        {"SELECT max(uid) AS top, sum(uid) FROM u", true},
        // Ranges of the key: the engine reads only their rows.
        {"SELECT count(*), sum(id) FROM t WHERE id >= 2 AND id < 5", true},
        {"SELECT count(*) FROM t WHERE id > 100", true},
        {"SELECT count(*), min(id), max(id) FROM t WHERE id BETWEEN 2 AND 4 AND 3 <= id", true},
        {"SELECT sum(t_id), count(t_id), count(*) FROM u WHERE uid > 10 AND uid <= 13", true},
        {"SELECT count(*), sum(uid) FROM u WHERE uid > 12 AND uid < 11", true},
        {"SELECT count(*) FROM t WHERE id = 3", true},
        // Left to the executed plan.
        {"SELECT count(*), sum(uid) FROM u WHERE t_id >= 1", false},
        {"SELECT count(*) FROM t WHERE id >= 2 AND qty > 2", false},
        {"SELECT count(*) FROM t WHERE id > 2 OR id < 1", false},
        {"SELECT count(*) FROM t WHERE id NOT BETWEEN 2 AND 4", false},
        {"SELECT count(*) FROM t WHERE id IN (1, 2)", false},
        {"SELECT count(*) FROM t WHERE id > 2.5", false},
        {"SELECT sum(qty) FROM t", false},
        {"SELECT sum(price), min(price) FROM t", false},
        {"SELECT count(name) FROM t", false},
        {"SELECT count(DISTINCT id) FROM t", false},
        {"SELECT qty, count(*) FROM t GROUP BY qty", false},
        {"SELECT count(*) + 1 FROM t", false},
        {"SELECT count(*) FROM t LIMIT 1", false},
        {"SELECT count(*) FROM t HAVING count(*) > 10", false},
        {"SELECT total(id), avg(id) FROM t", false},
        {"SELECT count(*) FROM t JOIN u ON t_id = id", false},
        {"SELECT count(*) FROM (SELECT id FROM t) AS s", false},
        {"SELECT count(*) FROM t WHERE id > (SELECT min(uid) FROM u)", false},
    };
    for (const DirectCase& c : cases) {
        SCOPED_TRACE(c.sql);
        const std::uint64_t executed_before = executor_->times().execution_nanos;
        const std::string direct = outcome(*session_, c.sql, query_, {});
        ASSERT_FALSE(direct.starts_with("error: ")) << direct;
        EXPECT_EQ(executor_->times().execution_nanos == executed_before, c.direct) << direct;
        EXPECT_EQ(direct, outcome(*planned_, c.sql, query_, {}));
    }
}

// Rows written again, deleted or given a NULL within a key range: the range's
// folds count each live row once, at its newest version, NULLs left out.
TEST_F(DirectDispatch, FoldsAKeyRangeOfRowsWrittenAgainAsTheExecutedPlanDoes) {
    insert("u", {{cell(1, core::Value::int64(14)), cell(2, core::Value::int64(5))},
                 {cell(1, core::Value::int64(15)), cell(2, core::Value::int64(-9))}});
    for (const char* write : {"UPDATE u SET t_id = 40 WHERE uid >= 11", "DELETE FROM u WHERE uid = 12",
                              "UPDATE u SET t_id = NULL WHERE uid = 14", "UPDATE u SET t_id = 7 WHERE uid = 15"}) {
        auto written = execute_nested_sql(session_, write);
        ASSERT_TRUE(written.has_value()) << write << ": " << to_string(written.error());
    }
    for (const char* sql : {"SELECT count(*), count(t_id), sum(t_id), min(t_id), max(t_id) FROM u WHERE uid > 10",
                            "SELECT sum(t_id), count(*) FROM u WHERE uid BETWEEN 12 AND 14",
                            "SELECT max(uid), count(*), min(t_id) FROM u WHERE uid >= 14"}) {
        SCOPED_TRACE(sql);
        const std::uint64_t executed_before = executor_->times().execution_nanos;
        const std::string direct = outcome(*session_, sql, query_, {});
        ASSERT_FALSE(direct.starts_with("error: ")) << direct;
        EXPECT_EQ(executor_->times().execution_nanos, executed_before) << direct;
        EXPECT_EQ(direct, outcome(*planned_, sql, query_, {}));
    }
}

// A sum of large values that stays in range is answered; once SQLite's sum
// would fail partway it is left to the plan, and its error stands.
TEST_F(DirectDispatch, LeavesASumThatCouldOverflowToTheExecutedPlan) {
    // The whole table, and a key range holding the same large values.
    const char* const sqls[] = {"SELECT sum(t_id), max(t_id) FROM u", "SELECT sum(t_id), max(t_id) FROM u WHERE uid >= 1"};
    insert("u", {{cell(1, core::Value::int64(20)), cell(2, core::Value::int64(INT64_MAX - 30))}});
    for (const std::string sql : sqls) {
        SCOPED_TRACE(sql);
        std::uint64_t executed_before = executor_->times().execution_nanos;
        const std::string answered = outcome(*session_, sql, query_, {});
        EXPECT_EQ(executor_->times().execution_nanos, executed_before);
        EXPECT_EQ(answered, outcome(*planned_, sql, query_, {}));
        EXPECT_EQ(answered, fmt::format("sum(t_id):Int64?,max(t_id):Int64? = {},{}", INT64_MAX - 16, INT64_MAX - 30));
    }

    insert("u", {{cell(1, core::Value::int64(21)), cell(2, core::Value::int64(20))}});
    for (const std::string sql : sqls) {
        SCOPED_TRACE(sql);
        std::uint64_t executed_before = executor_->times().execution_nanos;
        const std::string direct = outcome(*session_, sql, query_, {});
        EXPECT_NE(executor_->times().execution_nanos, executed_before);
        EXPECT_TRUE(direct.starts_with("error: ")) << direct;
        EXPECT_EQ(direct, outcome(*planned_, sql, query_, {}));
    }
}

}  // namespace
}  // namespace rerazuder::query::test_road
