#include "core/src/jobs/job_kind.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/tests/serialization/read_cases.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;
using testing::read_text;

const std::string kNames =
    "one of `IndexBuild`, `ColumnBackfill`, `SchemaValidation`, `MaterializedViewRebuild`, "
    "`KeyRotation`, `LargeImport`, `EmbeddingGeneration`";

struct Case {
    std::string input;
    std::optional<JobKind> kind;  // nullopt: fails with the message
    std::string message;
};

TEST(JobKindForms, EveryKindIsWrittenByNameAndReadBack) {
    for (std::size_t i = 0; i < kJobKindCount; ++i) {
        const auto kind = static_cast<JobKind>(i);
        const json::JsonValue tree = job_kind_to_json_value(kind);
        ASSERT_TRUE(tree.is_string());
        EXPECT_EQ(*tree.as_string(), job_kind_name(kind));
        EXPECT_EQ(deserialize_job_kind(tree), kind);

        std::string text;
        json::JsonWriter writer(text);
        write_job_kind_json(kind, writer);
        EXPECT_EQ(text, "\"" + std::string(job_kind_name(kind)) + "\"");
        EXPECT_EQ(job_kind_from_json_text(text), kind);
        EXPECT_EQ(job_kind_from_variant_name(job_kind_name(kind)), kind);
    }
    EXPECT_EQ(job_kind_from_variant_name("EmbeddingGeneration"), JobKind::EmbeddingGeneration);
    EXPECT_EQ(static_cast<int>(JobKind::EmbeddingGeneration), 6);
    EXPECT_EQ(job_kind_from_variant_name("indexBuild").error().message,
              "unknown variant `indexBuild`, expected " + kNames);
}

TEST(JobKindForms, JsonTree) {
    const std::vector<Case> cases = {
        {R"("IndexBuild")", JobKind::IndexBuild, ""},
        {R"({"IndexBuild":null})", JobKind::IndexBuild, ""},
        {R"("indexbuild")", std::nullopt, "unknown variant `indexbuild`, expected " + kNames},
        {R"({"IndexBuild":null,"LargeImport":null})", std::nullopt,
         "invalid value: map, expected map with a single key"},
        {"{}", std::nullopt, "invalid value: map, expected map with a single key"},
        {R"({"IndexBuild":{}})", std::nullopt, "invalid type: map, expected unit"},
        {"null", std::nullopt, "invalid type: null, expected string or map"},
        {"0", std::nullopt, "invalid type: integer `0`, expected string or map"},
        {"true", std::nullopt, "invalid type: boolean `true`, expected string or map"},
        {R"(["IndexBuild"])", std::nullopt, "invalid type: sequence, expected string or map"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto read = read_text(&deserialize_job_kind, c.input);
        if (c.kind) {
            EXPECT_EQ(read, *c.kind);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message, c.message);
        }
    }
}

TEST(JobKindForms, JsonText) {
    const std::vector<Case> cases = {
        {R"( "IndexBuild" )", JobKind::IndexBuild, ""},
        {R"({ "IndexBuild" : null })", JobKind::IndexBuild, ""},
        {R"("IndexbBuild")", std::nullopt,
         "unknown variant `IndexbBuild`, expected " + kNames + " at line 1 column 13"},
        {R"("Indexbuild")", std::nullopt,
         "unknown variant `Indexbuild`, expected " + kNames + " at line 1 column 12"},
        {R"({"IndexBuild":null,"LargeImport":null})", std::nullopt, "expected value at line 1 column 18"},
        {"{}", std::nullopt, "expected value at line 1 column 2"},
        {R"({"IndexBuild":{}})", std::nullopt, "invalid type: map, expected unit at line 1 column 17"},
        {"0", std::nullopt, "expected value at line 1 column 1"},
        {R"("IndexBuild" "x")", std::nullopt, "trailing characters at line 1 column 14"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto read = job_kind_from_json_text(c.input);
        if (c.kind) {
            EXPECT_EQ(read, *c.kind);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message, c.message);
        }
    }
}

}  // namespace
}  // namespace rerazuder::core
