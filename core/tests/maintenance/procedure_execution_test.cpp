#include "core/src/maintenance/procedure_execution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/ddl/procedure_replacement.h"
#include "core/src/value.h"
#include "core/tests/commit/catalog_objects_fixture.h"

namespace rerazuder::core {
namespace {

using pipeline_test::on_point;

ProcedureValue lit(std::int64_t v) { return ProcedureValue::literal_of(Value::int64(v)); }
ProcedureValue param(std::string name) { return ProcedureValue::param(std::move(name)); }
ProcedureValue ref(ProcedureValueKind kind, std::string id) { return ProcedureValue::step_output(kind, std::move(id)); }

ProcedureStep put(std::string id, std::string table, std::vector<ProcedureCell> cells, bool returning = false) {
    ProcedureStep step;
    step.kind = ProcedureStepKind::Put;
    step.id = std::move(id);
    step.table = std::move(table);
    step.cells = std::move(cells);
    step.returning = returning;
    return step;
}

ProcedureStep query(std::string id, std::string table, std::vector<ProcedureCondition> conditions = {},
                    std::optional<std::uint64_t> limit = std::nullopt) {
    ProcedureStep step;
    step.kind = ProcedureStepKind::NativeQuery;
    step.id = std::move(id);
    step.table = std::move(table);
    step.conditions = std::move(conditions);
    step.limit = limit;
    return step;
}

ProcedureStep delete_by_pk(std::string id, std::string table, ProcedureValue pk) {
    ProcedureStep step;
    step.kind = ProcedureStepKind::DeleteByPk;
    step.id = std::move(id);
    step.table = std::move(table);
    step.pk = std::move(pk);
    return step;
}

ProcedureCondition pk_is(ProcedureValue value) {
    ProcedureCondition condition;
    condition.kind = ProcedureConditionKind::Pk;
    condition.value = std::move(value);
    return condition;
}

StoredProcedure procedure_of(std::string name, std::vector<ProcedureStep> steps, ProcedureValue return_value,
                             std::vector<ProcedureParam> params = {}) {
    StoredProcedure procedure;
    procedure.name = std::move(name);
    procedure.version = 1;
    procedure.mode = ProcedureMode::ReadWrite;
    procedure.params = std::move(params);
    procedure.body.steps = std::move(steps);
    procedure.body.return_value = std::move(return_value);
    return procedure;
}

ProcedureParam int_param(std::string name) { return {std::move(name), TypeId(TypeKind::Int64), false, std::nullopt}; }

ProcedureRow row_with(std::optional<std::uint64_t> row_id, std::int64_t k, std::int64_t v) {
    ProcedureRow row;
    row.row_id = row_id;
    row.columns[1] = Value::int64(k);
    row.columns[2] = Value::int64(v);
    return row;
}

class ProcedureCalls : public pipeline_test::CatalogObjectsFixture {
protected:
    void SetUp() override {
        CatalogObjectsFixture::SetUp();
        items_ = create("items");
        Schema serial = testing::two_int_schema(true);
        serial.columns[0].flags.bits |= ColumnFlags::kAutoIncrement;
        serials_ = create("serials", serial);
    }

    void store(StoredProcedure procedure) {
        auto stored = replace_procedure(*database_, std::move(procedure));
        ASSERT_TRUE(stored.has_value()) << stored.error().message();
    }

    Result<ProcedureCallResult> call(const std::string& name, ProcedureArgs args = {}) const {
        return call_procedure_entry(database_, name, std::move(args));
    }

    // The call fails with `message`, and nothing of it is left: no row, no
    // transaction lock, no pin.
    void expect_no_trace(const Result<ProcedureCallResult>& called, const std::string& message,
                         const pipeline_test::VisibleRows& items_before) const {
        ASSERT_FALSE(called.has_value());
        EXPECT_EQ(called.error().message(), message);
        EXPECT_EQ(rows(items_), items_before);
        EXPECT_TRUE(core().lock_manager()->idle());
        EXPECT_EQ(core().epoch_pins()->oldest_pinned(), std::nullopt);
    }

