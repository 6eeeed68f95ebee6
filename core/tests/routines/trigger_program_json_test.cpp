#include "core/src/routines/trigger_program_json.h"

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

json::ReadResult<TriggerProgram> read_program(json::Node node) {
    return deserialize_trigger_steps(node.value());
}

std::string program_text(const TriggerProgram& program) {
    std::string out;
    auto written = write_trigger_program_json(program, out);
    EXPECT_TRUE(written) << written.error().message();
    return out;
}

std::string value_text(const TriggerValue& value) {
    std::string out;
    json::JsonWriter writer(out);
    write_checked_trigger_value(writer, value);
    return out;
}

// One step inside a program, as the program reader sees it.
std::string in_program(const std::string& step) { return R"({"steps":[)" + step + "]}"; }

TEST(TriggerProgramJsonTest, WritesStepsWithKindFirstAndEveryField) {
    const TriggerProgram program{{
        TriggerStep::update_by_pk("orders", TriggerValue::new_column(0),
                                  {{2, TriggerValue::literal_of(Value::int64(5))}}),
        TriggerStep::select("r", "items", {}),
        TriggerStep::foreach("r", {TriggerStep::delete_where(
                                      "items", {TriggerCondition::junction(
                                                   TriggerConditionKind::Or,
                                                   TriggerCondition::is_null(3),
                                                   TriggerCondition::negate(TriggerCondition::compare(
                                                       TriggerConditionKind::Gte, 4,
                                                       TriggerValue::selected_column(1))))})}),
        TriggerStep::raise(TriggerRaiseAction::Rollback, TriggerValue::literal_of(Value::null())),
    }};
    const std::string expected =
        R"({"steps":[)"
        R"({"kind":"update_by_pk","table":"orders","pk":{"kind":"new_column","value":0},)"
        R"("cells":[{"column_id":2,"value":{"kind":"literal","value":{"Int64":5}}}]},)"
        R"({"kind":"select","id":"r","table":"items","conditions":[]},)"
        R"({"kind":"foreach","id":"r","steps":[{"kind":"delete_where","table":"items","conditions":[)"
        R"({"kind":"or","left":{"kind":"is_null","column_id":3},"right":{"kind":"not","value":)"
        R"({"kind":"gte","column_id":4,"value":{"kind":"selected_column","value":1}}}}]}]},)"
        R"({"kind":"raise","action":"rollback","message":{"kind":"literal","value":"Null"}}]})";
    EXPECT_EQ(program_text(program), expected);

    auto tree = trigger_program_to_json_value(program);
    ASSERT_TRUE(tree);
    EXPECT_EQ(json::to_json_string(*tree), expected) << "the tree writer keeps the same layout";
    auto read = deserialize_trigger_steps(*tree);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, program);
}

