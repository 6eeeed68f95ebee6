/*
 * Checks the JSON form of EmbeddingSource in both directions: the exact text written, the texts
 * accepted on reading, and the message and position of each refusal. Cases pass through the
 * helpers read and written and are compared with values built by local_model and spec_source. The
 * writing, reading and error tests share kSpec, so a change to it must be matched in spec_source
 * and in the fragments that the error cases replace. The last test calls the name matchers
 * directly, with no JSON around them.
 */
#include "kit-core/src/json/embedding_source_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace rerazuder::kit {
namespace {

namespace json = platform::json;

// Reads the text as one complete JSON value, so a further character, such as the x in `{...} x`,
// is an error. Checking that the reader stops after its value therefore needs a JsonTextReader,
// not this helper.
json::ReadResult<EmbeddingSource> read(std::string_view text) {
    return json::read_json_text_directly(text, &read_embedding_source);
}

// The writer fills out through the reference it is given, so out has to be declared before it.
std::string written(const EmbeddingSource& source) {
    std::string out;
    json::JsonWriter writer(out);
    write_embedding_source(source, writer);
    return out;
}

// The keys stand in the order the writer emits them, because WrittenForm compares the text
// exactly. Putting 65536 before 0 shows that source_columns keeps the given order and takes values
// too large for 16 bits.
const std::string kSpec = R"({"provider_id":"p","model_id":"m","model_version":"1",)"
                          R"("source_columns":[65536,0],"input_template":"{t}","dimension":8,)"
                          R"("normalization":"l2","failure_policy":"abort_write"})";

// The arguments follow the array form, path before id. Both are strings, so swapped arguments
// still compile and show up only as a failed comparison.
EmbeddingSource local_model(std::string path, std::string id) {
    EmbeddingSource s;
    s.kind = EmbeddingSourceKind::LocalModel;
    s.model_path = std::move(path);
    s.model_id = std::move(id);
    return s;
}

EmbeddingSource spec_source() {
    EmbeddingSource s;
    s.kind = EmbeddingSourceKind::GeneratedColumnSpec;
    // The values are positional and must equal those in kSpec one for one; the array form of the
    // spec lists them in this same order.
    s.spec = {"p", "m", "1", {65536, 0}, "{t}", 8, EmbeddingNormalization::L2,
              EmbeddingFailurePolicy::AbortWrite};
    return s;
}

TEST(KitEmbeddingSourceTest, WrittenForm) {
    // A default-constructed source is the supplied_by_application kind. Here and below, kind is
    // written first and is followed only by the fields that belong to that kind.
    EXPECT_EQ(written(EmbeddingSource{}), R"({"kind":"supplied_by_application"})");
    EXPECT_EQ(written(local_model("a.onnx", "mini")),
              R"({"kind":"local_model","model_path":"a.onnx","model_id":"mini"})");
    EXPECT_EQ(written(spec_source()), R"({"kind":"generated_column_spec","spec":)" + kSpec + "}");
    EmbeddingSource configured;
    configured.kind = EmbeddingSourceKind::ConfiguredModel;
    configured.provider_id = "p";
    configured.model_id = "m";
    configured.model_version = "v";
    EXPECT_EQ(written(configured),
              R"({"kind":"configured_model","provider_id":"p","model_id":"m","model_version":"v"})");
    EmbeddingSource generated;
    generated.kind = EmbeddingSourceKind::GeneratedColumn;
    generated.provider = "g";
    EXPECT_EQ(written(generated), R"({"kind":"generated_column","provider":"g"})");
}

TEST(KitEmbeddingSourceTest, ReadsEveryFormAndStopsAfterTheValue) {
    EmbeddingSource configured;
    configured.kind = EmbeddingSourceKind::ConfiguredModel;
    configured.provider_id = "p";
    configured.model_id = "m";
    configured.model_version = "v";
    EmbeddingSource generated;
    generated.kind = EmbeddingSourceKind::GeneratedColumn;
    generated.provider = "g";
    struct Case {
        std::string text;
        EmbeddingSource source;
    };
    const std::vector<Case> cases = {
        {R"({"kind":"supplied_by_application","model_id":"x"})", EmbeddingSource{}},
        {R"(["supplied_by_application"])", EmbeddingSource{}},
        {R"({"model_id":"m","kind":"local_model","model_path":"p"})", local_model("p", "m")},
        {R"(["local_model","p","m"])", local_model("p", "m")},
        {R"({"kind":"loc\u0061l_model","model_path":"p","model_id":"m","x":[{}]})",
         local_model("p", "m")},
        {R"(["configured_model","p","m","v"])", configured},
        {R"({"provider":"g","kind":"generated_column"})", generated},
        {R"({"kind":"generated_column_spec","spec":)" + kSpec + "}", spec_source()},
        {R"(["generated_column_spec",["p","m","1",[65536,0],"{t}",8,{"l2":{}},{"abort_write":null}]])",
         spec_source()},
        {written(spec_source()), spec_source()},
    };
    for (const auto& c : cases) {
        // The assertion ends the test on a refused text, so the dereference below is reached only
        // with a value.
        auto source = read(c.text);
        ASSERT_TRUE(source) << c.text << ": " << source.error().message;
        EXPECT_EQ(*source, c.source) << c.text;
    }

    // The column reader goes on after the value.
    const std::string column = R"({"embedding_source": ["local_model","p","m"] , "next": 1})";
    // Driving the reader by hand leaves text after the value, which read would refuse.
    json::JsonTextReader in(column);
    ASSERT_TRUE(in.begin_object());
    ASSERT_EQ(in.next_key().value(), "embedding_source");
    // If the reader stopped short of the closing bracket or ran past it, the next_key call below
    // would not return "next".
    ASSERT_EQ(read_embedding_source(in), local_model("p", "m"));
    EXPECT_EQ(in.next_key().value(), "next");
}

// Every error carries the position where reading stopped: just after the
// value for the tag, after the closing bracket or brace for the fields.
TEST(KitEmbeddingSourceTest, ReaderMessagesWithPositions) {
    const std::string kinds =
        "one of `supplied_by_application`, `local_model`, `configured_model`, "
        "`generated_column`, `generated_column_spec`";
    // Swaps the first match of a fragment in kSpec and wraps the result as a full source, so
    // `[65536,0]` replaced by `[-1]` gives a spec whose only column is -1. A fragment that isn't
    // in kSpec makes find return npos, and replace then throws std::out_of_range, so a mistyped
    // case can't pass unnoticed.
    auto spec_with = [](std::string_view replace, std::string_view by) {
        std::string spec = kSpec;
        spec.replace(spec.find(replace), replace.size(), by);
        return R"({"kind":"generated_column_spec","spec":)" + spec + "}";
    };
    struct Case {
        std::string text;
        std::string message;
        std::size_t column = 0;  // 0: the last byte of the text
    };
    // In the array form the length leaves out the tag: `["local_model","p"]` has length 1, not 2.
    // The spec's own array has no tag, so all its elements count. A second kind is refused at
    // once, at column 28 where the repeated key ends, while a second model_id is reported only at
    // the closing brace. A bad value inside the spec is likewise placed at the end of the whole
    // text, not at the value.
    const std::vector<Case> cases = {
        {R"(["local_model","p"])",
         "invalid length 1, expected struct variant EmbeddingSource::LocalModel with 2 elements"},
        {R"(["local_model","p","m","x"])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["supplied_by_application",1])", "invalid length 1, expected 0 elements in sequence"},
        {"[]", "missing field `kind`"},
        {"{}", "missing field `kind`"},
        {R"({"kind":"local_model","kind":"local_model"})", "duplicate field `kind`", 28},
        {R"({"kind":"local_model","model_id":"a","model_id":"b","model_path":"p"})",
         "duplicate field `model_id`"},
        {R"({"kind":"Local_model"})", "unknown variant `Local_model`, expected " + kinds, 21},
        {R"({"kind":1,"model_id":"m"})", "invalid type: integer `1`, expected variant identifier", 9},
        {R"("local_model")",
         R"(invalid type: string "local_model", expected internally tagged enum EmbeddingSource)"},
        {"true", "invalid type: boolean `true`, expected internally tagged enum EmbeddingSource"},
        {R"({"kind":"configured_model","provider_id":"p","model_id":"m"})",
         "missing field `model_version`"},
        {R"({"kind":"configured_model","provider_id":"p"})", "missing field `model_id`"},
        {R"({"kind":"generated_column","provider":1})", "invalid type: integer `1`, expected a string"},
        {R"({"kind":"generated_column_spec","spec":"s"})",
         R"(invalid type: string "s", expected struct GeneratedEmbeddingSpec)"},
        {R"({"kind":"generated_column_spec","spec":["p","m","1",[],"",8,"none"]})",
         "invalid length 7, expected struct GeneratedEmbeddingSpec with 8 elements"},
        {R"({"kind":"generated_column_spec","spec":["p","m","1",[],"",8,"none","abort_write",9]})",
         "invalid length 9, expected 8 elements in sequence"},
        {spec_with("\"dimension\":8", "\"dimension\":8,\"dimension\":9"), "duplicate field `dimension`"},
        {spec_with("[65536,0]", "[-1]"), "invalid value: integer `-1`, expected u32"},
        {spec_with("[65536,0]", "[4294967296]"), "invalid value: integer `4294967296`, expected u32"},
        {spec_with("[65536,0]", "[2.0]"), "invalid type: floating point `2.0`, expected u32"},
        {spec_with("[65536,0]", "7"), "invalid type: integer `7`, expected a sequence"},
        {spec_with("\"l2\"", "{\"l2\":0}"), "invalid type: integer `0`, expected unit"},
        {spec_with("\"l2\"", "{\"none\":null,\"l2\":null}"),
         "invalid value: map, expected map with a single key"},
        {spec_with("\"l2\"", "\"L2\""), "unknown variant `L2`, expected `none` or `l2`"},
        {spec_with("\"l2\"", "1"), "invalid type: integer `1`, expected string or map"},
        {spec_with("\"abort_write\"", "\"abort\""), "unknown variant `abort`, expected `abort_write`"},
        {spec_with(",\"failure_policy\":\"abort_write\"", ""), "missing field `failure_policy`"},
    };
    for (const auto& c : cases) {
        const std::size_t column = c.column == 0 ? c.text.size() : c.column;
        auto source = read(c.text);
        ASSERT_FALSE(source) << c.text;
        EXPECT_EQ(source.error().message, c.message + " at line 1 column " + std::to_string(column))
            << c.text;
    }
}

TEST(KitEmbeddingSourceTest, SyntaxErrorsInsideTheValueArePositioned) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"{\"kind\":\"local_model\",\n \"model_id\": tru}", "expected ident at line 2 column 17"},
        {R"({"kind":"local_model" "x":1})", "expected `,` or `}` at line 1 column 23"},
        {R"(["local_model",])", "trailing comma at line 1 column 16"},
        {R"({"kind":"supplied_by_application"} x)", "trailing characters at line 1 column 36"},
        {R"({"kind")", "EOF while parsing an object at line 1 column 7"},
    };
    for (const auto& c : cases) {
        auto source = read(c.text);
        ASSERT_FALSE(source) << c.text;
        EXPECT_EQ(source.error().message, c.message) << c.text;
    }
}

