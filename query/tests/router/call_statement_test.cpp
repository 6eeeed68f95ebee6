/*
 * Checks the CALL statement in two layers: its text and JSON forms without a database, then its
 * run against a scratch database. The run tests share a fixture that stores one procedure writing
 * a row into a two-column table, so a call's effect can be read from the table's row count.
 * Queries are moved by hand to a chosen state before the call, because a writing call must pass
 * from executing into the commit-critical state. A query left in planning therefore shows what a
 * refused commit leaves behind.
 */
#include "query/src/router/call_statement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/include/routines/procedure_call_result.h"
#include "core/include/routines/procedure_replacement.h"
#include "core/include/routines/stored_procedure.h"
#include "core/include/ddl/index_creation.h"
#include "core/include/ddl/table_creation.h"
#include "core/include/database/table_handle.h"
#include "core/include/database/table_lookup.h"
#include "query/src/arrow/array.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/session/durable_write.h"
#include "query/src/session/sql_session.h"
#include "query/src/session/statement_execution.h"
#include "query/tests/support/scratch_database.h"
#include "query/tests/support/session_doubles.h"

namespace rerazuder::query {
namespace {

using test::SessionFixture;

// Turns a parse into one comparable line: the name, then for each argument its key, its JSON value
// and the number of its value kind, as in "p: a=1/" and the kind. The kind is included because
// JSON text alone would not show which type was chosen. A failed parse gives the error text
// instead, so one table can hold both outcomes.
std::string parsed(std::string_view text) {
    auto call = execute_call(text);
    if (!call) return to_string(call.error());
    std::string out = call->name + ":";
    for (const auto& [name, value] : call->args) {
        out += " " + name + "=" + platform::json::to_json_string(value_to_plain_json(value)) + "/" +
               std::to_string(static_cast<int>(value.kind()));
    }
    return out;
}

// The keywords ignore case but the procedure's name keeps its own. When a key is repeated the last
// value wins, so a=2. An integer too large for a signed 64-bit value, such as
// 18446744073709551615, becomes a Float64, and strings arrive as Bytes.
TEST(CallStatementText, NameAndArguments) {
    const int int64 = static_cast<int>(core::ValueKind::Int64);
    const int float64 = static_cast<int>(core::ValueKind::Float64);
    const int bytes = static_cast<int>(core::ValueKind::Bytes);
    struct Case {
        std::string text;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"CALL p(JSON '{}')", "p:"},
        {"CALL p (JSON '{\"a\": 1}')", "p: a=1/" + std::to_string(int64)},
        {"call MyProc(json '{\"a\":1,\"a\":2}');", "MyProc: a=2/" + std::to_string(int64)},
        {"CALL p(JSON '{\"a\": -1, \"b\": \"x\", \"c\": 18446744073709551615, \"d\": 2.5}')",
         "p: a=-1/" + std::to_string(int64) + " b=\"x\"/" + std::to_string(bytes) + " c=1.8446744073709552e+19/" +
             std::to_string(float64) + " d=2.5/" + std::to_string(float64)},
        {"CALL p('{}')", "schema error: expected CALL name(JSON '<args>')"},
        {"CALL (JSON '{}')", "schema error: missing identifier"},
        {"CALL p(JSON '{}'", "schema error: expected closing ')' for CALL"},
        {"CALL p(JSON '[1]')", "schema error: CALL args JSON must be an object"},
        {"CALL p(JSON '{\"a\": [1]}')", "schema error: procedure args only support scalar JSON values"},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.outcome) << c.text;
}

TEST(CallStatementText, OutputsRenderAsPlainJson) {
    core::ProcedureCallOutput row;
    // A row's id is rendered as a JSON string and its columns are keyed by column id, which gives
    // "row_id":"7" and "1":2.0 below.
    row.kind = core::ProcedureCallOutputKind::Row;
    row.row.row_id = 7;
    row.row.columns[1] = core::Value::float64(2);
    core::ProcedureCallOutput object;
    object.kind = core::ProcedureCallOutputKind::Object;
    core::ProcedureCallOutput first;
    first.kind = core::ProcedureCallOutputKind::Scalar;
    first.scalar = core::Value::int64(2);
    // The key a appears twice: the later entry's value replaces the scalar, but a keeps its place
    // ahead of b. The default-built entry for b renders as null.
    object.entries = {{"a", first}, {"b", {}}, {"a", row}};
    EXPECT_EQ(platform::json::to_json_string(procedure_output_to_json(core::ProcedureCallOutput{})), "null");
    EXPECT_EQ(platform::json::to_json_string(procedure_output_to_json(object)),
              R"({"a":{"row_id":"7","columns":{"1":2.0}},"b":null})");
    // The byte 0xff cannot occur in UTF-8, so the value is written as an array of byte numbers
    // instead of a string.
    EXPECT_EQ(platform::json::to_json_string(value_to_plain_json(core::Value::bytes({0xff, 0x41}))), "[255,65]");
}

// Takes a newly added query through planning to executing, one transition at a time, since a
// transition names the state it leaves and fails if the query is elsewhere. A writing call can
// commit only from there.
RegisteredQuery executing(SessionFixture& f) {
    auto query = f.add();
    EXPECT_TRUE(query.control->transition(QueryState::Queued, QueryState::Planning));
    EXPECT_TRUE(query.control->transition(QueryState::Planning, QueryState::Executing));
    return query;
}

class CallStatementRun : public ::testing::Test {
protected:
    // Stores the procedure add, which puts one row with k in column 1 and the constant 9 in column
    // 2. Asserting on the table and the procedure here stops a test before it runs on a half-built
    // database.
    void SetUp() override {
        ASSERT_TRUE(scratch.db);
        auto created = core::create_table(*scratch.db, "t", core::LiveTable{}, test::two_int_columns());
        ASSERT_TRUE(created.has_value()) << created.error().message();
        core::StoredProcedure procedure;
        procedure.name = "add";
        procedure.version = 1;
        procedure.mode = core::ProcedureMode::ReadWrite;
        procedure.params = {{"k", core::TypeId(core::TypeKind::Int64), false, std::nullopt}};
        core::ProcedureStep put;
        put.kind = core::ProcedureStepKind::Put;
        put.id = "p";
        put.table = "t";
        put.cells = {{1, core::ProcedureValue::param("k")}, {2, core::ProcedureValue::literal_of(core::Value::int64(9))}};
        // The return value below refers to this step's row by the id p, so the step has to hand
        // its row back and the two ids must agree.
        put.returning = true;
        procedure.body.steps = {put};
        procedure.body.return_value = core::ProcedureValue::step_output(core::ProcedureValueKind::StepRow, "p");
        auto stored = core::replace_procedure(*scratch.db, procedure);
        ASSERT_TRUE(stored.has_value()) << stored.error().message();
    }

