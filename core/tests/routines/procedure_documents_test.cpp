// The documents handed back for procedures and their calls: exact texts.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/src/routines/procedure_call_result.h"
#include "core/src/routines/routine_checksum.h"
#include "core/src/routines/stored_procedure_json.h"
#include "core/tests/routines/routine_test_support.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

const auto procedure_text = testing::text_of(&serialize_stored_procedure);

// The writer appends to the string it was given, so the text is complete once the serializer
// returns.
std::string call_result_text(const ProcedureCallResult& result) {
    std::string out;
    json::JsonWriter writer(out);
    serialize_procedure_call_result(result, writer);
    return out;
}

TEST(ProcedureDocumentTest, EmptyProcedureAndItsChecksum) {
    StoredProcedure procedure;
    procedure.name = "p";
    procedure.body.return_value = ProcedureValue::literal_of(Value::null());
    // Preparation fills in version 1 and the checksum; a procedure that skips it is written with
    // version 0 and an empty checksum, as the next test shows.
    auto prepared = prepare_procedure_for_engine(procedure);
    ASSERT_TRUE(prepared) << prepared.error().message();
    // sha256 of {"name":"p","version":1,"mode":"read_only","params":[],"body":{"steps":[],
    // "return_value":{"kind":"literal","value":"Null"}}}, computed with sha256sum.
    EXPECT_EQ(prepared->checksum, "c6b88860af2d86b61ce773cf3b251a563b9b5dbe872bb2a209448ece913e7e3d");
    // The checksum covers the document only up to the body. The checksum itself and the two epochs
    // come after it, so changing an epoch leaves the checksum as it was.
    EXPECT_EQ(procedure_text(*prepared),
              R"({"name":"p","version":1,"mode":"read_only","params":[],"body":{"steps":[],)"
              R"("return_value":{"kind":"literal","value":"Null"}},)"
              R"("checksum":"c6b88860af2d86b61ce773cf3b251a563b9b5dbe872bb2a209448ece913e7e3d",)"
              R"("created_epoch":0,"updated_epoch":0})");
}

TEST(ProcedureDocumentTest, OptionalStepKeysAreLeftOutWhenAbsent) {
    StoredProcedure procedure;
    procedure.name = "q";
    procedure.mode = ProcedureMode::ReadWrite;
    // The absent last field leaves no key behind: the parameter is written with its name, type and
    // nullability alone.
    procedure.params.push_back(ProcedureParam{"id", TypeId(TypeKind::Int64), false, std::nullopt});
    ProcedureStep query;
    query.id = "s";
    query.table = "t";
    ProcedureStep limited = query;
    limited.id = "z";
    // Zero is a limit that is present, so it is written as "limit":0, while the otherwise equal
    // step "s" has no limit key at all. A test for zero in place of absence would merge the two.
    limited.limit = 0;
    ProcedureStep upsert;
    upsert.kind = ProcedureStepKind::Upsert;
    upsert.id = "u";
    upsert.table = "t";
    upsert.cells.push_back(ProcedureCell{1, ProcedureValue::param("id")});
    procedure.body.steps = {query, limited, upsert};
    // Object entries are written as an array of [key, value] pairs in the order given here, not as
    // a JSON object.
    procedure.body.return_value = ProcedureValue::object(
        {{"a", ProcedureValue::step_output(ProcedureValueKind::StepRows, "s")},
         {"b", ProcedureValue::literal_of(Value::int64(2))}});
    EXPECT_EQ(procedure_text(procedure),
              R"({"name":"q","version":0,"mode":"read_write",)"
              R"("params":[{"name":"id","ty":{"kind":"int64"},"nullable":false}],"body":{"steps":[)"
              R"({"kind":"native_query","id":"s","table":"t","conditions":[]},)"
              R"({"kind":"native_query","id":"z","table":"t","conditions":[],"limit":0},)"
              R"({"kind":"upsert","id":"u","table":"t","cells":[{"column_id":1,"value":{"kind":"param","value":"id"}}],)"
              R"("returning":false}],)"
              R"("return_value":{"kind":"object","value":[["a",{"kind":"step_rows","value":"s"}],)"
              R"(["b",{"kind":"literal","value":{"Int64":2}}]]}},)"
              R"("checksum":"","created_epoch":0,"updated_epoch":0})");
}

