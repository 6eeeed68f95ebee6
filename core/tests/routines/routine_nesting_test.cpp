// Routine records nest. Their writers refuse a record whose JSON would open
// more levels than the JSON reader accepts (127), and their tree readers
// refuse such a tree even when it was built in memory, where no text reader
// stood guard.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/src/routines/procedure_value_json.h"
#include "core/src/routines/stored_procedure_json.h"
#include "core/src/routines/stored_trigger_json.h"
#include "core/src/routines/trigger_program_json.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

json::JsonValue object(std::initializer_list<std::pair<std::string, json::JsonValue>> members) {
    json::JsonObject out;
    for (const auto& [key, value] : members) out.insert(key, value);
    return out;
}

// A program whose one select step holds `nots` negations of a null test. The
// program, its steps, the step and its conditions open four levels; the
// innermost condition stands at level 5 + nots.
TriggerProgram negated_program(std::size_t nots) {
    TriggerCondition condition = TriggerCondition::is_null(1);
    for (std::size_t i = 0; i < nots; ++i) condition = TriggerCondition::negate(std::move(condition));
    std::vector<TriggerCondition> conditions;
    conditions.push_back(std::move(condition));
    TriggerProgram program;
    program.steps.push_back(TriggerStep::select("r", "t", std::move(conditions)));
    return program;
}

json::JsonValue negated_program_tree(std::size_t nots) {
    json::JsonValue condition = object({{"kind", "is_null"}, {"column_id", 1}});
    for (std::size_t i = 0; i < nots; ++i) condition = object({{"kind", "not"}, {"value", condition}});
    json::JsonValue step = object({{"kind", "select"},
                                   {"id", "r"},
                                   {"table", "t"},
                                   {"conditions", json::JsonArray{condition}}});
    return object({{"steps", json::JsonArray{step}}});
}

// An array value wrapped `wraps` times around a parameter: each wrap opens
// two levels, so the whole opens 2 * wraps + 1.
ProcedureValue wrapped_value(std::size_t wraps) {
    ProcedureValue value = ProcedureValue::param("p");
    for (std::size_t i = 0; i < wraps; ++i) {
        std::vector<ProcedureValue> elements;
        elements.push_back(std::move(value));
        value = ProcedureValue::array(std::move(elements));
    }
    return value;
}

json::JsonValue wrapped_value_tree(std::size_t wraps) {
    json::JsonValue value = json::JsonArray{"param", "p"};
    for (std::size_t i = 0; i < wraps; ++i) value = json::JsonArray{"array", json::JsonArray{value}};
    return value;
}

// A procedure returning such a value: it stands in the body (level 2).
StoredProcedure procedure_returning(std::size_t wraps) {
    StoredProcedure procedure;
    procedure.name = "deep";
    procedure.body.return_value = wrapped_value(wraps);
    return procedure;
}

TEST(RoutineNestingTest, TriggerProgramsNestUpToTheReaderLimit) {
    constexpr std::size_t deepest = json::max_json_nesting - 5;  // innermost condition at level 127
    std::string text;
    ASSERT_TRUE(write_trigger_program_json(negated_program(deepest), text));
    auto read = json::read_json_text(text, [](json::Node node) { return deserialize_trigger_steps(node.value()); });
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, negated_program(deepest));

    std::string refused_text = "kept";
    auto refused = write_trigger_program_json(negated_program(deepest + 1), refused_text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "trigger program nests too deeply: its JSON would open more than 127 levels of arrays and "
              "objects, which cannot be read back");
    EXPECT_EQ(refused_text, "kept");

    ASSERT_TRUE(deserialize_trigger_steps(negated_program_tree(deepest)));
    auto too_deep = deserialize_trigger_steps(negated_program_tree(deepest + 1));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message, "recursion limit exceeded");
}