TEST(KitSpecMatchersTest, ExactNames) {
    EXPECT_EQ(match_kit_spec_field("provider_id"), KitSpecField::provider_id);
    EXPECT_EQ(match_kit_spec_field("failure_policy"), KitSpecField::failure_policy);
    // Matching is case-sensitive, and an unknown field name maps to ignore instead of failing. The
    // normalization and failure policy matchers below return an error for an unknown name.
    EXPECT_EQ(match_kit_spec_field("Dimension"), KitSpecField::ignore);
    EXPECT_EQ(match_kit_spec_field(""), KitSpecField::ignore);
    EXPECT_EQ(match_kit_normalization("l2"), EmbeddingNormalization::L2);
    EXPECT_EQ(match_kit_normalization("none"), EmbeddingNormalization::None);
    // The byte 0xFF is not valid UTF-8, so the message shows U+FFFD, the bytes EF BF BD, in its
    // place and stays valid text.
    EXPECT_EQ(match_kit_normalization("l\xff").error().message,
              "unknown variant `l\xEF\xBF\xBD`, expected `none` or `l2`");
    EXPECT_EQ(match_kit_failure_policy("abort_write"), EmbeddingFailurePolicy::AbortWrite);
    EXPECT_EQ(match_kit_failure_policy("ABORT_WRITE").error().message,
              "unknown variant `ABORT_WRITE`, expected `abort_write`");
}

}  // namespace
}  // namespace rerazuder::kit
