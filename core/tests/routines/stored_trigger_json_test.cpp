/*
 * Checks that a stored trigger survives the trip through JSON, that bad input gives an exact
 * message, and that the writer refuses what could not be read again. The cases are built from one
 * text per member: trigger_with assembles them into an object with some replaced or dropped, and
 * array_of lays out the same values by position. Most tests read such a text, render the result
 * with trigger_text and compare it with the expected text or error. The refusal tests go the other
 * way: they read the full record, spoil one part of a copy and try to write it.
 */
#include "core/src/routines/stored_trigger_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/src/routines/trigger_program_json.h"
#include "core/tests/routines/routine_test_support.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;
using testing::ReadCase;
using testing::read_back;

// Turns the writer into a callable that gives text, so the case helpers can compare a record read
// with the JSON expected of it.
const auto trigger_text = testing::text_of(&serialize_stored_trigger);

// Keys in written order; `when` and the two lists are optional on reading.
const std::string kName = R"("name":"audit")";
const std::string kVersion = R"("version":3)";
const std::string kTarget = R"("target":{"kind":"table","name":"orders"})";
const std::string kTiming = R"("timing":"after")";
const std::string kEvent = R"("event":"update")";
const std::string kUpdateOf = R"("update_of":["qty"])";
const std::string kColumns =
    R"("target_columns":[{"id":1,"name":"qty","ty":{"kind":"int64"},"flags":{"bits":0}}])";
// The condition reaches a new column and an integer literal, so a full round trip also passes
// through nested values of two kinds.
const std::string kWhen =
    R"("when":{"kind":"gt","left":{"kind":"new_column","value":1},"right":{"kind":"literal","value":{"Int64":0}}})";
const std::string kProgram =
    R"("program":{"steps":[{"kind":"insert","table":"log","cells":[{"column_id":0,"value":{"kind":"old_column","value":1}}]}]})";
const std::string kEnabled = R"("enabled":true)";
const std::string kChecksum = R"("checksum":"abc")";
const std::string kCreated = R"("created_epoch":4)";
const std::string kUpdated = R"("updated_epoch":5)";

// Joins ready-made members in the order given, which lets a case put the keys in reverse. Nothing
// is checked, so a repeated or unknown key goes through as written.
std::string object_of(const std::vector<std::string>& members) {
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) out += (i ? "," : "") + members[i];
    return out + "}";
}

// Every key but `left_out`, in written order, with `replaced` standing in for
// the member of the same key.
std::string trigger_with(const std::vector<std::string>& replaced, const std::vector<std::string>& left_out = {}) {
    // This order has to match the writer's, since the tests compare whole strings with what it
    // wrote.
    std::vector<std::string> members = {kName,    kVersion, kTarget,  kTiming,   kEvent,
                                        kUpdateOf, kColumns, kWhen,   kProgram,  kEnabled,
                                        kChecksum, kCreated, kUpdated};
    // The key is the text before the first colon, with its quotes: "version":-1 gives "version" in
    // quotes. This is why the names in left_out, which come without quotes, get them added before
    // they are compared.
    auto key_of = [](const std::string& member) { return member.substr(0, member.find(':')); };
    std::vector<std::string> out;
    for (const std::string& member : members) {
        bool dropped = false;
        for (const std::string& key : left_out) dropped |= key_of(member) == "\"" + key + "\"";
        // Dropping comes before replacing, so a key named in both lists is left out.
        if (dropped) continue;
        std::string chosen = member;
        // The last replacement with a matching key wins. One whose key matches no member is
        // ignored without notice, so a misspelt key would leave the full record unchanged.
        for (const std::string& r : replaced) {
            if (key_of(r) == key_of(member)) chosen = r;
        }
        out.push_back(chosen);
    }
    return object_of(out);
}

// Objects at namespace scope are initialised in the order they are defined, and trigger_with reads
// the member strings above. Moved ahead of them, this would be built from strings that do not
// exist yet.
const std::string kFull = trigger_with({});