TEST(RoutineNestingTest, StoredTriggerReadersAndWritersKeepTheLimit) {
    // A WHEN condition of `nots` negations stands in the trigger object at
    // level 2, its innermost null test at 2 + nots and the operand below it.
    auto trigger_with_when = [](std::size_t nots) {
        StoredTrigger trigger;
        trigger.name = "deep";
        TriggerExpr when = TriggerExpr::is_null(TriggerValue::new_column(1));
        for (std::size_t i = 0; i < nots; ++i) when = TriggerExpr::negate(std::move(when));
        trigger.when = std::move(when);
        return trigger;
    };
    constexpr std::size_t deepest = json::max_json_nesting - 3;
    auto tree = stored_trigger_to_json_value(trigger_with_when(deepest));
    ASSERT_TRUE(tree) << tree.error().message();
    EXPECT_EQ(deserialize_stored_trigger(*tree).value(), trigger_with_when(deepest));
    EXPECT_TRUE(deserialize_trigger_expr(*tree->as_object()->find("when")));

    auto refused = check_stored_trigger_persistable(trigger_with_when(deepest + 1));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("trigger 'deep' nests too deeply")) << refused.error().text();

    // One level more, built in memory.
    json::JsonValue deeper = *tree;
    json::JsonValue& when = *deeper.as_object()->find("when");
    when = object({{"kind", "not"}, {"value", when}});
    EXPECT_EQ(deserialize_stored_trigger(deeper).error().message, "recursion limit exceeded");
}

TEST(RoutineNestingTest, ProcedureValuesNestUpToTheReaderLimit) {
    constexpr std::size_t deepest = (json::max_json_nesting - 1) / 2;  // 127 levels
    std::string text;
    json::JsonWriter writer(text);
    ASSERT_TRUE(serialize_procedure_value(wrapped_value(deepest), writer));
    EXPECT_EQ(json::read_json_text(text, &deserialize_procedure_value).value(), wrapped_value(deepest));

    std::string refused_text;
    json::JsonWriter refused_writer(refused_text);
    auto refused = serialize_procedure_value(wrapped_value(deepest + 1), refused_writer);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("procedure value nests too deeply"));
    EXPECT_EQ(refused_text, "");

    const json::JsonValue at_limit = wrapped_value_tree(deepest);
    EXPECT_EQ(deserialize_procedure_value(at_limit).value(), wrapped_value(deepest));
    const json::JsonValue past_limit = wrapped_value_tree(deepest + 1);
    EXPECT_EQ(deserialize_procedure_value(past_limit).error().message, "recursion limit exceeded");
    EXPECT_EQ(deserialize_procedure_value_content(past_limit).error().message, "recursion limit exceeded");
}

TEST(RoutineNestingTest, StoredProceduresKeepTheLimit) {
    constexpr std::size_t deepest = (json::max_json_nesting - 3) / 2;  // 127 levels
    auto tree = stored_procedure_to_json_value(procedure_returning(deepest));
    ASSERT_TRUE(tree) << tree.error().message();
    EXPECT_EQ(deserialize_stored_procedure(*tree).value(), procedure_returning(deepest));
    EXPECT_FALSE(check_stored_procedure_persistable(procedure_returning(deepest + 1)));

    json::JsonValue deeper = *tree;
    json::JsonValue& body = *deeper.as_object()->find("body");
    json::JsonValue& value = *body.as_object()->find("return_value");
    value = object({{"kind", "array"}, {"value", json::JsonArray{value}}});
    EXPECT_EQ(deserialize_stored_procedure(deeper).error().message, "recursion limit exceeded");
}

// A procedure whose return value reaches the reader's limit is written as
// text and read back by the text reader; one level more is refused at save
// with the routines' message, nothing written.
TEST(RoutineNestingTest, AStoredProcedureAtTheLimitIsWrittenAndReadBackAsText) {
    constexpr std::size_t deepest = (json::max_json_nesting - 3) / 2;  // 127 levels
    std::string text;
    json::JsonWriter writer(text);
    ASSERT_TRUE(serialize_stored_procedure(procedure_returning(deepest), writer));
    auto read = json::read_json_text(text, &deserialize_stored_procedure);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, procedure_returning(deepest));

    std::string refused_text;
    json::JsonWriter refused_writer(refused_text);
    auto refused = serialize_stored_procedure(procedure_returning(deepest + 1), refused_writer);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "procedure 'deep' nests too deeply: its JSON would open more than 127 levels of arrays and "
              "objects, which cannot be read back");
    EXPECT_EQ(refused_text, "");
}

// Records built in code may nest far deeper than any reader accepts; the
// writers refuse them without walking further than the limit.
TEST(RoutineNestingTest, FarDeeperRecordsAreRefusedWithoutDeepRecursion) {
    constexpr std::size_t far = 5000;
    std::string text;
    EXPECT_FALSE(write_trigger_program_json(negated_program(far), text));
    json::JsonWriter writer(text);
    EXPECT_FALSE(serialize_procedure_value(wrapped_value(far), writer));
    EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace rerazuder::core