    // Counts the rows in the engine rather than through SQL, so the check does not depend on the
    // code under test. The temporary lock lasts until the end of the return expression and so
    // covers the read. A missing table fails the expectation and gives 0 instead of dereferencing
    // an empty handle.
    std::uint64_t row_count() const {
        auto handle = core::table_handle(*scratch.db, "t");
        EXPECT_TRUE(handle.has_value());
        return handle ? core::lock_table(*handle).table().counters().row_count : 0;
    }

    test::ScratchDatabase scratch;
};

class RecordingObserver final : public core::SqlExecutionObserver {
public:
    // Events are kept in order of arrival, so a test can compare the whole sequence.
    void notify(std::uint8_t event) override { events.push_back(event); }
    std::vector<std::uint8_t> events;
};

TEST_F(CallStatementRun, AWritingCallCommitsThroughTheCommitCriticalState) {
    SessionFixture f;
    auto observer = std::make_shared<RecordingObserver>();
    // Installed before the query is added, so that notifications from its first transitions on are
    // not missed.
    f.session->observer.install(observer);
    auto query = executing(f);
    auto answered = run_call_statement(*f.session, "CALL add(JSON '{\"k\": 4}')", query, scratch.db);
    ASSERT_TRUE(answered.has_value()) << to_string(answered.error());
    ASSERT_EQ(answered->size(), 1u);
    const arrow::RecordBatch& batch = *answered->front();
    ASSERT_EQ(batch.num_rows(), 1u);
    EXPECT_EQ(batch.schema()->field(0).name, "result_json");
    // The full list is compared, so an extra, absent or reordered event fails the test.
    EXPECT_EQ(observer->events, (std::vector<std::uint8_t>{0, 7, 8, 10}));
    EXPECT_EQ(query.control->commit_progress().fields.committed_statements, 1u);
    // The commit-critical state is left again after the commit: the query goes back to executing
    // and can still finish normally.
    EXPECT_EQ(query.control->state(), QueryState::Executing);
    EXPECT_EQ(row_count(), 1u);
}

// The query is not executing, so the move into the commit-critical state is
// refused: the statement fails with that refusal and nothing is committed.
TEST_F(CallStatementRun, ARefusedCallbackLeavesNothingAndReportsTheRefusal) {
    SessionFixture f;
    auto query = f.add();
    // The query stops at planning here, one transition short of what the executing helper does.
    ASSERT_TRUE(query.control->transition(QueryState::Queued, QueryState::Planning));
    const std::uint64_t epoch = scratch.db->core().data_version();
    auto answered = run_call_statement(*f.session, "CALL add(JSON '{\"k\": 4}')", query, scratch.db);
    ASSERT_FALSE(answered.has_value());
    // The refusal must arrive as the query layer's own error, not wrapped as an engine error.
    EXPECT_FALSE(answered.error().is(QueryError::Kind::Core)) << to_string(answered.error());
    EXPECT_EQ(row_count(), 0u);
    // An unchanged data version shows that no commit took place, which the row count alone would
    // not prove. The idle lock manager then shows that the failed call kept no locks.
    EXPECT_EQ(scratch.db->core().data_version(), epoch);
    EXPECT_TRUE(scratch.db->core().lock_manager()->idle());
    EXPECT_EQ(query.control->commit_progress().fields.committed_statements, 0u);
}

// Through a session opened on the database, as the kit opens one.
TEST_F(CallStatementRun, ASessionsStatementPipelineRunsCall) {
    // No query is prepared by hand in this test: the nested execution has to bring the call to a
    // state from which it can commit.
    auto session = open_sql_session(scratch.db);
    ASSERT_TRUE(session.has_value()) << to_string(session.error());
    auto answered = execute_nested_sql(*session, "CALL add(JSON '{\"k\": 5}')");
    ASSERT_TRUE(answered.has_value()) << to_string(answered.error());
    EXPECT_EQ(row_count(), 1u);
}

// The query is executing, so the failure can only come from the procedure lookup and not from a
// refused transition.
TEST_F(CallStatementRun, AnUnknownProcedureIsTheEnginesNotFound) {
    SessionFixture f;
    auto query = executing(f);
    auto answered = run_call_statement(*f.session, "CALL nope(JSON '{}')", query, scratch.db);
    ASSERT_FALSE(answered.has_value());
    // The kind is asserted first because the next line reads the engine's error out of the result.
    ASSERT_TRUE(answered.error().is(QueryError::Kind::Core));
    EXPECT_EQ(answered.error().core_error().message(), "not found: procedure nope not found");
}

}  // namespace
}  // namespace rerazuder::query