// The thirteen values of kFull, in order, as array elements.
std::vector<std::string> full_values() {
    // These repeat the member strings by hand, without keys. A change to one has to be made in
    // both places, or the array of 13 no longer reads back as kFull.
    return {R"("audit")", "3", R"({"kind":"table","name":"orders"})", R"("after")", R"("update")",
            R"(["qty"])", R"([{"id":1,"name":"qty","ty":{"kind":"int64"},"flags":{"bits":0}}])",
            R"({"kind":"gt","left":{"kind":"new_column","value":1},"right":{"kind":"literal","value":{"Int64":0}}})",
            R"({"steps":[{"kind":"insert","table":"log","cells":[{"column_id":0,"value":{"kind":"old_column","value":1}}]}]})",
            "true", R"("abc")", "4", "5"};
}

// Takes the first count values and pads with 0 beyond the thirteenth, so array_of(14) is a whole
// record with one element too many.
std::string array_of(std::size_t count) {
    auto values = full_values();
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        out += (i ? "," : "") + (i < values.size() ? values[i] : std::string("0"));
    }
    return out + "]";
}

TEST(StoredTriggerJsonTest, WritesKeysInFieldOrderAndLeavesOutAnAbsentCondition) {
    auto read = json::read_json_text(kFull, &deserialize_stored_trigger);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->target, (TriggerTarget{TriggerTargetKind::Table, "orders"}));
    EXPECT_EQ(read->timing, TriggerTiming::After);
    EXPECT_EQ(read->event, TriggerEvent::Update);
    // The condition is optional, so its presence is asserted before the next line dereferences it.
    ASSERT_TRUE(read->when);
    EXPECT_EQ(*read->when, TriggerExpr::compare(TriggerExprKind::Gt, TriggerValue::new_column(1),
                                                TriggerValue::literal_of(Value::int64(0))));
    EXPECT_EQ(trigger_text(*read), kFull);

    // Clearing a copy shows that the two kinds of empty differ: a condition that is absent loses
    // its key, while an empty list is still written as [].
    StoredTrigger bare = *read;
    bare.when.reset();
    bare.update_of.clear();
    bare.target_columns.clear();
    EXPECT_EQ(trigger_text(bare),
              trigger_with({R"("update_of":[])", R"("target_columns":[])"}, {"when"}));

    // The tree is a second route to the same JSON, and turning it into a string must give the same
    // bytes as the direct writer.
    auto tree = stored_trigger_to_json_value(*read);
    ASSERT_TRUE(tree);
    EXPECT_EQ(json::to_json_string(*tree), kFull);
}