    std::uint64_t items_ = 0;
    std::uint64_t serials_ = 0;
};

TEST_F(ProcedureCalls, AReadingCallHasNoEpochAndAWritingCallReturnsItsCommitEpoch) {
    (void)commit_or_fail({pipeline_test::insert(items_, 1, 10)});
    store(procedure_of("get", {query("q", "items", {pk_is(param("k"))})}, ref(ProcedureValueKind::StepRows, "q"),
                       {int_param("k")}));
    store(procedure_of("add", {put("p", "items", {{1, param("k")}, {2, lit(5)}})}, lit(1), {int_param("k")}));

    auto read = call("get", {{"k", Value::int64(1)}});
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->epoch, std::nullopt);
    ASSERT_EQ(read->output.kind, ProcedureCallOutputKind::Rows);
    ASSERT_EQ(read->output.rows.size(), 1u);
    EXPECT_EQ(read->output.rows[0], row_with(rows(items_).at(1).first, 1, 10));

    auto written = call("add", {{"k", Value::int64(2)}});
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(written->epoch, std::optional<std::uint64_t>(core().data_version()));
    EXPECT_EQ(written->output.kind, ProcedureCallOutputKind::Scalar);
    EXPECT_EQ(rows(items_).at(2).second, 5);
}

// What each kind of step yields and sees, one call per case.
TEST_F(ProcedureCalls, StepsYieldTheirOutputsAndSeeOnlyCommittedRows) {
    (void)commit_or_fail({pipeline_test::insert(items_, 1, 10)});
    const std::uint64_t row1 = rows(items_).at(1).first;
    ProcedureStep upsert = put("u", "items", {{1, lit(1)}, {2, lit(11)}}, true);
    upsert.kind = ProcedureStepKind::Upsert;
    upsert.update_cells = std::vector<ProcedureCell>{{2, lit(12)}};
    ProcedureCallOutput null_output;
    ProcedureCallOutput true_output;
    true_output.kind = ProcedureCallOutputKind::Scalar;
    true_output.scalar = Value::boolean(true);

    struct Case {
        std::string name;
        std::vector<ProcedureStep> steps;
        ProcedureValue return_value;
        std::string outcome;  // "ok" or the error's display
        std::optional<ProcedureCallOutput> output;
        // The output is the committed row 1 as the query reads it.
        bool committed_row = false;
    };
    ProcedureCallOutput put_row;
    put_row.kind = ProcedureCallOutputKind::Row;
    put_row.row = row_with(std::nullopt, 1, 7);  // the auto-increment value filled in, no row id
    ProcedureCallOutput upserted;
    upserted.kind = ProcedureCallOutputKind::Row;
    upserted.row = row_with(std::nullopt, 1, 12);
    ProcedureCallOutput no_rows;
    no_rows.kind = ProcedureCallOutputKind::Rows;
    ProcedureCallOutput committed_only;
    committed_only.kind = ProcedureCallOutputKind::Rows;
    committed_only.rows = {row_with(row1, 1, 10)};
    const std::vector<Case> cases = {
        {"put without returning", {put("p", "items", {{1, lit(3)}, {2, lit(3)}})}, ref(ProcedureValueKind::StepRow, "p"),
         "ok", null_output},
        {"put returning", {put("p", "serials", {{2, lit(7)}}, true)}, ref(ProcedureValueKind::StepRow, "p"), "ok",
         put_row},
        {"upsert returning", {upsert}, ref(ProcedureValueKind::StepRow, "u"), "ok", upserted},
        {"delete_by_pk of a key the call staged",
         {put("p", "items", {{1, lit(50)}, {2, lit(0)}}), delete_by_pk("d", "items", lit(50))},
         lit(0), "not found: procedure delete_by_pk target not found", std::nullopt},
        {"delete_by_pk gives true", {delete_by_pk("d", "items", lit(1))}, ref(ProcedureValueKind::StepScalar, "d"),
         "ok", true_output},
        {"limit 0", {query("q", "items", {}, 0)}, ref(ProcedureValueKind::StepRows, "q"), "ok", no_rows},
        {"a query after a put does not see it",
         {put("p", "items", {{1, lit(60)}, {2, lit(0)}}), query("q", "items")}, ref(ProcedureValueKind::StepRows, "q"),
         "ok", std::nullopt, true},
        {"StepRow of a query is its rows", {query("q", "items")}, ref(ProcedureValueKind::StepRow, "q"), "ok",
         std::nullopt, true},
        {"StepScalar of a query in a cell",
         {query("q", "items"), put("p", "items", {{1, lit(80)}, {2, ref(ProcedureValueKind::StepScalar, "q")}})},
         lit(0), "invalid argument: procedure step q did not return a scalar", std::nullopt},
        {"a cell naming a later step",
         {put("p", "items", {{1, lit(90)}, {2, ref(ProcedureValueKind::StepScalar, "q")}}), query("q", "items")},
         lit(0), "invalid argument: procedure step q did not return a scalar", std::nullopt},
        {"StepRows in a cell",
         {query("q", "items"), put("p", "items", {{1, lit(91)}, {2, ref(ProcedureValueKind::StepRows, "q")}})},
         lit(0), "invalid argument: row-valued procedure reference cannot be used as a scalar", std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case on its own fresh rows: the committed row 1 only.
        const pipeline_test::VisibleRows before = rows(items_);
        const std::string name = "c" + std::to_string(n++);
        store(procedure_of(name, c.steps, c.return_value));
        auto called = call(name);
        if (c.outcome == "ok") {
            ASSERT_TRUE(called.has_value()) << c.name << ": " << called.error().message();
            if (c.output) {
                EXPECT_EQ(called->output, *c.output) << c.name;
            }
            if (c.committed_row) {
                committed_only.rows = {row_with(before.at(1).first, 1, 10)};
                EXPECT_EQ(called->output, committed_only) << c.name;
            }
        } else {
            ASSERT_FALSE(called.has_value()) << c.name;
            EXPECT_EQ(called.error().message(), c.outcome) << c.name;
            EXPECT_EQ(rows(items_), before) << c.name;
        }
        // Back to row 1 alone (value 10) for the next case.
        std::vector<StagedWrite> reset;
        for (const auto& [key, row] : rows(items_)) reset.push_back(pipeline_test::remove(items_, row.first));
        if (!reset.empty()) (void)commit_or_fail(std::move(reset));
        (void)commit_or_fail({pipeline_test::insert(items_, 1, 10)});
        EXPECT_TRUE(core().lock_manager()->idle()) << c.name;
    }
}

TEST_F(ProcedureCalls, ACallWhoseSecondOfThreeWritesFailsLeavesNoRow) {
    store(procedure_of("three",
                       {put("a", "items", {{1, lit(1)}, {2, lit(1)}}), delete_by_pk("b", "items", lit(999)),
                        put("c", "items", {{1, lit(2)}, {2, lit(2)}})},
                       lit(0)));
    expect_no_trace(call("three"), "not found: procedure delete_by_pk target not found", {});
}

TEST_F(ProcedureCalls, RefusedStepKindsAndAFailedReturnValueLeaveNoTrace) {
    ProcedureStep sql;
    sql.kind = ProcedureStepKind::SqlQuery;
    sql.id = "s";
    sql.sql = "SELECT 1";
    ProcedureStep rows_delete;
    rows_delete.kind = ProcedureStepKind::DeleteRows;
    rows_delete.id = "r";
    rows_delete.table = "items";
    rows_delete.row_ids = lit(1);
    const ProcedureStep first = put("a", "items", {{1, lit(1)}, {2, lit(1)}});
    store(procedure_of("sql", {first, sql}, lit(0)));
    store(procedure_of("rows", {first, rows_delete}, lit(0)));
    expect_no_trace(call("sql"), "invalid argument: SqlQuery procedure step must be executed by reridozoz-adadu", {});
    expect_no_trace(call("rows"),
                    "invalid argument: DeleteRows procedure step is not supported by the core executor yet", {});
}

TEST_F(ProcedureCalls, ACallCancelledBetweenItsLastStepAndTheCommitCommitsNothing) {
    store(procedure_of("one", {put("a", "items", {{1, lit(1)}, {2, lit(1)}})}, lit(0)));
    const std::uint64_t epoch = core().data_version();
    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    bool asked = false;
    on_point("procedure.steps.after", [&] { scope.cancel(); });
    auto called = run_procedure_with_callback(database_, "one", {}, std::nullopt, scope, [&] {
        asked = true;
        return true;
    });
    expect_no_trace(called, Error::cancelled().message(), {});
    EXPECT_FALSE(asked);
    EXPECT_EQ(core().data_version(), epoch);
}

TEST_F(ProcedureCalls, ARefusedCallbackRollsBackAndIsCancelled) {
    store(procedure_of("one", {put("a", "items", {{1, lit(1)}, {2, lit(1)}})}, lit(0)));
    store(procedure_of("reads", {query("q", "items")}, lit(0)));
    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    int asked = 0;
    const BackupPublicationCallback refuse = [&] {
        ++asked;
        return false;
    };
    auto refused = run_procedure_with_callback(database_, "one", {}, std::nullopt, scope, refuse);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is(ErrorKind::Cancelled));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(rows(items_).empty());
    EXPECT_TRUE(core().lock_manager()->idle());
    // A procedure that only reads never asks.
    auto read = run_procedure_with_callback(database_, "reads", {}, std::nullopt, scope, refuse);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(asked, 1);
}

// The put stages a Bool into an Int64 column: the commit refuses the row,
// and the call leaves neither its rows nor its locks behind.
TEST_F(ProcedureCalls, AFailedCommitLeavesNoTrace) {
    store(procedure_of("bad",
                       {put("a", "items", {{1, lit(1)}, {2, lit(1)}}),
                        put("b", "items", {{1, lit(2)}, {2, ProcedureValue::literal_of(Value::boolean(true))}})},
                       lit(0)));
    auto called = call("bad");
    ASSERT_FALSE(called.has_value());
    EXPECT_TRUE(rows(items_).empty());
    EXPECT_TRUE(core().lock_manager()->idle());
    EXPECT_EQ(core().epoch_pins()->oldest_pinned(), std::nullopt);
    EXPECT_EQ(find_procedure(*database_, "bad")->version, 1u);
}

// Calling needs `all`: a principal holding every table right but not `all`
// is refused before the procedure is even looked up.
TEST_F(ProcedureCalls, CallingNeedsTheAllPermission) {
    Principal reader;
    reader.username = "reader";
    reader.permissions = {Permission::select("items"), Permission::insert("items")};
    for (const std::string name : {"missing", "get"}) {
        auto refused = run_procedure(database_, name, {}, reader);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), R"(permission denied: principal "reader" lacks ALL)");
    }
    Principal everything = reader;
    everything.permissions = {Permission::all()};
    auto allowed = run_procedure(database_, "missing", {}, everything);
    ASSERT_FALSE(allowed.has_value());
    EXPECT_EQ(allowed.error().message(), "not found: procedure missing not found");
}

