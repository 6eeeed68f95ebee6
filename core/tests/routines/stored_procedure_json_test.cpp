#include "core/src/routines/stored_procedure_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/tests/routines/routine_test_support.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;
using testing::ReadCase;
using testing::read_back;

const auto procedure_text = testing::text_of(&serialize_stored_procedure);

const std::string kParams =
    R"([{"name":"id","ty":{"kind":"int64"},"nullable":false},)"
    R"({"name":"note","ty":{"kind":"bytes"},"nullable":true,"default":"Null"}])";
const std::string kBody =
    R"({"steps":[{"kind":"native_query","id":"q","table":"t","conditions":[{"kind":"pk","value":)"
    R"({"kind":"param","value":"id"}}],"limit":1}],"return_value":{"kind":"step_row","value":"q"}})";

std::string procedure_with(const std::string& params, const std::string& body,
                           const std::string& mode = R"("read_only")") {
    return R"({"name":"get","version":2,"mode":)" + mode + R"(,"params":)" + params + R"(,"body":)" + body +
           R"(,"checksum":"abc","created_epoch":3,"updated_epoch":4})";
}

const std::string kFull = procedure_with(kParams, kBody);

TEST(StoredProcedureJsonTest, WritesEveryKeyInFieldOrder) {
    auto read = json::read_json_text(kFull, &deserialize_stored_procedure);
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_EQ(read->params.size(), 2u);
    EXPECT_FALSE(read->params[0].default_value);
    EXPECT_EQ(read->params[1].default_value, Value::null());
    EXPECT_EQ(read->body.return_value, ProcedureValue::step_output(ProcedureValueKind::StepRow, "q"));
    EXPECT_EQ(procedure_text(*read), kFull);
    auto tree = stored_procedure_to_json_value(*read);
    ASSERT_TRUE(tree);
    EXPECT_EQ(json::to_json_string(*tree), kFull);
}

TEST(StoredProcedureJsonTest, ReadsProcedures) {
    const std::string one_param = R"([{"name":"id","ty":{"kind":"int64"},"nullable":false}])";
    auto with_param = [](const std::string& param) { return procedure_with("[" + param + "]", kBody); };
    auto with_body = [](const std::string& body) { return procedure_with("[]", body); };
    const std::string empty_body = R"({"steps":[],"return_value":{"kind":"param","value":"p"}})";
    const std::vector<ReadCase> cases = {
        {kFull, read_back(kFull)},
        {R"({"updated_epoch":4,"created_epoch":3,"checksum":"abc","body":)" + kBody + R"(,"params":)" + kParams +
             R"(,"mode":"read_only","version":2,"name":"get","comment":"x"})",
         read_back(kFull)},
        {"{}", "missing field `name`"},
        {R"({"name":"get","params":[],"body":)" + kBody +
             R"(,"checksum":"abc","created_epoch":3,"updated_epoch":4})",
         "missing field `version`"},
        {R"({"name":"get","version":2,"mode":"read_only","params":[],"body":)" + kBody +
             R"(,"created_epoch":3,"updated_epoch":4})",
         "missing field `checksum`"},
        {R"({"name":"get","version":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"name":"get","version":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"name":"get","version":"2"})", "invalid type: string \"2\", expected u64"},
        {R"({"name":null})", "invalid type: null, expected a string"},
        {procedure_with("[]", kBody, R"("READ_ONLY")"),
         "unknown variant `READ_ONLY`, expected `read_only` or `read_write`"},
        {procedure_with("[]", kBody, R"({"read_write":null})"),
         read_back(procedure_with("[]", kBody, R"("read_write")"))},
        {procedure_with("[]", kBody, "{}"), "invalid value: map, expected map with a single key"},
        {procedure_with("[]", kBody, R"({"read_write":{}})"), "invalid type: map, expected unit"},
        {procedure_with("[]", kBody, "1"), "invalid type: integer `1`, expected string or map"},
        {procedure_with("{}", kBody), "invalid type: map, expected a sequence"},
        {with_param(R"({"name":"id","ty":{"kind":"int64"},"nullable":false,"default":null})"),
         read_back(procedure_with(one_param, kBody))},
        {with_param(R"(["id",{"kind":"int64"},false])"), read_back(procedure_with(one_param, kBody))},
        {with_param(R"(["id"])"), "invalid length 1, expected struct ProcedureParam with 4 elements"},
        {with_param(R"(["id",{"kind":"int64"},false,null,1])"), "invalid length 5, expected fewer elements in array"},
        {with_param(R"({"name":"id","ty":{"kind":"int64"},"nullable":"yes"})"),
         "invalid type: string \"yes\", expected a boolean"},
        {with_param(R"({"name":"id","ty":{"kind":"int64"}})"), "missing field `nullable`"},
        {with_param(R"({"name":"id","ty":{"kind":"int64"},"nullable":true,"default":{"Interval":[1,2,3]}})"),
         "invalid type: sequence, expected struct variant"},
        {with_param(R"({"name":"id","ty":{"kind":"int64"},"nullable":true,"default":{"Decimal":-9223372036854775808}})"),
         read_back(procedure_with(
             R"([{"name":"id","ty":{"kind":"int64"},"nullable":true,"default":{"Decimal":-9223372036854775808}}])",
             kBody))},
        {with_param("5"), "invalid type: integer `5`, expected struct ProcedureParam"},
        {with_body(R"({"steps":[]})"), "missing field `return_value`"},
        {with_body("{}"), "missing field `steps`"},
        {with_body("[[]]"), "invalid length 1, expected struct ProcedureBody with 2 elements"},
        {with_body(R"([[],["param","p"]])"), read_back(procedure_with("[]", empty_body))},
        {with_body(R"([[],["param","p"],0])"), "invalid length 3, expected fewer elements in array"},
        {with_body(R"({"steps":{},"return_value":["param","p"]})"), "invalid type: map, expected a sequence"},
        {with_body("null"), "invalid type: null, expected struct ProcedureBody"},
        // A body's return value is read directly; values inside steps are
        // buffered content, where a kind may be given by its index.
        {with_body(R"({"steps":[],"return_value":[3,"s1"]})"),
         "invalid type: integer `3`, expected variant identifier"},
        {with_body(R"({"steps":[],"return_value":["step_row","s1",0]})"),
         "invalid length 3, expected fewer elements in array"},
        {with_body(R"({"steps":[["delete_by_pk","d","t",[1,"p"]]],"return_value":["param","p"]})"),
         read_back(procedure_with(
             "[]", R"({"steps":[{"kind":"delete_by_pk","id":"d","table":"t","pk":{"kind":"param","value":"p"}}],)"
                   R"("return_value":{"kind":"param","value":"p"}})"))},
        {R"(["get",2,"read_only",[],)" + empty_body + R"(,"abc",3])",
         "invalid length 7, expected struct StoredProcedure with 8 elements"},
        {R"(["get",2,"read_only",[],)" + empty_body + R"(,"abc",3,4])",
         read_back(procedure_with("[]", empty_body))},
        {R"(["get",2,"read_only",[],)" + empty_body + R"(,"abc",3,4,5])",
         "invalid length 9, expected fewer elements in array"},
        {R"("get")", "invalid type: string \"get\", expected struct StoredProcedure"},
        {"7", "invalid type: integer `7`, expected struct StoredProcedure"},
        {"false", "invalid type: boolean `false`, expected struct StoredProcedure"},
        {"null", "invalid type: null, expected struct StoredProcedure"},
    };
    testing::expect_cases(&deserialize_stored_procedure, procedure_text, cases);
}