TEST(StoredTriggerJsonTest, ReadsTheObjectForm) {
    const std::string bare = trigger_with({R"("update_of":[])", R"("target_columns":[])"}, {"when"});
    // A null condition counts as absent, but a null list is an error. Unknown keys are passed over
    // at the top, in the program and inside a condition. When several things are wrong the first
    // in field order is reported: with name and program both gone it is name, and in an "or" a bad
    // left side is named before an empty right side. A variant may also be written as a map with
    // one key and null, so {"instead_of":null} reads like "instead_of".
    const std::vector<ReadCase> cases = {
        {kFull, read_back(kFull)},
        {trigger_with({}, {"update_of", "target_columns", "when"}), read_back(bare)},
        {trigger_with({R"("when":null)"}, {"update_of", "target_columns"}), read_back(bare)},
        {trigger_with({R"("update_of":null)"}), "invalid type: null, expected a sequence"},
        {trigger_with({R"("update_of":[1])"}), "invalid type: integer `1`, expected a string"},
        {trigger_with({R"("target_columns":null)"}), "invalid type: null, expected a sequence"},
        {trigger_with({R"("target_columns":[{"id":1}])"}), "missing field `name`"},
        {trigger_with({}, {"name", "program"}), "missing field `name`"},
        {trigger_with({}, {"enabled"}), "missing field `enabled`"},
        {trigger_with({}, {"updated_epoch"}), "missing field `updated_epoch`"},
        {std::string(kFull).replace(0, 1, R"({"comment":{"any":[1,2]},)"),
         read_back(kFull)},
        {object_of({kUpdated, kCreated, kChecksum, kEnabled, kProgram, kWhen, kColumns, kUpdateOf, kEvent,
                    kTiming, kTarget, kVersion, kName}),
         read_back(kFull)},
        {trigger_with({R"("version":-1)"}), "invalid value: integer `-1`, expected u64"},
        {trigger_with({R"("version":1.5)"}), "invalid type: floating point `1.5`, expected u64"},
        {trigger_with({R"("created_epoch":"4")"}), "invalid type: string \"4\", expected u64"},
        {trigger_with({R"("enabled":1)"}), "invalid type: integer `1`, expected a boolean"},
        {trigger_with({R"("name":5)"}), "invalid type: integer `5`, expected a string"},
        {trigger_with({R"("checksum":null)"}), "invalid type: null, expected a string"},
        {trigger_with({R"("program":{})"}), read_back(trigger_with({R"("program":{"steps":[]})"}))},
        {trigger_with({R"("program":{"steps":[],"note":1})"}),
         read_back(trigger_with({R"("program":{"steps":[]})"}))},
        {trigger_with({R"("program":[])"}), "expected object"},
        {trigger_with({R"("program":{"steps":{}})"}), "expected array for steps"},
        {trigger_with({R"("program":{"steps":[{"kind":"insert","table":"t"}]})"}), "missing cells"},
        {trigger_with({R"("when":5)"}), "expected object"},
        {trigger_with({R"("when":{"kind":1})"}), "missing kind"},
        {trigger_with({R"("when":{"kind":"between"})"}), "unknown TriggerExpr kind: between"},
        {trigger_with({R"("when":{"kind":"eq","left":{"kind":"new_column","value":1}})"}), "missing right"},
        {trigger_with({R"("when":{"kind":"lt","right":{"kind":"new_column","value":1}})"}), "missing left"},
        {trigger_with({R"("when":{"kind":"is_null"})"}), "missing value"},
        {trigger_with({R"("when":{"kind":"and","left":{"kind":"value","value":{"kind":"new_column","value":1}}})"}),
         "missing right"},
        {trigger_with({R"("when":{"kind":"or","left":{"kind":"x"},"right":{}})"}), "unknown TriggerExpr kind: x"},
        {trigger_with({R"("when":{"kind":"eq","left":{"kind":"new_column"},"right":{}})"}),
         "missing field `value`"},
        {trigger_with({R"("when":{"kind":"not","value":{"kind":"is_null","value":{"kind":"old_column","value":2},"extra":0}})"}),
         read_back(trigger_with({R"("when":{"kind":"not","value":{"kind":"is_null","value":{"kind":"old_column","value":2}}})"}))},
        {trigger_with({R"("timing":{"instead_of":null})"}), read_back(trigger_with({R"("timing":"instead_of")"}))},
        {trigger_with({R"("timing":"instead-of")"}),
         "unknown variant `instead-of`, expected one of `before`, `after`, `instead_of`"},
        {trigger_with({R"("event":0)"}), "invalid type: integer `0`, expected string or map"},
        {trigger_with({R"("event":{})"}), "invalid value: map, expected map with a single key"},
        {trigger_with({R"("event":{"insert":null,"delete":null})"}),
         "invalid value: map, expected map with a single key"},
        {trigger_with({R"("event":{"insert":1})"}), "invalid type: integer `1`, expected unit"},
        {trigger_with({R"("event":"Delete")"}),
         "unknown variant `Delete`, expected one of `insert`, `update`, `delete`"},
        {trigger_with({R"("target":{"kind":"table"})"}), "missing field `name`"},
        {R"("audit")", "invalid type: string \"audit\", expected struct StoredTrigger"},
        {"null", "invalid type: null, expected struct StoredTrigger"},
    };
    testing::expect_cases(&deserialize_stored_trigger, trigger_text, cases);
}

