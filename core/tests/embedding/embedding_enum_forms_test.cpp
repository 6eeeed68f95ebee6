// The small enumerations of the embedding records (normalization, generation
// status, failure policy) and the fields around them, read from a tree and
// from buffered content, and written by every writer.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/src/generated_embedding_metadata.h"
#include "core/src/schema/schema_json_read.h"
#include "core/src/schema/schema_json_write.h"
#include "core/tests/embedding/sample_metadata.h"
#include "core/tests/serialization/read_cases.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;
using json::NodeForm;
using testing::read_failure;
using testing::read_text;

struct Case {
    std::string input;
    std::optional<std::size_t> tree;  // the variant number read, nullopt: fails
    std::optional<std::size_t> buffered;
};

template <class R>
void check(R reader, const std::vector<Case>& cases) {
    auto number = [&](const std::string& text, NodeForm form) -> std::optional<std::size_t> {
        auto read = read_text(reader, text, form);
        if (!read) return std::nullopt;
        return static_cast<std::size_t>(*read);
    };
    for (const Case& c : cases) {
        EXPECT_EQ(number(c.input, NodeForm::tree), c.tree) << c.input << " from a tree";
        EXPECT_EQ(number(c.input, NodeForm::buffered), c.buffered) << c.input << " buffered";
    }
}

TEST(EmbeddingEnumForms, NormalizationAndStatusByNameAndNumber) {
    check(&read_embedding_normalization, {
                                             {R"("l2")", 1, 1},
                                             {R"("none")", 0, 0},
                                             {R"("L2")", std::nullopt, std::nullopt},
                                             {R"("None")", std::nullopt, std::nullopt},
                                             {R"({"l2":null})", 1, 1},
                                             {R"({"l2":{}})", std::nullopt, 1},
                                             {R"({"l2":1})", std::nullopt, std::nullopt},
                                             {R"({"l2":null,"none":null})", std::nullopt, std::nullopt},
                                             {"{}", std::nullopt, std::nullopt},
                                             {"1", std::nullopt, 1},
                                             {"2", std::nullopt, std::nullopt},
                                             {"null", std::nullopt, std::nullopt},
                                         });
    check(&read_embedding_generation_status, {
                                                 {R"("failed")", 2, 2},
                                                 {R"({"pending":null})", 1, 1},
                                                 {"2", std::nullopt, 2},
                                                 {"3", std::nullopt, std::nullopt},
                                                 {"[]", std::nullopt, std::nullopt},
                                             });
    EXPECT_EQ(read_failure(&read_embedding_normalization, R"("L2")"),
              "unknown variant `L2`, expected `none` or `l2`");
    EXPECT_EQ(read_failure(&read_embedding_normalization, "2", NodeForm::buffered),
              "invalid value: integer `2`, expected variant index 0 <= i < 2");
    EXPECT_EQ(read_failure(&read_embedding_generation_status, "[]"),
              "invalid type: sequence, expected string or map");
}

std::string spec_with(const std::string& failure_policy, const std::string& source_columns = "[]") {
    return R"({"kind":"generated_column_spec","spec":{"provider_id":"p","model_id":"m",)"
           R"("model_version":"1","source_columns":)" +
           source_columns + R"(,"input_template":"","dimension":8,"normalization":"none",)"
                            R"("failure_policy":)" +
           failure_policy + "}}";
}

// The fields of an embedding source are buffered content: its enumerations
// take the buffered forms there, variant numbers included.
TEST(EmbeddingEnumForms, FailurePolicyAndSourceColumnsInAnEmbeddingSource) {
    struct SourceCase {
        std::string input;
        std::optional<std::string> message;  // nullopt: reads
    };
    const std::vector<SourceCase> cases = {
        {spec_with(R"("abort_write")"), std::nullopt},
        {spec_with(R"({"abort_write":{}})"), std::nullopt},
        {spec_with("0"), std::nullopt},
        {spec_with("1"), "invalid value: integer `1`, expected variant index 0 <= i < 1"},
        {spec_with(R"("Abort_write")"), "unknown variant `Abort_write`, expected `abort_write`"},
        {spec_with("0", "[3,0,65535]"), std::nullopt},
        {spec_with("0", "[65536]"), "invalid value: integer `65536`, expected u16"},
        {spec_with("0", "[1.0]"), "invalid type: floating point `1.0`, expected u16"},
        {spec_with("0", R"({"0":3})"), "invalid type: map, expected a sequence"},
    };
    for (const SourceCase& c : cases) {
        EXPECT_EQ(read_failure(&read_embedding_source, c.input), c.message) << c.input;
    }
    auto read = read_text(&read_embedding_source, spec_with("0", "[3,0,65535]"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->spec.source_columns, (std::vector<uint16_t>{3, 0, 65535}));
    EXPECT_EQ(read->spec.failure_policy, EmbeddingFailurePolicy::AbortWrite);
}

TEST(EmbeddingEnumForms, LastErrorCategoryInTheArrayForm) {
    const GeneratedEmbeddingMetadata sample = testing::sample_metadata();
    auto as_array_with_category = [&](const std::string& category) {
        auto tree = json::parse_json([&] {
            std::string out;
            json::JsonWriter writer(out);
            write_json(writer, sample);
            return out;
        }());
        json::JsonArray items;
        for (const auto& member : *tree->as_object()) {
            items.push_back(member.key == "last_error_category" ? *json::parse_json(category)
                                                                 : member.value);
        }
        return json::to_json_string(items);
    };
    struct CategoryCase {
        std::string category;
        std::optional<ErrorCategory> read;
    };
    for (const CategoryCase& c : {CategoryCase{"null", std::nullopt},
                                  CategoryCase{R"({"Cancelled":null})", ErrorCategory::Cancelled},
                                  CategoryCase{R"("Cancelled")", ErrorCategory::Cancelled}}) {
        for (NodeForm form : {NodeForm::tree, NodeForm::buffered}) {
            auto read = read_text(&read_generated_embedding_metadata,
                                  as_array_with_category(c.category), form);
            ASSERT_TRUE(read) << c.category << ": " << read.error().message;
            EXPECT_EQ(read->last_error_category, c.read) << c.category;
        }
    }
}

TEST(EmbeddingEnumForms, WritersSpellEnumerationsByName) {
    EmbeddingProviderRef ref = testing::sample_metadata().semantic_identity;
    std::string indented;
    json::JsonWriter pretty(indented, "  ", 1);
    write_json(pretty, ref);
    EXPECT_NE(indented.find("\n    \"normalization\": \"l2\"\n  }"), std::string::npos) << indented;

    ref.normalization = EmbeddingNormalization::None;
    std::string compact;
    json::JsonWriter writer(compact);
    write_json(writer, ref);
    EXPECT_NE(compact.find(R"(,"normalization":"none"})"), std::string::npos) << compact;
    EXPECT_EQ(*to_json_value(ref).as_object()->find("normalization"), json::JsonValue("none"));

    GeneratedEmbeddingSpec spec;
    spec.normalization = EmbeddingNormalization::L2;
    const std::string spec_text = to_compact_json(spec);
    EXPECT_NE(spec_text.find(R"("normalization":"l2","failure_policy":"abort_write"})"),
              std::string::npos)
        << spec_text;
}

}  // namespace
}  // namespace rerazuder::core