// The program reader walks the tree itself and reports its own plain texts;
// operands, cells and actions inside report the record readers' messages.
TEST(TriggerProgramJsonTest, ReadsProgramsFromTheTree) {
    const std::string u16_failure = "expected u16 for column_id";
    auto eq_on = [](const std::string& column) {
        return in_program(R"({"kind":"select","id":"r","table":"t","conditions":[{"kind":"eq","column_id":)" +
                          column + R"(,"value":{"kind":"old_column","value":1}}]})");
    };
    auto pk_of = [](const std::string& pk) {
        return in_program(R"({"kind":"delete_by_pk","table":"t","pk":)" + pk + "}");
    };
    auto raise_with = [](const std::string& action) {
        return in_program(R"({"kind":"raise","action":)" + action +
                          R"(,"message":{"kind":"literal","value":"Null"}})");
    };
    auto cells_of = [](const std::string& cells) {
        return in_program(R"({"kind":"set_new","cells":)" + cells + "}");
    };
    const std::vector<ReadCase> cases = {
        {"{}", read_back(R"({"steps":[]})")},
        {R"({"steps":[],"note":1})", read_back(R"({"steps":[]})")},
        {R"({"steps":null})", "expected array for steps"},
        {"[]", "expected object"},
        {in_program("3"), "expected object"},
        {in_program(R"({"kind":5})"), "missing kind"},
        {in_program(R"({"table":"t"})"), "missing kind"},
        {in_program(R"({"kind":"upsert"})"), "unknown TriggerStep kind: upsert"},
        {in_program(R"({"kind":"update_by_pk"})"), "missing table"},
        {in_program(R"({"kind":"update_by_pk","table":"t"})"), "missing pk"},
        {in_program(R"({"kind":"update_by_pk","table":"t","pk":{"kind":"new_column","value":0}})"),
         "missing cells"},
        {in_program(R"({"kind":"insert","table":7,"cells":[]})"), "expected string for table"},
        {in_program(R"({"kind":"select","id":null,"table":"t"})"), "expected string for id"},
        {in_program(R"({"kind":"select","id":"r","table":"t"})"),
         read_back(in_program(R"({"kind":"select","id":"r","table":"t","conditions":[]})"))},
        {in_program(R"({"kind":"update_where","table":"t","cells":[]})"),
         read_back(in_program(R"({"kind":"update_where","table":"t","conditions":[],"cells":[]})"))},
        {in_program(R"({"kind":"select","id":"r","table":"t","conditions":{}})"),
         "expected array for conditions"},
        {in_program(R"({"kind":"foreach","id":"r"})"), "missing steps"},
        {in_program(R"({"kind":"foreach","id":"r","steps":{}})"), "expected array for steps"},
        {in_program(R"({"kind":"foreach","id":"r","steps":[{"kind":"delete_by_pk"}]})"), "missing table"},
        {eq_on("65535"), read_back(eq_on("65535"))},
        {eq_on("65536"), u16_failure},
        {eq_on("-1"), u16_failure},
        {eq_on("1.0"), u16_failure},
        {eq_on(R"("3")"), u16_failure},
        {in_program(R"({"kind":"delete_where","table":"t","conditions":[{"kind":"eq"}]})"),
         "missing column_id"},
        {in_program(R"({"kind":"delete_where","table":"t","conditions":[{"kind":"eq","column_id":1}]})"),
         "missing value"},
        {in_program(R"({"kind":"delete_where","table":"t","conditions":[{"kind":"like"}]})"),
         "unknown TriggerCondition kind: like"},
        {in_program(R"({"kind":"delete_where","table":"t","conditions":[{"kind":"and","right":{"kind":"is_null","column_id":1}}]})"),
         "missing left"},
        {in_program(R"({"kind":"delete_where","table":"t","conditions":[{"kind":"or","left":{"kind":"is_null","column_id":1}}]})"),
         "missing right"},
        {in_program(R"({"kind":"delete_where","table":"t","conditions":[{"kind":"not","value":{"kind":"is_not_null"}}]})"),
         "missing column_id"},
        {in_program(R"({"kind":"delete_where","table":"t","conditions":[{"kind":"pk","value":{"kind":"old_column"}}]})"),
         "missing field `value`"},
        // Operands follow the record rules: either key order, extra keys
        // skipped, the array form, the kind as a one-key object.
        {pk_of(R"({"value":4,"kind":"new_column","note":[1]})"),
         read_back(pk_of(R"({"kind":"new_column","value":4})"))},
        {pk_of(R"(["old_column",4])"), read_back(pk_of(R"({"kind":"old_column","value":4})"))},
        {pk_of(R"({"kind":{"selected_column":null},"value":4})"),
         read_back(pk_of(R"({"kind":"selected_column","value":4})"))},
        {pk_of(R"({"kind":"new_column"})"), "missing field `value`"},
        {pk_of(R"({"value":4})"), "missing field `kind`"},
        {pk_of(R"({"kind":"NEW_COLUMN","value":4})"),
         "unknown variant `NEW_COLUMN`, expected one of `literal`, `new_column`, `old_column`, "
         "`selected_column`"},
        {pk_of(R"({"kind":"new_column","value":70000})"),
         "invalid value: integer `70000`, expected u16"},
        {pk_of(R"(["new_column"])"), "invalid length 1, expected adjacently tagged enum TriggerValue"},
        {pk_of(R"([1,4])"), "invalid type: integer `1`, expected variant identifier"},
        {pk_of(R"("new_column")"),
         "invalid type: string \"new_column\", expected adjacently tagged enum TriggerValue"},
        {pk_of(R"({"kind":"literal","value":5})"),
         "invalid type: integer `5`, expected string or map"},
        {cells_of("{}"), "expected array for cells"},
        {cells_of(R"([[1]])"), "invalid length 1, expected struct TriggerCell with 2 elements"},
        {cells_of(R"([{"value":{"kind":"new_column","value":1}}])"), "missing field `column_id`"},
        {cells_of(R"([{"column_id":-1,"value":{"kind":"new_column","value":1}}])"),
         "invalid value: integer `-1`, expected u16"},
        {cells_of(R"([[1,{"kind":"new_column","value":2}],{"column_id":3,"value":{"kind":"new_column","value":4},"x":0}])"),
         read_back(cells_of(
             R"([{"column_id":1,"value":{"kind":"new_column","value":2}},{"column_id":3,"value":{"kind":"new_column","value":4}}])"))},
        {raise_with(R"({"fail":null})"), read_back(raise_with(R"("fail")"))},
        {raise_with(R"("explode")"),
         "unknown variant `explode`, expected one of `abort`, `fail`, `rollback`, `ignore`"},
        {raise_with("3"), "invalid type: integer `3`, expected string or map"},
        {raise_with(R"({"fail":1})"), "invalid type: integer `1`, expected unit"},
        {in_program(R"({"kind":"raise","action":"abort"})"), "missing message"},
        {in_program(R"({"kind":"raise","message":{"kind":"new_column","value":1}})"), "missing action"},
    };
    testing::expect_cases(&read_program, &program_text, cases);
}