TEST(StoredTriggerJsonTest, ReadsTheArrayForm) {
    const std::string expectation = "expected struct StoredTrigger with 13 elements";
    std::vector<ReadCase> cases = {
        {array_of(13), read_back(kFull)},
        {array_of(14), "invalid length 14, expected fewer elements in array"},
    };
    // The lists and the condition may be left off, but the program after
    // them may not: an array of five to eight elements lacks it first.
    const std::size_t counts[13] = {0, 1, 2, 3, 4, 8, 8, 8, 8, 9, 10, 11, 12};
    // Each k is an array shorter than the full thirteen. For k = 6 the expected text says length
    // 8, not 6, because the two list and condition defaults carry the reader on to the program at
    // index 8.
    for (std::size_t k = 0; k < 13; ++k) {
        cases.push_back({array_of(k), "invalid length " + std::to_string(counts[k]) + ", " + expectation});
    }
    auto values = full_values();
    // Index 7 is the condition. In the array form it cannot simply be left out when the program
    // follows, since the later values would move up one place, so null holds its position.
    values[7] = "null";
    std::string without_when = "[";
    for (std::size_t i = 0; i < values.size(); ++i) without_when += (i ? "," : "") + values[i];
    cases.push_back({without_when + "]", read_back(trigger_with({}, {"when"}))});
    // Elements are read before the length is judged.
    cases.push_back({R"(["audit",-3,{"kind":"table","name":"orders"}])",
                     "invalid value: integer `-3`, expected u64"});
    testing::expect_cases(&deserialize_stored_trigger, trigger_text, cases);
}

TEST(StoredTriggerJsonTest, ReadsTargets) {
    // The enum value serves as an index into the name table, so the table must list its names in
    // the order of the enumerators.
    auto describe = [](const TriggerTarget& target) {
        return std::string(kTriggerTargetKindNames[static_cast<std::size_t>(target.kind)]) + ":" + target.name;
    };
    // A target reads as an object with its keys in either order or as an array of kind, then name.
    // An empty object reports the kind as missing first. A number as the kind gives different
    // messages in the two forms: the object expects a string or map, the array a variant
    // identifier.
    const std::vector<ReadCase> cases = {
        {R"({"kind":"table","name":"t"})", read_back("table:t")},
        {R"({"name":"t","kind":"table","note":[1]})", read_back("table:t")},
        {R"({"kind":{"view":null},"name":"v"})", read_back("view:v")},
        {R"(["view","v"])", read_back("view:v")},
        {R"({"kind":"table"})", "missing field `name`"},
        {R"({"name":"t"})", "missing field `kind`"},
        {R"({})", "missing field `kind`"},
        {R"({"kind":"Table","name":"t"})", "unknown variant `Table`, expected `table` or `view`"},
        {R"({"kind":"table","name":5})", "invalid type: integer `5`, expected a string"},
        {R"({"name":5,"kind":"table"})", "invalid type: integer `5`, expected a string"},
        {R"({"kind":{},"name":"v"})", "invalid value: map, expected map with a single key"},
        {R"({"kind":7,"name":"v"})", "invalid type: integer `7`, expected string or map"},
        {R"(["view"])", "invalid length 1, expected adjacently tagged enum TriggerTarget"},
        {"[]", "invalid length 0, expected adjacently tagged enum TriggerTarget"},
        {R"(["view","v",1])", "invalid length 3, expected fewer elements in array"},
        {R"([0,"t"])", "invalid type: integer `0`, expected variant identifier"},
        {R"("table")", "invalid type: string \"table\", expected adjacently tagged enum TriggerTarget"},
    };
    testing::expect_cases(&deserialize_trigger_target, describe, cases);
}

TEST(StoredTriggerJsonTest, ReadsFromText) {
    const std::vector<ReadCase> cases = {
        {kFull + "\n\t ", read_back(kFull)},
        {kFull + " {}", "trailing characters at line 1 column " + std::to_string(kFull.size() + 2)},
        // A key repeated in the text leaves its last value in the tree.
        {std::string(kFull).replace(0, 1, R"({"name":"first",)"), read_back(kFull)},
        {trigger_with({}, {"checksum"}), "missing field `checksum`"},
        {"{\"name\":\"a\",\n\"version\":01}", "invalid number at line 2 column 12"},
    };
    for (const ReadCase& c : cases) {
        EXPECT_EQ(testing::text_outcome_of(&deserialize_stored_trigger, trigger_text, c.input), c.outcome)
            << c.input;
    }
}