TEST_F(ProcedureCalls, AnUnknownProcedureIsNotFoundBeforeItsArgumentsAreBound) {
    auto called = call("missing", {{"nobody", Value::int64(1)}});
    ASSERT_FALSE(called.has_value());
    EXPECT_EQ(called.error().message(), "not found: procedure missing not found");
}

TEST(ProcedureValues, ScalarsAndOutputsComeFromParametersAndEarlierSteps) {
    ProcedureStepOutputs outputs;
    outputs["d"].kind = ProcedureCallOutputKind::Scalar;
    outputs["d"].scalar = Value::boolean(true);
    outputs["q"].kind = ProcedureCallOutputKind::Rows;
    outputs["q"].rows = {row_with(7, 1, 2)};
    const ProcedureArgs bound = {{"a", Value::int64(3)}};
    auto scalar = [&](const ProcedureValue& value) -> std::string {
        auto got = eval_procedure_scalar(value, bound, outputs);
        return got ? value_debug(*got) : got.error().message();
    };
    EXPECT_EQ(scalar(ref(ProcedureValueKind::StepScalar, "d")), value_debug(Value::boolean(true)));
    EXPECT_EQ(scalar(param("a")), value_debug(Value::int64(3)));
    EXPECT_EQ(scalar(param("b")), "invalid argument: unknown procedure parameter b");
    EXPECT_EQ(scalar(ref(ProcedureValueKind::StepScalar, "q")), "invalid argument: procedure step q did not return a scalar");
    EXPECT_EQ(scalar(ref(ProcedureValueKind::StepScalar, "z")), "invalid argument: procedure step z did not return a scalar");
    EXPECT_EQ(scalar(ref(ProcedureValueKind::StepRow, "q")),
              "invalid argument: row-valued procedure reference cannot be used as a scalar");
    EXPECT_EQ(scalar(ProcedureValue::array({})), "invalid argument: structured procedure value cannot be used as a scalar cell");

    auto value = eval_procedure_value(
        ProcedureValue::object({{"k", ref(ProcedureValueKind::StepScalar, "q")}, {"k", ProcedureValue::array({param("a")})}}),
        bound, outputs);
    ASSERT_TRUE(value.has_value()) << value.error().message();
    ASSERT_EQ(value->kind, ProcedureCallOutputKind::Object);
    ASSERT_EQ(value->entries.size(), 2u);
    EXPECT_EQ(value->entries[0].value, outputs["q"]);
    ASSERT_EQ(value->entries[1].value.elements.size(), 1u);
    EXPECT_EQ(value->entries[1].value.elements[0].scalar, Value::int64(3));
    auto missing = eval_procedure_value(ref(ProcedureValueKind::StepRows, "z"), bound, outputs);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "invalid argument: unknown procedure step output z");
}