// A trigger value's content is read as buffered content when it came before
// its kind, and as buffered content throughout when the operand itself is.
TEST(TriggerProgramJsonTest, ReadsTriggerValuesInBothManners) {
    struct Case {
        std::string input;
        std::string from_tree;
        std::string buffered;
    };
    const std::string int_literal = R"({"kind":"literal","value":{"Int64":1}})";
    const std::string interval = R"({"kind":"literal","value":{"Interval":{"months":1,"days":2,"nanos":3}}})";
    const std::string null_literal = R"({"kind":"literal","value":"Null"})";
    const std::vector<Case> cases = {
        {int_literal, read_back(int_literal), read_back(int_literal)},
        {R"({"value":{"Int64":1},"kind":"literal"})", read_back(int_literal), read_back(int_literal)},
        {R"({"kind":{"literal":{}},"value":"Null"})", "invalid type: map, expected unit",
         read_back(null_literal)},
        {R"(["literal",{"Interval":[1,2,3]}])", "invalid type: sequence, expected struct variant",
         read_back(interval)},
        // Content before its kind waits as buffered content.
        {R"({"value":{"Interval":[1,2,3]},"kind":"literal"})", read_back(interval), read_back(interval)},
        {R"({"kind":"literal","value":{"Null":{}}})", "invalid type: map, expected unit",
         read_back(null_literal)},
        {R"([0,{"Int64":1}])", "invalid type: integer `0`, expected variant identifier",
         read_back(int_literal)},
        {R"([4,1])", "invalid type: integer `4`, expected variant identifier",
         "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {R"(["literal",{"Int64":1},2])", "invalid length 3, expected fewer elements in array",
         "invalid length 3, expected 2 elements in sequence"},
        {"[]", "invalid length 0, expected adjacently tagged enum TriggerValue",
         "invalid length 0, expected adjacently tagged enum TriggerValue"},
        {"null", "invalid type: null, expected adjacently tagged enum TriggerValue",
         "invalid type: null, expected adjacently tagged enum TriggerValue"},
        // Decimals read back through the tree's integer form in both manners.
        {R"({"kind":"literal","value":{"Decimal":18446744073709551615}})",
         read_back(R"({"kind":"literal","value":{"Decimal":18446744073709551615}})"),
         read_back(R"({"kind":"literal","value":{"Decimal":18446744073709551615}})")},
        {R"({"kind":"literal","value":{"Decimal":-9223372036854775808}})",
         read_back(R"({"kind":"literal","value":{"Decimal":-9223372036854775808}})"),
         read_back(R"({"kind":"literal","value":{"Decimal":-9223372036854775808}})")},
        {R"({"kind":"literal","value":{"Decimal":18446744073709551616}})",
         "invalid type: floating point `1.8446744073709552e+19`, expected i128",
         "invalid type: floating point `1.8446744073709552e+19`, expected i128"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(testing::outcome_of(&deserialize_trigger_value, &value_text, c.input), c.from_tree)
            << c.input;
        EXPECT_EQ(testing::outcome_of(&deserialize_trigger_value, &value_text, c.input,
                                      json::NodeForm::buffered),
                  c.buffered)
            << c.input;
    }
}

TEST(TriggerProgramJsonTest, ReadsProgramsFromText) {
    const std::vector<ReadCase> cases = {
        {R"({"steps":[]} x)", "trailing characters at line 1 column 14"},
        {"{\"steps\":[\n{\"kind\":", "EOF while parsing a value at line 2 column 8"},
        // The tree keeps a repeated key's last value at its first position.
        {in_program(R"({"kind":"insert","kind":"set_new","cells":[]})"),
         read_back(in_program(R"({"kind":"set_new","cells":[]})"))},
        // Record errors read from the tree carry no position.
        {in_program(R"({"kind":"raise"})"), "missing action"},
        {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
    };
    for (const ReadCase& c : cases) {
        EXPECT_EQ(testing::text_outcome_of(&read_program, &program_text, c.input), c.outcome) << c.input;
    }
}

TEST(TriggerProgramJsonTest, WritersRefuseLiteralsThatCannotBeReadBack) {
    const std::vector<Value> unreadable = {
        Value::float64(std::numeric_limits<double>::quiet_NaN()),
        Value::embedding({1.0f, -std::numeric_limits<float>::infinity()}),
        Value::decimal(static_cast<Int128>(std::numeric_limits<uint64_t>::max()) + 1),
    };
    for (const Value& literal : unreadable) {
        const TriggerProgram program{{TriggerStep::select(
            "r", "t", {TriggerCondition::negate(TriggerCondition::compare(
                          TriggerConditionKind::Lt, 1, TriggerValue::literal_of(literal)))})}};
        std::string out = "kept";
        auto written = write_trigger_program_json(program, out);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind(), ErrorKind::InvalidArgument);
        EXPECT_TRUE(written.error().text().starts_with("trigger program: value cannot be stored in JSON"))
            << written.error().text();
        EXPECT_EQ(out, "kept") << "nothing is appended when the program is refused";
        EXPECT_FALSE(trigger_program_to_json_value(program));
    }
}

}  // namespace
}  // namespace rerazuder::core
