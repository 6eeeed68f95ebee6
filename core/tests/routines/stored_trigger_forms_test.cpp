// Fixed outputs of the stored trigger record's writers and readers: every
// byte written (the stored form and the definition its checksum covers) and
// every message given stays as it is when its form changes.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/src/routines/stored_trigger_json.h"
#include "core/tests/record_form_goldens.h"
#include "core/tests/support/golden_files.h"

namespace rerazuder::core {
namespace {

using goldens::ReadCase;
namespace json = platform::json;

using Members = std::vector<std::pair<std::string, std::string>>;

// The one good record the tests here vary, as key and value pairs. Each value is raw JSON text, so
// a string brings its own quotes: "audit" is stored with them, 3 without. Order is part of the
// data: array_of drops the keys and goes by position alone, with the condition at index 7 and the
// program at index 8. Changing the length of a value here also shifts the columns in the reader's
// expected errors and the text of the writers' golden file.
Members trigger_members() {
    return {{"name", R"("audit")"},
            {"version", "3"},
            {"target", R"({"kind":"view","name":"v"})"},
            {"timing", R"("instead_of")"},
            {"event", R"("update")"},
            {"update_of", R"(["qty"])"},
            {"target_columns", R"([{"id":1,"name":"qty","ty":{"kind":"int64"},"flags":{"bits":0}}])"},
            {"when", R"({"kind":"not","value":{"kind":"is_null","value":{"kind":"new_column","value":1}}})"},
            {"program",
             R"({"steps":[{"kind":"raise","action":"fail","message":{"kind":"literal","value":{"Bytes":[104]}}}]})"},
            {"enabled", "true"},
            {"checksum", R"("abc")"},
            {"created_epoch", "4"},
            {"updated_epoch", "5"}};
}

// Joins the pairs into a JSON object without checking or escaping anything, so a value of the
// wrong type reaches the reader just as the case spelled it. Pairs a=1 and b=2 give {"a":1,"b":2},
// and no pairs give {}.
std::string object_of(const Members& members) {
    std::string out = "{";
    // The size test finds the first member: out holds only the opening brace then, so its size is
    // 1 and no comma is written. Once a member is in, the size is larger and a comma leads each
    // further one.
    for (const auto& [key, value] : members) out += (out.size() > 1 ? ",\"" : "\"") + key + "\":" + value;
    return out + "}";
}

// Builds the positional form from the first count values, without their keys. A count below 13
// cuts the record short, and one above it pads the array, so the same helper makes both kinds of
// wrong length.
std::string array_of(const Members& members, std::size_t count) {
    std::string out = "[";
    // Past the last member a plain 0 is added. A count of 14 gives the thirteen values and then 0,
    // which is valid JSON with one element too many, so the length is the only thing wrong with
    // it.
    for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + (i < members.size() ? members[i].second : "0");
    return out + "]";
}

// Gives the record with one member left out and the others in their order. A key that matches
// nothing leaves all thirteen in place, so a misspelt key would turn a missing-field case into a
// good read.
Members without(const std::string& key) {
    Members out;
    for (const auto& member : trigger_members()) {
        if (member.first != key) out.push_back(member);
    }
    return out;
}

// Swaps the value of one member where it stands, so the key order stays the same. It cannot add a
// member: an unknown key changes nothing, which is why the unknown and repeated key cases are
// spliced into the text by hand.
Members with(const std::string& key, const std::string& value) {
    Members out = trigger_members();
    for (auto& member : out) {
        if (member.first == key) member.second = value;
    }
    return out;
}

// Renders a record for comparison. A refusal by the writer becomes text starting with "refused "
// instead of ending the test, so it shows up as a difference in the compared output along with its
// reason.
std::string trigger_text(const StoredTrigger& trigger) {
    std::string out;
    json::JsonWriter writer(out);
    auto written = serialize_stored_trigger(trigger, writer);
    // The text is handed back only when the write succeeded. After a refusal whatever out holds is
    // dropped and the error message takes its place.
    return written ? out : "refused " + written.error().message();
}

// Makes a record by way of the reader, so the writers' test depends on the object form being
// readable. The function returns a value, so it uses EXPECT: the ASSERT macros of GoogleTest
// return without a value and do not compile here.
StoredTrigger sample_trigger(const Members& members) {
    auto read = json::read_json_text(object_of(members), &deserialize_stored_trigger);
    // The message is evaluated only if the expectation fails, so error() is not asked of a good
    // result.
    EXPECT_TRUE(read) << read.error().message;
    // After a failed read a default record is returned, because the result holds no value to
    // dereference. The failure is already recorded, and the caller goes on with that default.
    return read ? *read : StoredTrigger{};
}

// Collects the output of the writers for two records in one string and compares it once at the
// end. The order of records and of calls is therefore fixed: swapping two of them changes the
// golden text even if no writer has changed.
TEST(StoredTriggerFormsTest, Writers) {
    std::string texts;
    // The second record differs only in its condition. A null there reads as no condition, so the
    // pair covers the writers with the optional part present and absent.
    for (const Members& members : {trigger_members(), with("when", "null")}) {
        const StoredTrigger trigger = sample_trigger(members);
        // The tree form can fail on its own, so it is checked before it is dereferenced below. A
        // failed assertion leaves the test at once, and the golden comparison is then not reached.
        auto tree = stored_trigger_to_json_value(trigger);
        ASSERT_TRUE(tree);
        // Three routes to the stored form go in together: the checked writer through the callback,
        // the text from serialize_stored_trigger, and the tree. The callback captures by
        // reference, so it has to run while trigger is still alive, as it does within this
        // statement.
        texts += goldens::written_texts([&](json::JsonWriter& out) { write_checked_stored_trigger(out, trigger); },
                                        trigger_text(trigger), *tree) +
                 "\n";
        // The definition has just the one writer here, so no text or tree goes with it. It is kept
        // apart from the stored form because the checksum rests on these bytes: a change in them
        // would alter what an existing checksum has to match.
        texts += goldens::written_texts(
                     [&](json::JsonWriter& out) { write_checked_trigger_definition(out, trigger); }) +
                 "\n";
    }
    // Both records go into one golden text, each adding its stored form first and its definition
    // second, with a line break after each.
    goldens::expect_golden_file(texts, "routines", "stored_trigger_forms_writers_1");
}

// Pairs an input with the full outcome of reading it by several routes. One line labelled
// tree+buffered stands for two routes that agree; the array of 14 elements has a line for each,
// because their messages differ. Only the text route knows positions, so only its errors end in a
// line and column. The line break inside each raw string is part of the expected value, so those
// strings cannot be rewrapped or indented.
TEST(StoredTriggerFormsTest, Reader) {
    // In these cases the error column is the length of the whole input, not the place of the bad
    // value. The full object has 470 characters; leaving out "name":"audit", removes 15 and gives
    // column 455, and quoting the version adds 2 and gives 472. In the array form, five to eight
    // elements all report length 8: the lists and the condition at indexes 5 to 7 have defaults,
    // so the program at index 8 is the first element missed. With nine, the flag at index 9 is
    // missed instead.
    const std::vector<ReadCase> cases = {
        // Valid forms.
        {object_of(trigger_members()),
         R"g(tree+buffered: ok {"name":"audit","version":3,"target":{"kind":"view","name":"v"},"timing":"instead_of","event":"update","update_of":["qty"],"target_columns":[{"id":1,"name":"qty","ty":{"kind":"int64"},"flags":{"bits":0}}],"when":{"kind":"not","value":{"kind":"is_null","value":{"kind":"new_column","value":1}}},"program":{"steps":[{"kind":"raise","action":"fail","message":{"kind":"literal","value":{"Bytes":[104]}}}]},"enabled":true,"checksum":"abc","created_epoch":4,"updated_epoch":5}
text: ok {"name":"audit","version":3,"target":{"kind":"view","name":"v"},"timing":"instead_of","event":"update","update_of":["qty"],"target_columns":[{"id":1,"name":"qty","ty":{"kind":"int64"},"flags":{"bits":0}}],"when":{"kind":"not","value":{"kind":"is_null","value":{"kind":"new_column","value":1}}},"program":{"steps":[{"kind":"raise","action":"fail","message":{"kind":"literal","value":{"Bytes":[104]}}}]},"enabled":true,"checksum":"abc","created_epoch":4,"updated_epoch":5})g"},
        {array_of(trigger_members(), 13),
         R"g(tree+buffered: ok {"name":"audit","version":3,"target":{"kind":"view","name":"v"},"timing":"instead_of","event":"update","update_of":["qty"],"target_columns":[{"id":1,"name":"qty","ty":{"kind":"int64"},"flags":{"bits":0}}],"when":{"kind":"not","value":{"kind":"is_null","value":{"kind":"new_column","value":1}}},"program":{"steps":[{"kind":"raise","action":"fail","message":{"kind":"literal","value":{"Bytes":[104]}}}]},"enabled":true,"checksum":"abc","created_epoch":4,"updated_epoch":5}
text: ok {"name":"audit","version":3,"target":{"kind":"view","name":"v"},"timing":"instead_of","event":"update","update_of":["qty"],"target_columns":[{"id":1,"name":"qty","ty":{"kind":"int64"},"flags":{"bits":0}}],"when":{"kind":"not","value":{"kind":"is_null","value":{"kind":"new_column","value":1}}},"program":{"steps":[{"kind":"raise","action":"fail","message":{"kind":"literal","value":{"Bytes":[104]}}}]},"enabled":true,"checksum":"abc","created_epoch":4,"updated_epoch":5})g"},
        {object_of(without("update_of")),
         R"g(tree+buffered: ok {"name":"audit","version":3,"target":{"kind":"view","name":"v"},"timing":"instead_of","event":"update","update_of":[],"target_columns":[{"id":1,"name":"qty","ty":{"kind":"int64"},"flags":{"bits":0}}],"when":{"kind":"not","value":{"kind":"is_null","value":{"kind":"new_column","value":1}}},"program":{"steps":[{"kind":"raise","action":"fail","message":{"kind":"literal","value":{"Bytes":[104]}}}]},"enabled":true,"checksum":"abc","created_epoch":4,"updated_epoch":5}
text: ok {"name":"audit","version":3,"target":{"kind":"view","name":"v"},"timing":"instead_of","event":"update","update_of":[],"target_columns":[{"id":1,"name":"qty","ty":{"kind":"int64"},"flags":{"bits":0}}],"when":{"kind":"not","value":{"kind":"is_null","value":{"kind":"new_column","value":1}}},"program":{"steps":[{"kind":"raise","action":"fail","message":{"kind":"literal","value":{"Bytes":[104]}}}]},"enabled":true,"checksum":"abc","created_epoch":4,"updated_epoch":5})g"},
        {object_of(without("target_columns")),
         R"g(tree+buffered: ok {"name":"audit","version":3,"target":{"kind":"view","name":"v"},"timing":"instead_of","event":"update","update_of":["qty"],"target_columns":[],"when":{"kind":"not","value":{"kind":"is_null","value":{"kind":"new_column","value":1}}},"program":{"steps":[{"kind":"raise","action":"fail","message":{"kind":"literal","value":{"Bytes":[104]}}}]},"enabled":true,"checksum":"abc","created_epoch":4,"updated_epoch":5}
text: ok {"name":"audit","version":3,"target":{"kind":"view","name":"v"},"timing":"instead_of","event":"update","update_of":["qty"],"target_columns":[],"when":{"kind":"not","value":{"kind":"is_null","value":{"kind":"new_column","value":1}}},"program":{"steps":[{"kind":"raise","action":"fail","message":{"kind":"literal","value":{"Bytes":[104]}}}]},"enabled":true,"checksum":"abc","created_epoch":4,"updated_epoch":5})g"},
        {object_of(without("when")),
         R"g(tree+buffered: ok {"name":"audit","version":3,"target":{"kind":"view","name":"v"},"timing":"instead_of","event":"update","update_of":["qty"],"target_columns":[{"id":1,"name":"qty","ty":{"kind":"int64"},"flags":{"bits":0}}],"program":{"steps":[{"kind":"raise","action":"fail","message":{"kind":"literal","value":{"Bytes":[104]}}}]},"enabled":true,"checksum":"abc","created_epoch":4,"updated_epoch":5}
text: ok {"name":"audit","version":3,"target":{"kind":"view","name":"v"},"timing":"instead_of","event":"update","update_of":["qty"],"target_columns":[{"id":1,"name":"qty","ty":{"kind":"int64"},"flags":{"bits":0}}],"program":{"steps":[{"kind":"raise","action":"fail","message":{"kind":"literal","value":{"Bytes":[104]}}}]},"enabled":true,"checksum":"abc","created_epoch":4,"updated_epoch":5})g"},
        {object_of(with("when", "null")),
         R"g(tree+buffered: ok {"name":"audit","version":3,"target":{"kind":"view","name":"v"},"timing":"instead_of","event":"update","update_of":["qty"],"target_columns":[{"id":1,"name":"qty","ty":{"kind":"int64"},"flags":{"bits":0}}],"program":{"steps":[{"kind":"raise","action":"fail","message":{"kind":"literal","value":{"Bytes":[104]}}}]},"enabled":true,"checksum":"abc","created_epoch":4,"updated_epoch":5}
text: ok {"name":"audit","version":3,"target":{"kind":"view","name":"v"},"timing":"instead_of","event":"update","update_of":["qty"],"target_columns":[{"id":1,"name":"qty","ty":{"kind":"int64"},"flags":{"bits":0}}],"program":{"steps":[{"kind":"raise","action":"fail","message":{"kind":"literal","value":{"Bytes":[104]}}}]},"enabled":true,"checksum":"abc","created_epoch":4,"updated_epoch":5})g"},
        // A wrong type, an unknown variant in each enumeration, a program that is no object.
        {object_of(with("version", R"("3")")),
         R"g(tree+buffered: error invalid type: string "3", expected u64
text: error invalid type: string "3", expected u64 at line 1 column 472)g"},
        {object_of(with("timing", R"("later")")),
         R"g(tree+buffered: error unknown variant `later`, expected one of `before`, `after`, `instead_of`
text: error unknown variant `later`, expected one of `before`, `after`, `instead_of` at line 1 column 465)g"},
        {object_of(with("target", R"({"kind":"index","name":"v"})")),
         R"g(tree+buffered: error unknown variant `index`, expected `table` or `view`
text: error unknown variant `index`, expected `table` or `view` at line 1 column 471)g"},
        {object_of(with("update_of", "[1]")),
         R"g(tree+buffered: error invalid type: integer `1`, expected a string
text: error invalid type: integer `1`, expected a string at line 1 column 466)g"},
        {object_of(with("program", "[]")),
         R"g(tree+buffered: error expected object
text: error expected object at line 1 column 375)g"},
        // A repeated key (the last value stands), an unknown key, not a record.
        {R"({"name":"a",)" + object_of(trigger_members()).substr(1),
         R"g(tree+buffered: ok {"name":"audit","version":3,"target":{"kind":"view","name":"v"},"timing":"instead_of","event":"update","update_of":["qty"],"target_columns":[{"id":1,"name":"qty","ty":{"kind":"int64"},"flags":{"bits":0}}],"when":{"kind":"not","value":{"kind":"is_null","value":{"kind":"new_column","value":1}}},"program":{"steps":[{"kind":"raise","action":"fail","message":{"kind":"literal","value":{"Bytes":[104]}}}]},"enabled":true,"checksum":"abc","created_epoch":4,"updated_epoch":5}
text: ok {"name":"audit","version":3,"target":{"kind":"view","name":"v"},"timing":"instead_of","event":"update","update_of":["qty"],"target_columns":[{"id":1,"name":"qty","ty":{"kind":"int64"},"flags":{"bits":0}}],"when":{"kind":"not","value":{"kind":"is_null","value":{"kind":"new_column","value":1}}},"program":{"steps":[{"kind":"raise","action":"fail","message":{"kind":"literal","value":{"Bytes":[104]}}}]},"enabled":true,"checksum":"abc","created_epoch":4,"updated_epoch":5})g"},
        {R"({"extra":[1],)" + object_of(trigger_members()).substr(1),
         R"g(tree+buffered: ok {"name":"audit","version":3,"target":{"kind":"view","name":"v"},"timing":"instead_of","event":"update","update_of":["qty"],"target_columns":[{"id":1,"name":"qty","ty":{"kind":"int64"},"flags":{"bits":0}}],"when":{"kind":"not","value":{"kind":"is_null","value":{"kind":"new_column","value":1}}},"program":{"steps":[{"kind":"raise","action":"fail","message":{"kind":"literal","value":{"Bytes":[104]}}}]},"enabled":true,"checksum":"abc","created_epoch":4,"updated_epoch":5}
text: ok {"name":"audit","version":3,"target":{"kind":"view","name":"v"},"timing":"instead_of","event":"update","update_of":["qty"],"target_columns":[{"id":1,"name":"qty","ty":{"kind":"int64"},"flags":{"bits":0}}],"when":{"kind":"not","value":{"kind":"is_null","value":{"kind":"new_column","value":1}}},"program":{"steps":[{"kind":"raise","action":"fail","message":{"kind":"literal","value":{"Bytes":[104]}}}]},"enabled":true,"checksum":"abc","created_epoch":4,"updated_epoch":5})g"},
        {R"("audit")",
         R"g(tree+buffered: error invalid type: string "audit", expected struct StoredTrigger
text: error invalid type: string "audit", expected struct StoredTrigger at line 1 column 7)g"},
        // Each required field missing.
        {object_of(without("name")),
         R"g(tree+buffered: error missing field `name`
text: error missing field `name` at line 1 column 455)g"},
        {object_of(without("version")),
         R"g(tree+buffered: error missing field `version`
text: error missing field `version` at line 1 column 458)g"},
        {object_of(without("target")),
         R"g(tree+buffered: error missing field `target`
text: error missing field `target` at line 1 column 434)g"},
        {object_of(without("timing")),
         R"g(tree+buffered: error missing field `timing`
text: error missing field `timing` at line 1 column 448)g"},
        {object_of(without("event")),
         R"g(tree+buffered: error missing field `event`
text: error missing field `event` at line 1 column 453)g"},
        {object_of(without("program")),
         R"g(tree+buffered: error missing field `program`
text: error missing field `program` at line 1 column 362)g"},
        {object_of(without("enabled")),
         R"g(tree+buffered: error missing field `enabled`
text: error missing field `enabled` at line 1 column 455)g"},
        {object_of(without("checksum")),
         R"g(tree+buffered: error missing field `checksum`
text: error missing field `checksum` at line 1 column 453)g"},
        {object_of(without("created_epoch")),
         R"g(tree+buffered: error missing field `created_epoch`
text: error missing field `created_epoch` at line 1 column 452)g"},
        {object_of(without("updated_epoch")),
         R"g(tree+buffered: error missing field `updated_epoch`
text: error missing field `updated_epoch` at line 1 column 452)g"},
        // Too short, then too long, array forms: the lists and the condition may be left off,
        // the program after them may not.
        {array_of(trigger_members(), 0),
         R"g(tree+buffered: error invalid length 0, expected struct StoredTrigger with 13 elements
text: error invalid length 0, expected struct StoredTrigger with 13 elements at line 1 column 2)g"},
        {array_of(trigger_members(), 4),
         R"g(tree+buffered: error invalid length 4, expected struct StoredTrigger with 13 elements
text: error invalid length 4, expected struct StoredTrigger with 13 elements at line 1 column 51)g"},
        {array_of(trigger_members(), 5),
         R"g(tree+buffered: error invalid length 8, expected struct StoredTrigger with 13 elements
text: error invalid length 8, expected struct StoredTrigger with 13 elements at line 1 column 60)g"},
        {array_of(trigger_members(), 6),
         R"g(tree+buffered: error invalid length 8, expected struct StoredTrigger with 13 elements
text: error invalid length 8, expected struct StoredTrigger with 13 elements at line 1 column 68)g"},
        {array_of(trigger_members(), 7),
         R"g(tree+buffered: error invalid length 8, expected struct StoredTrigger with 13 elements
text: error invalid length 8, expected struct StoredTrigger with 13 elements at line 1 column 133)g"},
        {array_of(trigger_members(), 8),
         R"g(tree+buffered: error invalid length 8, expected struct StoredTrigger with 13 elements
text: error invalid length 8, expected struct StoredTrigger with 13 elements at line 1 column 215)g"},
        {array_of(trigger_members(), 9),
         R"g(tree+buffered: error invalid length 9, expected struct StoredTrigger with 13 elements
text: error invalid length 9, expected struct StoredTrigger with 13 elements at line 1 column 313)g"},
        {array_of(trigger_members(), 12),
         R"g(tree+buffered: error invalid length 12, expected struct StoredTrigger with 13 elements
text: error invalid length 12, expected struct StoredTrigger with 13 elements at line 1 column 326)g"},
        {array_of(trigger_members(), 14),
         R"g(tree: error invalid length 14, expected fewer elements in array
buffered: error invalid length 14, expected 13 elements in sequence
text: error invalid length 14, expected fewer elements in array at line 1 column 330)g"},
    };
    // trigger_text renders the records that were read, so a good case checks the reader and the
    // writer together. That is how defaults become visible: a left-out list comes back as [],
    // while a left-out or null condition comes back with no key at all.
    goldens::expect_read_cases(cases, &deserialize_stored_trigger, &trigger_text);
}

}  // namespace
}  // namespace rerazuder::core