TEST(ProcedureBinding, ArgumentsMeetTheirParameters) {
    StoredProcedure procedure;
    procedure.name = "p";
    auto bind_one = [&](ProcedureParam param, std::optional<Value> argument) -> std::string {
        procedure.params = {std::move(param)};
        ProcedureArgs args;
        if (argument) args.emplace(procedure.params[0].name, std::move(*argument));
        auto bound = bind_procedure_args(procedure, std::move(args));
        if (!bound) return bound.error().message();
        return value_debug(bound->at(procedure.params[0].name));
    };
    struct Case {
        std::string name;
        ProcedureParam param;
        std::optional<Value> argument;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"Int64 for UInt8, unchecked", {"a", TypeId(TypeKind::UInt8), false, std::nullopt}, Value::int64(300),
         value_debug(Value::int64(300))},
        {"Int64 for Date32", {"a", TypeId(TypeKind::Date32), false, std::nullopt}, Value::int64(3),
         value_debug(Value::int64(3))},
        {"Int64 for Date64", {"a", TypeId(TypeKind::Date64), false, std::nullopt}, Value::int64(3),
         "invalid argument: procedure parameter a has wrong type"},
        {"Bytes for Json", {"a", TypeId(TypeKind::Json), false, std::nullopt}, Value::bytes({'x'}),
         "invalid argument: procedure parameter a has wrong type"},
        {"Bytes for Uuid", {"a", TypeId(TypeKind::Uuid), false, std::nullopt}, Value::bytes({'x'}),
         "invalid argument: procedure parameter a has wrong type"},
        {"Float64 for Float32", {"a", TypeId(TypeKind::Float32), false, std::nullopt}, Value::float64(1.5),
         value_debug(Value::float64(1.5))},
        {"nullable takes NULL", {"a", TypeId(TypeKind::Date64), true, std::nullopt}, Value::null(),
         value_debug(Value::null())},
        {"NULL for a non-null parameter", {"a", TypeId(TypeKind::Int64), false, std::nullopt}, Value::null(),
         "invalid argument: procedure parameter a must not be NULL"},
        {"a NULL default of a non-null parameter", {"a", TypeId(TypeKind::Int64), false, Value::null()}, std::nullopt,
         "invalid argument: procedure parameter a must not be NULL"},
        {"the default", {"a", TypeId(TypeKind::Int64), false, Value::int64(4)}, std::nullopt, value_debug(Value::int64(4))},
        {"missing", {"a", TypeId(TypeKind::Int64), false, std::nullopt}, std::nullopt,
         "invalid argument: missing required procedure parameter a"},
    };
    for (const Case& c : cases) EXPECT_EQ(bind_one(c.param, c.argument), c.outcome) << c.name;

    procedure.params = {{"a", TypeId(TypeKind::Int64), false, std::nullopt}};
    auto extra = bind_procedure_args(procedure, {{"a", Value::int64(1)}, {"b", Value::int64(2)}});
    ASSERT_FALSE(extra.has_value());
    EXPECT_EQ(extra.error().message(), "invalid argument: unknown procedure parameter b");
}

}  // namespace
}  // namespace rerazuder::core
