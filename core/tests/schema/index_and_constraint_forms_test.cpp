// The small enumerations and contents inside index and constraint records:
// the product-quantization content, the index build kind and the foreign-key
// action, from text and from a tree.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/src/schema/index_build_kind.h"
#include "core/src/schema/schema_json_text.h"
#include "core/tests/serialization/read_cases.h"

namespace rerazuder::core {
namespace {

using testing::read_text;

struct Case {
    std::string input;
    std::optional<std::string> message;  // nullopt: reads as the expected record
};

// Pins the full message, position included, for the product content read from text. Keys may come
// in either order, unknown keys such as "note" are passed over, and a plain list is taken in the
// order num_subvectors, bits.
TEST(AnnProductContent, JsonText) {
    // The single record that all accepted inputs in this test must produce, whichever form they
    // are written in.
    const AnnQuantization product = AnnQuantization::product(16, 8);
    // Columns count from 1. In {"product": [16]} the closing bracket is character 16, where the
    // short list is noticed, while the list with three elements is refused at its extra element,
    // character 21. Number errors point at the last digit: 70000 fills characters 32 to 36. The
    // limits are those of the field types, so 70000 is past u16 and 256 is past u8.
    const std::vector<Case> cases = {
        {R"({"product": {"num_subvectors": 16, "bits": 8}})", std::nullopt},
        {R"({"product": [16, 8]})", std::nullopt},
        {R"({"product": {"bits": 8, "num_subvectors": 16, "note": 1}})", std::nullopt},
        {R"({"product": [16]})",
         "invalid length 1, expected struct variant AnnQuantization::Product with 2 elements at "
         "line 1 column 16"},
        {R"({"product": [16, 8, 0]})", "trailing characters at line 1 column 21"},
        {R"({"product": {"bits": 8}})", "missing field `num_subvectors` at line 1 column 23"},
        {R"({"product": {"num_subvectors": 16}})", "missing field `bits` at line 1 column 34"},
        {R"({"product": {"num_subvectors": 16, "num_subvectors": 16, "bits": 8}})",
         "duplicate field `num_subvectors` at line 1 column 51"},
        {R"({"product": {"num_subvectors": 70000, "bits": 8}})",
         "invalid value: integer `70000`, expected u16 at line 1 column 36"},
        {R"({"product": {"num_subvectors": 16, "bits": 256}})",
         "invalid value: integer `256`, expected u8 at line 1 column 46"},
        {R"({"product": {"num_subvectors": 16, "bits": -1}})",
         "invalid value: integer `-1`, expected u8 at line 1 column 45"},
        {R"({"product": "x"})", R"(invalid type: string "x", expected struct variant at line 1 column 16)"},
        {R"("product")", "invalid type: unit variant, expected struct variant at line 1 column 9"},
        {R"({"product": null, "dense": null})", "expected value at line 1 column 16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto read = read_record_text(c.input, &read_ann_quantization);
        if (!c.message) {
            // The read has to succeed before the record is dereferenced on the next line.
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(*read, product);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message, *c.message);
        }
    }
    // Zero bits is read; the index-option validation refuses it later.
    EXPECT_EQ(read_record_text(R"({"product": [16, 0]})", &read_ann_quantization),
              AnnQuantization::product(16, 0));
    // The variant without content is written as a key with null.
    EXPECT_EQ(read_record_text(R"({"dense": null})", &read_ann_quantization), AnnQuantization::dense());
}

// The tree reader is stricter than the text reader: the list [16, 8] that reads from text is
// refused here as a sequence. Its messages also end without a line and column.
TEST(AnnProductContent, JsonTree) {
    const std::vector<Case> cases = {
        {R"({"product": {"num_subvectors": 16, "bits": 8}})", std::nullopt},
        {R"({"product": [16, 8]})", "invalid type: sequence, expected struct variant"},
        {R"({"product": {"bits": 8}})", "missing field `num_subvectors`"},
        {R"("product")", "invalid type: unit variant, expected struct variant"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto read = read_text(&read_ann_quantization, c.input);
        if (!c.message) {
            EXPECT_EQ(read, AnnQuantization::product(16, 8));
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message, *c.message);
        }
    }
}

// A variant name can stand alone as a string or be the key of an object, and an unknown name gives
// the same message from both. Matching is by exact case, so "create" is not Create.
TEST(IndexBuildKindNames, MatchedInBothPositions) {
    // This definition leaves out the predicate and the options and must still read.
    const std::string definition = R"({"name":"i","column_id":1,"kind":"Bitmap"})";
    // Create as a bare string is a known name but lacks its content, hence a different error from
    // the misspelled one. For {"create":{}} the position is 13, the last character of the input,
    // and not that of the key.
    const std::vector<Case> cases = {
        {R"({"Create":{"definition":)" + definition + "}}", std::nullopt},
        {R"("Create")", "invalid type: unit variant, expected struct variant at line 1 column 8"},
        {R"("create")", "unknown variant `create`, expected `Create` or `Replace` at line 1 column 8"},
        {R"({"create":{}})", "unknown variant `create`, expected `Create` or `Replace` at line 1 column 13"},
        {R"({})", "expected value at line 1 column 2"},
        {R"(5)", "expected value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto read = read_index_build_kind_text(c.input);
        if (!c.message) {
            // Acceptance alone is checked here; the contents of the record are not compared.
            EXPECT_TRUE(read) << read.error().message;
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message, *c.message);
        }
    }
}

// An action has no content, so its object form takes null and nothing else, and a second key is
// refused. Names must match exactly: neither "setnull" nor "Set_Null" is read as SetNull.
TEST(FkActionNames, BareAndSingleKeyForms) {
    // Unlike the cases above, the accepted inputs lead to different values, so each one carries
    // the action it expects.
    struct ActionCase {
        std::string input;
        std::optional<FkAction> action;  // nullopt: fails with the message
        std::string message;
    };
    // Shared by the two unknown-name messages; it lists the names in a fixed order that the
    // messages must keep.
    const std::string names = "one of `Restrict`, `Cascade`, `SetNull`";
    const std::vector<ActionCase> cases = {
        {R"("SetNull")", FkAction::SetNull, ""},
        {R"({"Cascade": null})", FkAction::Cascade, ""},
        {R"("setnull")", std::nullopt, "unknown variant `setnull`, expected " + names + " at line 1 column 9"},
        {R"("Set_Null")", std::nullopt, "unknown variant `Set_Null`, expected " + names + " at line 1 column 10"},
        {R"({"Cascade": 1})", std::nullopt, "invalid type: integer `1`, expected unit at line 1 column 14"},
        {R"({"Cascade": null, "Restrict": null})", std::nullopt, "expected value at line 1 column 16"},
        {R"(2)", std::nullopt, "expected value at line 1 column 1"},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.input);
        auto read = read_record_text(c.input, &read_fk_action);
        if (c.action) {
            EXPECT_EQ(read, *c.action);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message, c.message);
        }
    }
    // The number of the enumerator is fixed at 2, yet the JSON number 2 is refused by both
    // readers: the number is no accepted spelling of the action.
    EXPECT_EQ(static_cast<int>(FkAction::SetNull), 2);
    // From a tree the same refusals carry the tree's messages.
    EXPECT_EQ(read_text(&read_fk_action, R"({"Cascade": 1})").error().message,
              "invalid type: integer `1`, expected unit");
    // From text the same input is answered with "expected value" and a position; the tree reader
    // names the type it found.
    EXPECT_EQ(read_text(&read_fk_action, "2").error().message,
              "invalid type: integer `2`, expected string or map");
}

}  // namespace
}  // namespace rerazuder::core
