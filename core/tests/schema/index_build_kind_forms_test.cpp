// Fixed outputs of the index build kind's writer and text reader.

#include <string>

#include <gtest/gtest.h>

#include "core/src/schema/index_build_kind.h"
#include "core/tests/record_form_goldens.h"

namespace rerazuder::core {
namespace {

// Pins the writer first, then uses its output for a default record to build the reader's inputs. A
// change in the writer can therefore show up in both golden texts.
TEST(IndexBuildKindFormsTest, WriterAndReader) {
    // The quote in the name must come out escaped as i\"x. The predicate is set so that its key
    // appears; the default record below has none and the key is then left out, whereas the empty
    // options are still written as {}.
    const IndexDef index{"i\"x", 3, IndexKind::Bitmap, std::string("a > 1"), {}};
    IndexBuildKind replace{IndexBuildKind::Kind::Replace, "old", index};
    // Three lines are compared: a Create, a Replace and the default value, which is a Create with
    // an empty name, column 0 and kind Bitmap. The old name belongs to Replace and is not written
    // for Create.
    goldens::expect_golden(index_build_kind_to_json(IndexBuildKind{IndexBuildKind::Kind::Create, "", index}) + "\n" +
                               index_build_kind_to_json(replace) + "\n" + index_build_kind_to_json(IndexBuildKind{}),
                           R"g({"Create":{"definition":{"name":"i\"x","column_id":3,"kind":"Bitmap","predicate":"a > 1","options":{}}}}
{"Replace":{"expected_old_name":"old","new_definition":{"name":"i\"x","column_id":3,"kind":"Bitmap","predicate":"a > 1","options":{}}}}
{"Create":{"definition":{"name":"","column_id":0,"kind":"Bitmap","options":{}}}})g");
    // Cuts the leading {"Create":{"definition": off the default output. What remains is the
    // definition followed by the two braces that closed the outer objects.
    const std::string def = index_build_kind_to_json(IndexBuildKind{}).substr(std::string(R"({"Create":{"definition":)").size());
    // Drops those two braces, leaving {"name":"","column_id":0,"kind":"Bitmap","options":{}},
    // which is 54 characters long. Error positions behind it depend on that length: in
    // {"Replace":["o",...,1]} the definition starts at character 17 and ends at 70, so the surplus
    // 1 is reported at column 72.
    const std::string d = def.substr(0, def.size() - 2);
    // The first five inputs are accepted: the object forms, one with an unknown key, and the list
    // forms, where Replace takes the old name first and the definition second. The rest are
    // refused for a wrong number of elements, a missing or repeated field, a wrong type, an
    // unknown variant, a second variant key, or a value that is neither an object nor a string.
    const std::string inputs[] = {
        R"({"Create":{"definition":)" + d + "}}",
        R"({"Create":{"definition":)" + d + R"(,"x":1}})",
        R"({"Replace":{"expected_old_name":"o","new_definition":)" + d + "}}",
        R"({"Replace":["o",)" + d + "]}",
        R"({"Create":[)" + d + "]}",
        R"({"Replace":["o"]})",
        R"({"Replace":["o",)" + d + ",1]}",
        R"({"Create":[]})",
        R"({"Create":{}})",
        R"({"Replace":{"new_definition":)" + d + "}}",
        R"({"Replace":{"expected_old_name":"o"}})",
        R"({"Replace":{"expected_old_name":"o","expected_old_name":"p","new_definition":)" + d + "}}",
        R"({"Replace":{"expected_old_name":1,"new_definition":)" + d + "}}",
        R"({"Create":{"definition":5}})",
        R"({"Drop":{}})",
        R"("Create")",
        R"({"Create":null})",
        R"({"Create":{"definition":)" + d + R"(},"Replace":{}})",
        R"({})",
        R"(7)",
        R"([])",
    };
    std::string all;
    // Accepted input is shown by writing the record out again, so the list form and the form with
    // an unknown key both appear in the golden text as the plain object form.
    const auto show = [](const IndexBuildKind& kind) { return index_build_kind_to_json(kind); };
    for (const std::string& input : inputs) {
        // Adds one line per input, holding the input and its outcome, so the golden lines follow
        // the order of the inputs. A new input needs its line at the same place.
        all += input + " => " + goldens::outcome_of(read_index_build_kind_text(input), show) + "\n";
    }
    // All outcomes are compared as one text. It ends with a line break because the loop adds one
    // after the last outcome too.
    goldens::expect_golden(all, R"g({"Create":{"definition":{"name":"","column_id":0,"kind":"Bitmap","options":{}}}} => ok {"Create":{"definition":{"name":"","column_id":0,"kind":"Bitmap","options":{}}}}
{"Create":{"definition":{"name":"","column_id":0,"kind":"Bitmap","options":{}},"x":1}} => ok {"Create":{"definition":{"name":"","column_id":0,"kind":"Bitmap","options":{}}}}
{"Replace":{"expected_old_name":"o","new_definition":{"name":"","column_id":0,"kind":"Bitmap","options":{}}}} => ok {"Replace":{"expected_old_name":"o","new_definition":{"name":"","column_id":0,"kind":"Bitmap","options":{}}}}
{"Replace":["o",{"name":"","column_id":0,"kind":"Bitmap","options":{}}]} => ok {"Replace":{"expected_old_name":"o","new_definition":{"name":"","column_id":0,"kind":"Bitmap","options":{}}}}
{"Create":[{"name":"","column_id":0,"kind":"Bitmap","options":{}}]} => ok {"Create":{"definition":{"name":"","column_id":0,"kind":"Bitmap","options":{}}}}
{"Replace":["o"]} => error invalid length 1, expected struct variant IndexBuildKind::Replace with 2 elements at line 1 column 16
{"Replace":["o",{"name":"","column_id":0,"kind":"Bitmap","options":{}},1]} => error trailing characters at line 1 column 72
{"Create":[]} => error invalid length 0, expected struct variant IndexBuildKind::Create with 1 element at line 1 column 12
{"Create":{}} => error missing field `definition` at line 1 column 12
{"Replace":{"new_definition":{"name":"","column_id":0,"kind":"Bitmap","options":{}}}} => error missing field `expected_old_name` at line 1 column 84
{"Replace":{"expected_old_name":"o"}} => error missing field `new_definition` at line 1 column 36
{"Replace":{"expected_old_name":"o","expected_old_name":"p","new_definition":{"name":"","column_id":0,"kind":"Bitmap","options":{}}}} => error duplicate field `expected_old_name` at line 1 column 55
{"Replace":{"expected_old_name":1,"new_definition":{"name":"","column_id":0,"kind":"Bitmap","options":{}}}} => error invalid type: integer `1`, expected a string at line 1 column 33
{"Create":{"definition":5}} => error invalid type: integer `5`, expected struct IndexDef at line 1 column 25
{"Drop":{}} => error unknown variant `Drop`, expected `Create` or `Replace` at line 1 column 11
"Create" => error invalid type: unit variant, expected struct variant at line 1 column 8
{"Create":null} => error invalid type: null, expected struct variant at line 1 column 15
{"Create":{"definition":{"name":"","column_id":0,"kind":"Bitmap","options":{}}},"Replace":{}} => error expected value at line 1 column 79
{} => error expected value at line 1 column 2
7 => error expected value at line 1 column 1
[] => error expected value at line 1 column 1
)g");
}

}  // namespace
}  // namespace rerazuder::core