// Wraps a value as a scalar output. Around a null value it still differs from a
// default-constructed output: the first is written as {"kind":"scalar","value":"Null"}, the second
// as {"kind":"null"}.
ProcedureCallOutput scalar(Value value) {
    ProcedureCallOutput out;
    out.kind = ProcedureCallOutputKind::Scalar;
    out.scalar = std::move(value);
    return out;
}

TEST(ProcedureDocumentTest, CallResults) {
    ProcedureCallOutput object;
    object.kind = ProcedureCallOutputKind::Object;
    object.entries.push_back({"n", ProcedureCallOutput{}});
    // The smallest 64-bit integer, to show that the number is written with all its digits and its
    // sign.
    object.entries.push_back({"m", scalar(Value::int64(std::numeric_limits<int64_t>::min()))});
    ProcedureCallOutput array;
    array.kind = ProcedureCallOutputKind::Array;
    // A JSON value is written as the list of its bytes: "{}" becomes [123,125], the codes of the
    // two braces.
    array.elements = {scalar(Value::json(std::string_view("{}"))), ProcedureCallOutput{}};
    ProcedureCallOutput row;
    row.kind = ProcedureCallOutputKind::Row;
    row.row.columns.emplace(2, Value::boolean(true));
    ProcedureCallOutput rows;
    rows.kind = ProcedureCallOutputKind::Rows;
    // A row with id 9 and no cells still writes its empty "columns" object. Inside a list each row
    // carries its row_id, which the single row output above does not.
    rows.rows.push_back(ProcedureRow{9, {}});

    struct Case {
        ProcedureCallResult result;
        const char* text;
    };
    // The epoch key is left out when there is no epoch, but epoch 0 is written. NaN has no JSON
    // number, so the last case expects null inside the Float64 tag.
    const Case cases[] = {
        {{std::nullopt, ProcedureCallOutput{}}, R"({"output":{"kind":"null"}})"},
        {{0, scalar(Value::null())}, R"({"epoch":0,"output":{"kind":"scalar","value":"Null"}})"},
        {{std::nullopt, object},
         R"({"output":{"kind":"object","value":[["n",{"kind":"null"}],)"
         R"(["m",{"kind":"scalar","value":{"Int64":-9223372036854775808}}]]}})"},
        {{7, array},
         R"({"epoch":7,"output":{"kind":"array","value":[{"kind":"scalar","value":{"Json":[123,125]}},)"
         R"({"kind":"null"}]}})"},
        {{std::nullopt, row}, R"({"output":{"kind":"row","value":{"columns":{"2":{"Bool":true}}}}})"},
        {{std::nullopt, rows}, R"({"output":{"kind":"rows","value":[{"row_id":9,"columns":{}}]}})"},
        {{std::nullopt, scalar(Value::float64(std::numeric_limits<double>::quiet_NaN()))},
         R"({"output":{"kind":"scalar","value":{"Float64":null}}})"},
    };
    // Whole texts are compared, so key order and spacing count as part of the format. The row case
    // holds a single column, which keeps its text independent of the map's order.
    for (const Case& c : cases) EXPECT_EQ(call_result_text(c.result), c.text);
}

// Columns come in the map's own order: a reader has to take either.
TEST(ProcedureDocumentTest, RowColumnsAreQuotedIdsInAnyOrder) {
    ProcedureCallResult result;
    result.output.kind = ProcedureCallOutputKind::Row;
    // Two columns are the smallest row whose order can vary, which gives exactly two acceptable
    // texts. The ids become quoted keys because JSON object keys are strings.
    result.output.row.columns.emplace(1, Value::int64(1));
    result.output.row.columns.emplace(2, Value::int64(2));
    const std::string text = call_result_text(result);
    const std::string head = R"({"output":{"kind":"row","value":{"columns":{)";
    EXPECT_TRUE(text == head + R"("1":{"Int64":1},"2":{"Int64":2}}}}})" ||
                text == head + R"("2":{"Int64":2},"1":{"Int64":1}}}}})")
        << text;
}

}  // namespace
}  // namespace rerazuder::core