TEST(StoredTriggerJsonTest, WriterRefusesLiteralsThatCannotBeReadBack) {
    auto base = json::read_json_text(kFull, &deserialize_stored_trigger);
    ASSERT_TRUE(base);
    // JSON has no number for NaN, so a literal holding it has no form the reader could take back.
    const Value nan = Value::float64(std::numeric_limits<double>::quiet_NaN());
    // This is -9223372036854775809, one below the range of int64_t. The cast comes before the
    // subtraction because taking 1 from the smallest int64_t would overflow.
    const Value wide = Value::decimal(static_cast<Int128>(std::numeric_limits<int64_t>::min()) - 1);

    StoredTrigger in_when = *base;
    in_when.when = TriggerExpr::negate(TriggerExpr::is_null(TriggerValue::literal_of(nan)));
    StoredTrigger in_step = *base;
    in_step.program.steps.push_back(TriggerStep::raise(TriggerRaiseAction::Fail, TriggerValue::literal_of(wide)));
    // Each copy is spoiled in one place only: under two levels of the condition, in an added
    // program step, and in a column default. The writer has to look into all three.
    StoredTrigger in_column = *base;
    in_column.target_columns.at(0).default_value = DefaultExpr::static_value(nan);

    for (const StoredTrigger& trigger : {in_when, in_step, in_column}) {
        std::string out;
        json::JsonWriter writer(out);
        auto written = serialize_stored_trigger(trigger, writer);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind(), ErrorKind::InvalidArgument);
        EXPECT_TRUE(written.error().text().starts_with("trigger 'audit': ")) << written.error().text();
        EXPECT_NE(written.error().text().find("cannot be"), std::string::npos) << written.error().text();
        // Nothing may be left in the output, although the name and other good members come before
        // the bad value in written order.
        EXPECT_EQ(out, "");
        // The separate check must agree with the writer on each refused record. The untouched base
        // passes it below, which ties the refusal to the one change made.
        EXPECT_FALSE(check_stored_trigger_persistable(trigger));
    }
    EXPECT_TRUE(check_stored_trigger_persistable(*base));
}

// The JSON reader takes UTF-8 text only, so text that is not is refused
// before it is written.
TEST(StoredTriggerJsonTest, WriterRefusesTextThatIsNotUtf8) {
    auto base = json::read_json_text(kFull, &deserialize_stored_trigger);
    ASSERT_TRUE(base);
    StoredTrigger in_name = *base;
    // The literal is split because a hex escape takes in every hex digit that follows, and the d
    // of "dit" is one. The byte ff cannot occur in UTF-8 at all, so it is reported as invalid.
    in_name.name = "au\xff" "dit";
    StoredTrigger in_step = *base;
    // The byte c3 opens a sequence of two bytes and nothing follows it, so the text is reported as
    // incomplete and not as invalid.
    in_step.program.steps.push_back(TriggerStep::select("rows", "t\xc3", {}));
    StoredTrigger in_column = *base;
    // These are the first two bytes of a sequence of three, so it too ends early. The index in the
    // message, 1, is where the sequence starts, not where the text runs out.
    in_column.target_columns.at(0).name = "q\xe2\x82";

    // The message has to be valid text itself, so the bad byte in the name appears there as the
    // replacement character, the bytes ef bf bd. Its index is 2, counted in bytes after "au".
    const std::vector<std::pair<StoredTrigger, std::string>> cases = {
        {in_name, "trigger 'au\xef\xbf\xbd" "dit': text is not valid UTF-8 (invalid utf-8 sequence of 1 bytes from index 2)"},
        {in_step, "trigger 'audit': text is not valid UTF-8 (incomplete utf-8 byte sequence from index 1)"},
        {in_column, "trigger 'audit': text is not valid UTF-8 (incomplete utf-8 byte sequence from index 1)"},
    };
    for (const auto& [trigger, message] : cases) {
        std::string out;
        json::JsonWriter writer(out);
        auto written = serialize_stored_trigger(trigger, writer);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().text(), message);
        // As with the literals, a refusal must come without any partial output.
        EXPECT_EQ(out, "");
    }
}

}  // namespace
}  // namespace rerazuder::core