TEST(StoredProcedureJsonTest, ReadsFromText) {
    const std::vector<ReadCase> cases = {
        {"\n" + kFull, read_back(kFull)},
        {kFull + "]", "trailing characters at line 1 column " + std::to_string(kFull.size() + 1)},
        {R"({"name":"get","version":2,"mode":"read_only","params":[],"body":{"steps":[],"return_value":)"
         R"({"kind":"param","value":"p"}},"checksum":"abc","created_epoch":3,"updated_epoch":4,"name":"again"})",
         read_back(procedure_with("[]", R"({"steps":[],"return_value":{"kind":"param","value":"p"}})")
                       .replace(9, 3, "again"))},
        {R"({"name":"get","params":[)", "EOF while parsing a list at line 1 column 24"},
    };
    for (const ReadCase& c : cases) {
        EXPECT_EQ(testing::text_outcome_of(&deserialize_stored_procedure, procedure_text, c.input), c.outcome)
            << c.input;
    }
}

TEST(StoredProcedureJsonTest, WriterRefusesLiteralsThatCannotBeReadBack) {
    auto base = json::read_json_text(kFull, &deserialize_stored_procedure);
    ASSERT_TRUE(base);
    const Value nan = Value::float64(std::numeric_limits<double>::quiet_NaN());
    const Value wide = Value::decimal(static_cast<Int128>(std::numeric_limits<uint64_t>::max()) + 1);

    StoredProcedure in_default = *base;
    in_default.params[1].default_value = nan;
    StoredProcedure in_return = *base;
    in_return.body.return_value = ProcedureValue::array({ProcedureValue::literal_of(wide)});
    StoredProcedure in_condition = *base;
    in_condition.body.steps[0].conditions[0].value = ProcedureValue::literal_of(Value::embedding({std::nanf("")}));

    for (const StoredProcedure& procedure : {in_default, in_return, in_condition}) {
        std::string out;
        json::JsonWriter writer(out);
        auto written = serialize_stored_procedure(procedure, writer);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind(), ErrorKind::InvalidArgument);
        EXPECT_TRUE(written.error().text().starts_with("procedure 'get': value cannot be stored in JSON"))
            << written.error().text();
        EXPECT_EQ(out, "");
        EXPECT_FALSE(stored_procedure_to_json_value(procedure));
    }
}

// The JSON reader takes UTF-8 text only, so text that is not is refused
// before it is written.
TEST(StoredProcedureJsonTest, WriterRefusesTextThatIsNotUtf8) {
    auto base = json::read_json_text(kFull, &deserialize_stored_procedure);
    ASSERT_TRUE(base);
    StoredProcedure in_sql = *base;
    ProcedureStep sql;
    sql.kind = ProcedureStepKind::SqlQuery;
    sql.id = "s";
    sql.sql = "SELECT \xc3";
    in_sql.body.steps.push_back(sql);
    StoredProcedure in_entry = *base;
    in_entry.body.return_value = ProcedureValue::object({{"\xff", ProcedureValue::param("id")}});

    const std::vector<std::pair<StoredProcedure, std::string>> cases = {
        {in_sql, "procedure 'get': text is not valid UTF-8 (incomplete utf-8 byte sequence from index 7)"},
        {in_entry, "procedure 'get': text is not valid UTF-8 (invalid utf-8 sequence of 1 bytes from index 0)"},
    };
    for (const auto& [procedure, message] : cases) {
        std::string out;
        json::JsonWriter writer(out);
        auto written = serialize_stored_procedure(procedure, writer);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().text(), message);
        EXPECT_EQ(out, "");
    }
}

}  // namespace
}  // namespace rerazuder::core
